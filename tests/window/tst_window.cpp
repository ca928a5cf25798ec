// The window's life on virtual time: startup, the lamps, quitting and the end.
#include "FormFixture.h"
#include "SmallDisk.h"

#include "art/Art.h"
#include "base/IniFile.h"
#include "window/SpinEdit.h"
#include "window/StatusBar.h"
#include "window/ComComboBox.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QWindow>

namespace {

// Key by key, also characters beyond Latin-1, as a keyboard of that script
// sends them (QTest::keyClicks knows Latin-1 only).
void typeKeys(QWidget *widget, const QString &text)
{
    for (QChar c : text) {
        const Qt::Key key = c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(c), Qt::NoModifier);
    }
}

// Shows the window as the active one and moves the focus from the port list to
// the spin box with the Tab key, which selects the box's text.
void focusMeasuringTime(TForm1 &w)
{
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(w.ComComboBox1->hasFocus());
    QTest::keyClick(w.ComComboBox1, Qt::Key_Tab);
    QVERIFY(w.MesszeitEdit->hasFocus());
}

// As above, then types over the box's text.
void typeMeasuringTime(TForm1 &w, const QString &typed)
{
    focusMeasuringTime(w);
    if (QTest::currentTestFailed())
        return;
    if (typed.isEmpty())
        QTest::keyClick(w.MesszeitEdit, Qt::Key_Backspace);
    else
        typeKeys(w.MesszeitEdit, typed);
}

} // namespace

#include <sys/stat.h>

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void layoutAsDesigned()
    {
        FormFixture f;
        TForm1 &w = f.start();
        QCOMPARE(w.size(), QSize(389, 446));
        QCOMPARE(w.windowTitle(), QString::fromUtf8("Orvelt-Geigerzähler V1.0 - Lorvat - Velmoor - 03/2012"));
        QCOMPARE(w.MessungStartenButton->geometry(), QRect(96, 152, 81, 33));
        QCOMPARE(w.MessungAbbrechenButton->geometry(), QRect(8, 152, 83, 33));
        QCOMPARE(w.BitBtn1->geometry(), QRect(280, 376, 97, 41));
        QCOMPARE(w.StatusBar->geometry(), QRect(0, 427, 389, 19));
        QCOMPARE(w.StatusBar->panelCount(), 4);
        QCOMPARE(w.Label4->text(), QStringLiteral("  Tx    Rx"));
        QCOMPARE(w.Label1->text(), QStringLiteral("Messzeit:                     Minuten"));
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("---"));
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("---"));
        QVERIFY(w.MessungStartenButton->isDefault());
        QVERIFY(!w.MessungStartenButton->isEnabled());
        QVERIFY(!w.MessungAbbrechenButton->isEnabled());
        QVERIFY(w.BitBtn1->isEnabled());
    }

    // The icon and the picture beside the quit button come from the program's
    // resources, drawn there when it was built: they show the program's drawing.
    void picturesAreTheProgramsDrawing()
    {
        FormFixture f;
        TForm1 &w = f.start();
        const QImage picture = w.Image1->pixmap().toImage();
        QCOMPARE(picture.size(), QSize(111, 88));
        QCOMPARE(picture.convertToFormat(QImage::Format_RGB32),
                 drawDecorativePicture().toImage().convertToFormat(QImage::Format_RGB32));

        const QIcon icon = w.windowIcon();
        QCOMPARE(icon.availableSizes(), QList<QSize>({{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}}));
        for (const QSize &size : icon.availableSizes()) {
            const QImage stored = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QCOMPARE(stored, trefoilPixmap(size.width()).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
        }
    }

    void startupWithoutSettingsFile()
    {
        FormFixture f;
        TForm1 &w = f.start();
        QCOMPARE(f.line.opened, QStringList{QStringLiteral("COM1")});
        QCOMPARE(f.line.timeline(), (QStringList{QStringLiteral("0 $I"), QStringLiteral("100 $R")}));
        QCOMPARE(w.MesszeitEdit->Value(), 2);
        QCOMPARE(w.ComLed1->State(), lsOn);
        QVERIFY(f.errors.shown.isEmpty());
        QVERIFY(!f.iniExists()); // nothing is written at startup
        for (int i = 0; i < 4; ++i)
            QCOMPARE(f.panel(i), QString());

        f.release();
        QCOMPARE(f.readIni(), QByteArray("[Messung]\nMesszeit=2\n"));
    }

    void startupWithUnopenablePort()
    {
        FormFixture f;
        f.writeIni("[COM]\nPort=COM7\n[Messung]\nMesszeit=$1E\n");
        TForm1 &w = f.start();
        QCOMPARE(f.errors.shown, QStringList{QStringLiteral("Unable to open com port (win error code: 2)")});
        QVERIFY(f.line.writes.isEmpty());
        QCOMPARE(w.ComPort1.Port(), QStringLiteral("COM7"));
        QCOMPARE(w.ComComboBox1->Text(), QStringLiteral("COM4")); // the list keeps its own selection
        QCOMPARE(w.MesszeitEdit->Value(), 30);                    // the startup went on
        QCOMPARE(w.ComLed1->State(), lsOff);
        QVERIFY(!w.TXLED->isHidden());
        QVERIFY(!w.MessungStartenButton->isEnabled());

        // The watchdog sends nothing while the port is closed.
        f.advance(20000);
        QVERIFY(f.line.writes.isEmpty());
        QCOMPARE(f.panel(2), QString());
    }

    void emptyPortName()
    {
        FormFixture f;
        f.writeIni("[COM]\nPort=\n");
        TForm1 &w = f.start();
        QCOMPARE(w.ComPort1.Port(), QString());
        QCOMPARE(f.errors.shown.size(), 1);
        QCOMPARE(w.MesszeitEdit->Value(), 2);
    }

    void storedMeasuringTimeIsLimited_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("minus four") << QByteArray("-4") << 1;
        QTest::newRow("nine hundred") << QByteArray("900") << 300;
        QTest::newRow("hex") << QByteArray("x1E") << 30;
        QTest::newRow("one above the largest") << QByteArray("2147483648") << 2;
    }
    void storedMeasuringTimeIsLimited()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, shown);
        FormFixture f;
        f.writeIni("[Messung]\nMesszeit=" + stored + "\n");
        TForm1 &w = f.start();
        QCOMPARE(w.MesszeitEdit->Value(), shown);
        QCOMPARE(w.MesszeitEdit->text(), QString::number(shown));
    }

    void quitButton()
    {
        FormFixture f;
        f.start();
        f.line.clearWrites();
        f.form->BitBtn1->click();
        QCOMPARE(f.line.written(), QByteArray("$R"));
        QCOMPARE(f.terminations, 1);
    }

    void quitButtonWithClosedPort()
    {
        FormFixture f;
        f.line.ports.clear();
        f.start();
        f.form->BitBtn1->click();
        QVERIFY(f.line.writes.isEmpty());
        QCOMPARE(f.terminations, 1);
    }

    void quitButtonWhenTheSendFails()
    {
        FormFixture f;
        f.start();
        f.line.gone = true;
        f.form->BitBtn1->click();
        QCOMPARE(f.errors.shown, QStringList{QStringLiteral("WriteFile function failed (win error code: 5)")});
        QCOMPARE(f.terminations, 0); // the program keeps running
    }

    void closeBoxSendsNothing()
    {
        FormFixture f;
        f.start();
        f.line.clearWrites();
        f.form->show();
        f.form->close();
        QVERIFY(f.line.writes.isEmpty());
        QCOMPARE(f.terminations, 1);
    }

    void endWritesTheSpinBoxAsTyped()
    {
        // An entry still out of range when the program ends is written as it is,
        // and one that is no number as the box's minimum.
        FormFixture f;
        f.writeIni("[COM]\nPort=COM1\n[Messung]\nMesszeit=3\n");
        f.startConnected();
        f.form->MessungStartenButton->click(); // ending mid-measurement sends no "$S"
        f.line.clearWrites();
        f.form->MesszeitEdit->findChild<QLineEdit *>()->setText(QStringLiteral("500"));
        f.release();
        QVERIFY(f.line.writes.isEmpty());
        QCOMPARE(f.readIni(), QByteArray("[COM]\nPort=COM1\n[Messung]\nMesszeit=500\n"));

        FormFixture g;
        g.start();
        g.form->MesszeitEdit->findChild<QLineEdit *>()->setText(QString());
        g.release();
        QCOMPARE(g.readIni(), QByteArray("[Messung]\nMesszeit=1\n"));
    }

    // The operator types into the shown window and the program ends. An entry
    // still in the box is written as typed (the next start limits it); one the
    // box settled because the focus left it while the window stayed shown, or
    // because Enter started a measurement, is written settled. Hiding the
    // window is no leaving of the focus, and Enter while Start is disabled
    // (before the handshake, while measuring) does nothing.
    void endWritesWhatTheOperatorTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("900, released") << "900" << "released" << QByteArray("900");
        QTest::newRow("0, released") << "0" << "released" << QByteArray("0");
        QTest::newRow("-7, released") << "-7" << "released" << QByteArray("-7");
        QTest::newRow("900, close box") << "900" << "close box" << QByteArray("900");
        QTest::newRow("0, close box") << "0" << "close box" << QByteArray("0");
        QTest::newRow("5,5, close box") << "5,5" << "close box" << QByteArray("1");
        QTest::newRow("900, Tab, then close box") << "900" << "Tab, close box" << QByteArray("300");
        QTest::newRow("0, Tab, then released") << "0" << "Tab, released" << QByteArray("1");
        QTest::newRow("900, quit button clicked") << "900" << "quit button" << QByteArray("300");
        QTest::newRow("500, Enter starts, released") << "500" << "Enter, released" << QByteArray("300");
        QTest::newRow("500, Enter before the handshake, released")
            << "500" << "Enter before the handshake, released" << QByteArray("500");
        QTest::newRow("500, Enter while measuring, released")
            << "500" << "Enter while measuring, released" << QByteArray("500");
        QTest::newRow("0, Enter while measuring, close box")
            << "0" << "Enter while measuring, close box" << QByteArray("0");
        QTest::newRow("500, Enter before the handshake, Tab, released")
            << "500" << "Enter before the handshake, Tab, released" << QByteArray("300");
    }
    void endWritesWhatTheOperatorTyped()
    {
        QFETCH(QString, typed);
        QFETCH(QString, ending);
        QFETCH(QByteArray, written);
        FormFixture f;
        f.writeIni("[Messung]\nMesszeit=3\n");
        TForm1 &w = ending.contains(QStringLiteral("before the handshake")) ? f.start() : f.startConnected();
        if (ending.contains(QStringLiteral("while measuring")))
            w.MessungStartenButton->click();
        f.line.clearWrites();
        typeMeasuringTime(w, typed);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(w.MesszeitEdit->text(), typed); // not settled while the focus stays

        if (ending.startsWith(QStringLiteral("Enter"))) {
            const bool starts = w.MessungStartenButton->isEnabled();
            QTest::keyClick(w.MesszeitEdit, Qt::Key_Return);
            QCOMPARE(f.line.written(), starts ? QByteArray("$S") : QByteArray());
            QCOMPARE(w.MesszeitEdit->text(), starts ? QString::fromLatin1(written) : typed);
        }
        if (ending.contains(QStringLiteral("Tab"))) {
            QTest::keyClick(w.MesszeitEdit, Qt::Key_Tab);
            QVERIFY(w.BitBtn1->hasFocus());
            QCOMPARE(w.MesszeitEdit->text(), QString::fromLatin1(written)); // settled as the focus left
        }
        if (ending.endsWith(QStringLiteral("close box"))) {
            QVERIFY(w.windowHandle()->close()); // as the window system's close box does
            QVERIFY(!w.isVisible());
            QCOMPARE(f.terminations, 1);
            // The hidden window is no longer the active one: the box loses the focus.
            QTRY_VERIFY(!w.MesszeitEdit->hasFocus());
        } else if (ending == QStringLiteral("quit button")) {
            QTest::mouseClick(w.BitBtn1, Qt::LeftButton);
            QCOMPARE(f.line.written(), QByteArray("$R"));
            QCOMPARE(f.terminations, 1);
        }
        f.release();
        QCOMPARE(f.readIni(), "[Messung]\nMesszeit=" + written + "\n");
    }

    // The operator's locale writes numbers in its own digits; the box keeps the
    // plain digits of the settings file, and digits the keyboard sends in the
    // locale's script count as those.
    void measuringTimeInTheLocalesDigits_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("fortyFive"); // 45 as the locale writes it
        QTest::newRow("C") << "C" << "45";
        QTest::newRow("de_DE") << "de_DE" << "45";
        QTest::newRow("ar_EG") << "ar_EG" << QString::fromUtf8("\u0664\u0665");
        QTest::newRow("fa_IR") << "fa_IR" << QString::fromUtf8("\u06F4\u06F5");
        QTest::newRow("bn_BD") << "bn_BD" << QString::fromUtf8("\u09EA\u09EB");
    }
    void measuringTimeInTheLocalesDigits()
    {
        QFETCH(QString, locale);
        QFETCH(QString, fortyFive);
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
        QCOMPARE(QLocale().toString(45), fortyFive);

        FormFixture f;
        f.writeIni("[Messung]\nMesszeit=30\n");
        TForm1 &w = f.startConnected();
        QCOMPARE(w.MesszeitEdit->text(), QStringLiteral("30"));
        QCOMPARE(w.MesszeitEdit->Value(), 30);

        // One step up, then Enter: a measurement of 31 minutes.
        focusMeasuringTime(w);
        if (QTest::currentTestFailed())
            return;
        QTest::keyClick(w.MesszeitEdit, Qt::Key_Up);
        QCOMPARE(w.MesszeitEdit->text(), QStringLiteral("31"));
        QTest::keyClick(w.MesszeitEdit, Qt::Key_Return);
        QCOMPARE(f.line.written(), QByteArray("$S"));
        f.advance(1000);
        QCOMPARE(f.panel(0), QStringLiteral("Messung: 1859"));

        // 45 typed in the locale's digits; after the abort 90 pulses are 2 a minute.
        w.MesszeitEdit->selectAll();
        typeKeys(w.MesszeitEdit, fortyFive);
        QCOMPARE(w.MesszeitEdit->text(), QStringLiteral("45"));
        QTest::mouseClick(w.MessungAbbrechenButton, Qt::LeftButton);
        f.receive("\n90\r");
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("2 ipm"));
        f.release();
        QCOMPARE(f.readIni(), QByteArray("[Messung]\nMesszeit=45\n"));
    }

    void readOnlySettingsFile()
    {
        FormFixture f;
        f.writeIni("[Messung]\nMesszeit=7\n");
        QFile::setPermissions(f.iniPath(), QFile::ReadOwner);
        TForm1 &w = f.start();
        QCOMPARE(w.MesszeitEdit->Value(), 7);
        f.release();
        QCOMPARE(f.errors.shown,
                 QStringList{QStringLiteral("In %1 kann nicht geschrieben werden.").arg(f.iniPath())});
        QFile::setPermissions(f.iniPath(), QFile::ReadOwner | QFile::WriteOwner);
    }

    void settingsFileOnAFullFileSystem()
    {
        // Quitting with the measuring time grown by two digits on a full file
        // system: the box says the file cannot be written, and the file stays
        // as it was, byte for byte.
        if (!SmallDisk::available())
            QSKIP("no full file system to test on: mounting a small tmpfs needs root");
        SmallDisk fs(256);
        FormFixture f(fs.path());
        const QByteArray head = "[Messung]\nMesszeit=7\n;";
        const QByteArray before = head + QByteArray(4095 - head.size(), '-') + '\n'; // one whole block
        f.writeIni(before);
        QVERIFY(fs.fill());
        TForm1 &w = f.start();
        QCOMPARE(w.MesszeitEdit->Value(), 7);
        w.MesszeitEdit->setValue(120);
        f.release();
        QCOMPARE(f.errors.shown,
                 QStringList{QStringLiteral("In %1 kann nicht geschrieben werden.").arg(f.iniPath())});
        QVERIFY(!f.errors.details.value(0).isEmpty());
        QCOMPARE(f.readIni(), before);
    }

    void settingsFileThatIsANamedPipe()
    {
        // A named pipe where the file should be: the startup neither waits for
        // a writer nor reads it and runs on the defaults without a word; the
        // end says it cannot write there and why, and leaves the pipe alone.
        FormFixture f;
        QVERIFY(::mkfifo(QFile::encodeName(f.iniPath()).constData(), 0600) == 0);
        TForm1 &w = f.start();
        QCOMPARE(f.line.opened, QStringList{QStringLiteral("COM1")});
        QCOMPARE(w.MesszeitEdit->Value(), 2);
        QVERIFY(f.errors.shown.isEmpty());
        f.release();
        QCOMPARE(f.errors.shown,
                 QStringList{QStringLiteral("In %1 kann nicht geschrieben werden.").arg(f.iniPath())});
        QVERIFY2(f.errors.details.value(0).contains(QStringLiteral("named pipe")), qPrintable(f.errors.details.value(0)));
        struct stat st {};
        QVERIFY(::lstat(QFile::encodeName(f.iniPath()).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }

    void portListUnreadable()
    {
        // The window cannot be built: the failure leaves the constructor, and
        // neither the startup nor the end runs.
        FormFixture f;
        const TForm1Platform platform{f.clock, f.errors, fakeDeviceFactory(f.line),
                                      []() -> QStringList {
                                          throw EFailure(QStringLiteral("Registry error (win error code: 2)"));
                                      },
                                      [] {}};
        QVERIFY_THROWS_EXCEPTION(EFailure, TForm1 w(platform));
        QVERIFY(f.line.opened.isEmpty());
        QVERIFY(!f.iniExists());
    }

    void lampFlashes()
    {
        FormFixture f;
        TForm1 &w = f.start();
        // The watchdog's probe flashes the transmit lamp for 100 ms.
        f.clock.runUntil(5000);
        QCOMPARE(w.TXLED->State(), lsOn);
        f.clock.runUntil(5099);
        QCOMPARE(w.TXLED->State(), lsOn);
        f.clock.runUntil(5100);
        QCOMPARE(w.TXLED->State(), lsOff);

        // A second flash while the lamp is lit does not lengthen it.
        f.clock.at(6000, [&] { f.receive("\nx\r"); });
        f.clock.at(6050, [&] { f.receive("\ny\r"); });
        f.clock.runUntil(6199);
        QCOMPARE(w.RXLED->State(), lsOn);
        f.clock.runUntil(6200);
        QCOMPARE(w.RXLED->State(), lsOff);
    }

    void tiedLampRefusesTheProgram()
    {
        FormFixture f;
        TForm1 &w = f.start();
        try {
            w.ComLed1->setState(lsOff);
            QFAIL("no failure");
        } catch (const EFailure &e) {
            QCOMPARE(e.message(), QStringLiteral("Cannot change led state if ComPort is selected"));
        }
    }

    void boxesNeverNest()
    {
        // A failure raised while a box is open (timers and reception go on under
        // it) is shown after that box has closed, not inside it.
        struct NestingSink : ErrorSink {
            QStringList shown;
            int open = 0, deepest = 0;
            void show(const QString &text) override
            {
                deepest = std::max(deepest, ++open);
                shown.append(text);
                if (text == "first.")
                    guarded(*this, [] { throw EFailure("second"); });
                --open;
            }
        } sink;
        guarded(sink, [] { throw EFailure("first"); });
        QCOMPARE(sink.shown, (QStringList{"first.", "second."}));
        QCOMPARE(sink.deepest, 1);
    }

    void repeatedFailureUnderAnOpenBoxIsShownOnce()
    {
        // A poll failing every 5 seconds while its box is open, as after a
        // hang-up: the same text is not queued again; another text is; once
        // the box is closed, the next failure shows again.
        struct LoopingSink : ErrorSink {
            QStringList shown;
            QStringList details;
            void show(const QString &text) override { showDetailed(text, {}); }
            void showDetailed(const QString &text, const QString &more) override
            {
                shown.append(text);
                details.append(more);
                if (shown.size() == 1) { // the operator leaves the first box open
                    for (int poll = 0; poll < 5; ++poll)
                        guarded(*this, [] { throw EFailure("WriteFile function failed (win error code: 6)"); });
                    guarded(*this, [] { throw EFailure("other"); });
                }
            }
        } sink;
        guarded(sink, [] {
            throw EFailure("WriteFile function failed (win error code: 6)").withDetails("the port is closed");
        });
        guarded(sink, [] { throw EFailure("WriteFile function failed (win error code: 6)"); });
        QCOMPARE(sink.shown, (QStringList{"WriteFile function failed (win error code: 6)", "other.",
                                          "WriteFile function failed (win error code: 6)"}));
        QCOMPARE(sink.details, (QStringList{"the port is closed", "", ""}));
    }

    void errorBoxText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("word") << "In x kann nicht geschrieben werden" << "In x kann nicht geschrieben werden.";
        QTest::newRow("bracket") << "Unable to open com port (win error code: 5)"
                                 << "Unable to open com port (win error code: 5)";
        QTest::newRow("full stop") << "Done." << "Done.";
        QTest::newRow("empty") << "" << "";
    }
    void errorBoxText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(withFullStop(message), shown);
    }
};

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
