// FormCreate, FormDestroy, BitBtn1Click: the window's start, its end and the quit button (with the close box and the keys).
#include "base/Failure.h"
#include "base/IniFile.h"
#include "counter/CounterProtocol.h"
#include "window/ComComboBox.h"
#include "window/SpinEdit.h"
#include "window/Unit1.h"

#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QPushButton>

void TForm1::FormCreate(QObject *)
{
    IniFile = std::make_unique<TIniFile>(QDir::currentPath() + QStringLiteral("/brenk.ini"));
    ComPort1.setPort(IniFile->ReadString(QStringLiteral("COM"), QStringLiteral("Port"), QStringLiteral("COM1")));
    ComComboBox1->setText(ComPort1.Port());
    // A port that cannot be opened is reported; the startup goes on without the probe.
    guarded(errors_, [this] { ComPort1.Open(); });
    ComDataPacket.setStartString(QByteArray("\n"));
    ComDataPacket.setStopString(QByteArray("\r"));
    if (ComPort1.Connected())
        guarded(errors_, [this] { sendProbe(counter::Info, counter::StartupProbeWaitMs); });
    MesszeitEdit->setValue(IniFile->ReadInteger(QStringLiteral("Messung"), QStringLiteral("Messzeit"), 2));
    MessungBeendet = false;
    MessungLaeuft = false;
}

void TForm1::FormDestroy(QObject *)
{
    if (IniFile)
        IniFile->WriteInteger(QStringLiteral("Messung"), QStringLiteral("Messzeit"), MesszeitEdit->Value());
}

void TForm1::BitBtn1Click(QObject *)
{
    if (ComPort1.Connected())
        ComPort1.WriteStr(counter::Reset);
    terminate_();
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The close box ends the program without sending anything and without asking.
    event->accept();
    terminate_();
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // Enter clicks the default button while it is enabled; a button with the
    // focus has taken its Enter before it gets here. The spin box passes its
    // Enter on: it settles its text only when Enter starts the measurement.
    // Escape does nothing.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && MessungStartenButton->isEnabled()) {
        if (MesszeitEdit->hasFocus())
            MesszeitEdit->settleOnEnter(event);
        MessungStartenButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}
