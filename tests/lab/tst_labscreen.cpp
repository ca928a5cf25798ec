// The lab window on the screen, in English and in German: at its smallest
// size no text is cut, each key of a label, button or menu (Alt+letter) does
// one thing, and every action of the menus is there by key. CTest runs it
// once more at 200 % (QT_SCALE_FACTOR=2).
#include "RecordingSink.h"

#include "base/Clock.h"
#include "lab/LabWindow.h"
#include "serial/SerialDevice.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

namespace {

// The letter after a single "&", lower case; none without one.
QChar mnemonic(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != u'&')
            continue;
        if (text.at(i + 1) == u'&') {
            ++i;
            continue;
        }
        return text.at(i + 1).toLower();
    }
    return {};
}

QString shown(const QString &text)
{
    QString t = text;
    t.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return t;
}

// The window's German for as long as it lives, or its English.
class Language {
public:
    explicit Language(bool german)
    {
        if (german && translator_.load(QStringLiteral(":/i18n/geiger-lab_de.qm")))
            QApplication::installTranslator(&translator_);
    }
    ~Language() { QApplication::removeTranslator(&translator_); }
    bool loaded() const { return !translator_.isEmpty(); }

private:
    QTranslator translator_;
};

// The window shown, in its language, on the real clock and devices.
struct Shown {
    explicit Shown(bool german, QStringList ports = {})
        : language(german),
          window({clock, &makeSerialDevice, errors, [ports] { return ports; }, 60000, dir.path()})
    {
        window.show();
    }
    const Language language;
    QTemporaryDir dir;
    QtClock clock;
    RecordingSink errors;
    LabWindow window;
};

} // namespace

class LabScreenTest : public QObject {
    Q_OBJECT

private slots:
    void window_data()
    {
        QTest::addColumn<bool>("german");
        QTest::newRow("English") << false;
        QTest::newRow("German") << true;
    }

    // Every experiment's form at the window's smallest size: each label,
    // button and check box shows its whole text.
    void window()
    {
        QFETCH(bool, german);
        Shown screen(german, {"ttyS0", "ttyUSB0"});
        QCOMPARE(screen.language.loaded(), german);
        LabWindow &w = screen.window;
        QCOMPARE(w.windowTitle(), german ? QString("Geigerzähler-Labor") : QString("Geiger counter lab"));
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *experiments = w.findChild<QComboBox *>("experiment");
        for (int i = 0; i < experiments->count(); ++i) {
            experiments->setCurrentIndex(i);
            w.resize(w.minimumSizeHint());
            QApplication::processEvents();
            for (const QLabel *label : w.findChildren<QLabel *>()) {
                if (!label->isVisible() || label->wordWrap() || label->text().isEmpty())
                    continue;
                const int needed = label->fontMetrics().horizontalAdvance(shown(label->text()));
                QVERIFY2(needed <= label->contentsRect().width(),
                         qPrintable(QStringLiteral("%1 (%2): %3 of %4 pixels")
                                        .arg(label->text(), experiments->currentText())
                                        .arg(label->contentsRect().width())
                                        .arg(needed)));
            }
            for (const QAbstractButton *button : w.findChildren<QAbstractButton *>()) {
                if (!button->isVisible() || button->text().isEmpty())
                    continue;
                QVERIFY2(button->sizeHint().width() <= button->width() + 1,
                         qPrintable(QStringLiteral("%1: %2 of %3 pixels")
                                        .arg(button->text())
                                        .arg(button->width())
                                        .arg(button->sizeHint().width())));
            }
        }
    }

    // Alt and a letter reach one control or one menu each; every action
    // of the menus has its text, and the measurement's its own key.
    void keys_data() { window_data(); }
    void keys()
    {
        QFETCH(bool, german);
        Shown screen(german);
        QCOMPARE(screen.language.loaded(), german);
        LabWindow &w = screen.window;
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *experiments = w.findChild<QComboBox *>("experiment");
        for (int i = 0; i < experiments->count(); ++i) {
            experiments->setCurrentIndex(i);
            QHash<QChar, QString> taken;
            const auto take = [&](const QString &text) {
                const QChar key = mnemonic(text);
                if (key.isNull())
                    return;
                QVERIFY2(!taken.contains(key), qPrintable(QStringLiteral("Alt+%1: \"%2\" and \"%3\" (%4)")
                                                              .arg(key)
                                                              .arg(taken.value(key), text, experiments->currentText())));
                taken.insert(key, text);
            };
            for (const QAction *menu : w.menuBar()->actions())
                take(menu->text());
            for (const QLabel *label : w.findChildren<QLabel *>())
                if (label->isVisibleTo(&w) && label->buddy())
                    take(label->text());
            for (const QAbstractButton *button : w.findChildren<QAbstractButton *>())
                if (button->isVisibleTo(&w))
                    take(button->text());
        }
        for (const QAction *menu : w.menuBar()->actions())
            for (const QAction *action : menu->menu()->actions())
                QVERIFY(action->isSeparator() || !mnemonic(action->text()).isNull());
    }
};

QTEST_MAIN(LabScreenTest)
#include "tst_labscreen.moc"
