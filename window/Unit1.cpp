// TForm1 itself: the window built at its place and size, its components wired to their handlers, and its release.
#include "window/Unit1.h"

#include "art/Art.h"
#include "base/Failure.h"
#include "base/IniFile.h"
#include "window/Pictures.h"
#include "window/SpinEdit.h"
#include "window/StatusBar.h"
#include "window/ComComboBox.h"
#include "counter/CounterProtocol.h"
#include "window/ComTerminal.h"
#include "window/RunObserver.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace {

QFont windowFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPixelSize(11);
    return font;
}

QFont boldFont(int pixels)
{
    QFont font = windowFont();
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}

QLabel *label(QWidget *parent, int left, int top, const QString &text, const QFont &font)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    l->move(left, top);
    l->adjustSize(); // a label's size follows its text
    return l;
}

QPushButton *glyphButton(QWidget *parent, const QRect &geometry, const QString &caption, const QIcon &glyph)
{
    auto *b = new QPushButton(glyph, caption, parent);
    b->setGeometry(geometry);
    b->setAutoDefault(true); // a button with the focus answers Enter itself
    return b;
}

QGroupBox *groupBox(QWidget *parent, const QRect &geometry, const QString &caption)
{
    auto *g = new QGroupBox(caption, parent);
    g->setGeometry(geometry);
    return g;
}

} // namespace

TForm1::TForm1(const TForm1Platform &platform)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ComPort1(platform.makeDevice, platform.errors),
      SekundenTimer(platform.clock, 1000, false),
      MessungTimer(platform.clock, 1000, false),
      ComDataPacket(platform.errors),
      TimeoutTimer(platform.clock, counter::WatchdogIntervalMs, false),
      TXTimer(platform.clock, 100, false),
      RxTimer(platform.clock, 200, false),
      clock_(platform.clock),
      errors_(platform.errors),
      terminate_(platform.terminate)
{
    setObjectName(QStringLiteral("Form1"));
    // The port list is read while the window is built; when it cannot be read,
    // the window cannot be built and the failure leaves the constructor.
    buildControls(platform.listPorts());
    // The record lies beside the settings file, in the directory the program started in.
    runObserver_ = std::make_unique<RunObserver>(RunObserver::Tips{MesswertLabel, IPMLabel, StatusBar}, clock_,
                                                 QDir::currentPath());
    wireHandlers();
    TimeoutTimer.setEnabled(true); // the watchdog runs from the moment the window exists

    guarded(errors_, [this] { FormCreate(this); });
}

TForm1::~TForm1()
{
    hide();
    // Once the release has begun, no received line and no tick reaches the window.
    ComDataPacket.OnPacket = nullptr;
    ComPort1.OnLinkRestored = nullptr;
    ComPort1.detach(ComTerminal1);
    for (TTimer *timer : {&SekundenTimer, &MessungTimer, &TimeoutTimer, &TXTimer, &RxTimer})
        timer->OnTimer = nullptr;
    ComPort1.OnLinkLost = nullptr;
    guarded(errors_, [this] { runObserver_->programEnds(); });
    guarded(errors_, [this] { FormDestroy(this); });
    // The controls go first, the non-visual components after them in reverse
    // order of creation, the port last, which closes it.
    const auto controls = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    qDeleteAll(controls);
}

void TForm1::buildControls(const QStringList &portNames)
{
    setWindowTitle(QString::fromUtf8("Orvelt-Geigerzähler V1.0 - Lorvat - Velmoor - 03/2012"));
    setWindowIcon(programIcon());
    setFixedSize(389, 446);
    setFont(windowFont());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    Image1 = new QLabel(this);
    Image1->setGeometry(32, 304, 111, 88);
    Image1->setPixmap(decorativePicture());
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Bevel1 = new QFrame(this);
    Bevel1->setGeometry(32, 304, 113, 89);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Bevel1->setAttribute(Qt::WA_TransparentForMouseEvents);

    ComTerminal1 = new TComTerminal(this);
    ComTerminal1->move(192, 0);

    GroupBox1 = groupBox(this, QRect(0, 88, 185, 193), QStringLiteral(" Messung "));
    MesswertLabel = label(GroupBox1, 8, 56, QStringLiteral("---"), boldFont(24));
    Label6 = label(GroupBox1, 72, 88, QStringLiteral("="), boldFont(24));
    IPMLabel = label(GroupBox1, 8, 112, QStringLiteral("---"), boldFont(24));
    Label2 = label(GroupBox1, 8, 24, QStringLiteral("Messwert:"), boldFont(21));
    TXLED = new TComLed(GroupBox1, lkRedLight);
    TXLED->move(128, 24);
    RXLED = new TComLed(GroupBox1, lkGreenLight);
    RXLED->move(152, 24);
    Label4 = label(GroupBox1, 128, 16, QStringLiteral("  Tx    Rx"), windowFont());
    MessungAbbrechenButton = glyphButton(GroupBox1, QRect(8, 152, 83, 33), QStringLiteral("Abbruch"), abortGlyph());
    MessungAbbrechenButton->setEnabled(false);
    MessungStartenButton = glyphButton(GroupBox1, QRect(96, 152, 81, 33), QStringLiteral("Start"), okGlyph());
    MessungStartenButton->setEnabled(false);
    MessungStartenButton->setDefault(true);

    GroupBox2 = groupBox(this, QRect(0, 0, 185, 81), QStringLiteral(" Einstellungen "));
    Label3 = label(GroupBox2, 8, 24, QStringLiteral("COM-Port:"), windowFont());
    Label1 = label(GroupBox2, 8, 56, QStringLiteral("Messzeit:") + QString(21, u' ') + QStringLiteral("Minuten"),
                   windowFont());
    ComLed1 = new TComLed(GroupBox2, lkGreenLight);
    ComLed1->move(144, 16);
    ComLed1->setComPort(&ComPort1);
    ComComboBox1 = new TComComboBox(GroupBox2, portNames, errors_);
    ComComboBox1->setGeometry(64, 16, 73, 21);
    ComComboBox1->setComPort(&ComPort1);
    MesszeitEdit = new TSpinEdit(GroupBox2);
    MesszeitEdit->setGeometry(64, 48, 49, 22);
    MesszeitEdit->setRange(1, 300);
    MesszeitEdit->setSingleStep(1);
    MesszeitEdit->setValue(5);

    BitBtn1 = glyphButton(this, QRect(280, 376, 97, 41), QStringLiteral("Ende"), abortGlyph());

    StatusBar = new TStatusBar(this, {90, 60, 90, 50});
    StatusBar->setGeometry(0, 427, 389, 19);

    // Tab order: the abort and start buttons, the port list and the spin box, the quit button.
    setTabOrder(MessungAbbrechenButton, MessungStartenButton);
    setTabOrder(MessungStartenButton, ComComboBox1);
    setTabOrder(ComComboBox1, MesszeitEdit);
    setTabOrder(MesszeitEdit, BitBtn1);
    ComComboBox1->setFocus();

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm1::wireHandlers()
{
    const auto handler = [this](void (TForm1::*method)(QObject *), QObject *sender) {
        return [this, method, sender] { guarded(errors_, [&] { (this->*method)(sender); }); };
    };
    SekundenTimer.OnTimer = handler(&TForm1::SekundenTimerTimer, nullptr);
    MessungTimer.OnTimer = handler(&TForm1::MessungTimerTimer, nullptr);
    TimeoutTimer.OnTimer = handler(&TForm1::TimeoutTimerTimer, nullptr);
    TXTimer.OnTimer = handler(&TForm1::TXTimerTimer, nullptr);
    RxTimer.OnTimer = handler(&TForm1::RxTimerTimer, nullptr);
    connect(MessungStartenButton, &QPushButton::clicked, this, handler(&TForm1::MessungStartenButtonClick, MessungStartenButton));
    connect(MessungAbbrechenButton, &QPushButton::clicked, this,
            handler(&TForm1::MessungAbbrechenButtonClick, MessungAbbrechenButton));
    connect(BitBtn1, &QPushButton::clicked, this, handler(&TForm1::BitBtn1Click, BitBtn1));
    ComComboBox1->OnChange = [this] { ComComboBox1Change(ComComboBox1); };
    ComPort1.OnLinkRestored = [this] { guarded(errors_, [this] { linkRestored(); }); };
    // After the list's own handling of a choice, whether the port opened or not.
    connect(ComComboBox1, &QComboBox::activated, this,
            [this] { guarded(errors_, [this] { runObserver_->portChosen(); }); });
    ComPort1.OnLinkLost = [this] { guarded(errors_, [this] { runObserver_->linkLost(); }); };
    ComLed1->OnChange = [this](TLedState state) { ComLed1Change(ComLed1, state); };
    // The terminal pane gets each chunk first, the line framing second.
    ComPort1.attachDataReceiver(ComTerminal1, [this](const QByteArray &chunk) { ComTerminal1->dataReceived(chunk); });
    // Answers to terminal queries never hold the window up: a far side that
    // does not read gets what its transmit queue takes, the rest is dropped.
    ComTerminal1->setAnswerSink([this](const QByteArray &answer) { ComPort1.PostStr(answer); });
    ComDataPacket.setComPort(&ComPort1);
    ComDataPacket.OnPacket = [this](const QByteArray &line) { ComDataPacketPacket(nullptr, line); };
}

void TForm1::setPanel(int index, const QString &text)
{
    StatusBar->setPanelText(index, text);
}
