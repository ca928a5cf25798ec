// The dispatch of received lines, the handshake and the connection watchdog.
#include "FormFixture.h"

#include "window/StatusBar.h"

#include <QPushButton>
#include <QTest>

using Lines = QList<QByteArray>;

// Feeds received lines to a started window and checks the status bar panels, the Start button and
// the commands written with their virtual times. Every test owns its fixture, and start() has to
// come first because it gives the window and sends the startup probe. That probe takes 100 ms of
// virtual time, so later advances count from 100 and not from 0.
class DispatchTest : public QObject {
    Q_OBJECT

private slots:
    void handshake_data()
    {
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<QString>("panel0");
        QTest::addColumn<QString>("panel2");
        QTest::addColumn<QString>("panel3");
        QTest::addColumn<bool>("startEnabled");
        QTest::newRow("Reset and identification") << Lines{"Reset", "GZ 1.0"} << "Bereit..." << "Verbunden" << "GZ 1.0" << true;
        QTest::newRow("lower case is no handshake") << Lines{"reset", "GZ"} << "" << "" << "" << false;
        QTest::newRow("trailing blank is no handshake") << Lines{"Reset ", "GZ"} << "" << "" << "" << false;
        QTest::newRow("lower case as identification") << Lines{"Reset", "reset"} << "Bereit..." << "Verbunden" << "reset" << true;
        // The second Reset counts as a handshake again and not as the identification, unlike the
        // lower-case reset in the row above, so the line after it fills panel 3.
        QTest::newRow("two Reset in a row") << Lines{"Reset", "Reset", "GZ 2"} << "Bereit..." << "Verbunden" << "GZ 2" << true;
        // The empty line uses up the identification: panel 3 stays empty and the line after it no
        // longer gets there.
        QTest::newRow("empty identification") << Lines{"Reset", "", "later"} << "Bereit..." << "Verbunden" << "" << true;
        QTest::newRow("digits as identification") << Lines{"Reset", "123"} << "Bereit..." << "Verbunden" << "123" << true;
        QTest::newRow("digits without Reset") << Lines{"123"} << "" << "" << "" << false;
        QTest::newRow("only the first line after Reset") << Lines{"Reset", "A", "B"} << "Bereit..." << "Verbunden" << "A" << true;
    }
    void handshake()
    {
        QFETCH(Lines, lines);
        FormFixture f;
        TForm1 &w = f.start();
        for (const QByteArray &line : lines)
            f.receive("\n" + line + "\r");
        QTEST(f.panel(0), "panel0");
        QTEST(f.panel(2), "panel2");
        QTEST(f.panel(3), "panel3");
        QTEST(w.MessungStartenButton->isEnabled(), "startEnabled");
        QCOMPARE(f.panel(1), QString());
    }

    void watchdogRepeatsTheProbeUntilAnswered()
    {
        FormFixture f;
        f.start();
        // Runs from 100 to 10600: the ticks at 5000 and 10000 fall inside, each with 20 ms between
        // its two commands, and the one at 15000 does not.
        f.advance(10500);
        QCOMPARE(f.line.timeline(), (QStringList{"0 $I", "100 $R", "5000 $I", "5020 $R", "10000 $I", "10020 $R"}));
        QCOMPARE(f.panel(2), QStringLiteral("keine Verbindung"));

        f.receive("\nReset\r\nGZ\r");
        f.line.clearWrites();
        f.advance(60000);
        QVERIFY(f.line.writes.isEmpty()); // the handshake stopped the watchdog
        QCOMPARE(f.panel(2), QStringLiteral("Verbunden"));
    }

    void replyDuringTheWaitIsHandledAfterTheTick()
    {
        FormFixture f;
        f.start();
        f.clock.at(5010, [&] { f.receive("\nReset\r"); }); // falls due inside the 20 ms wait
        // Ends at 5110, past the $R at 5020, so the whole tick and the reply held back by it are
        // done before the checks.
        f.advance(5010);
        QCOMPARE(f.line.timeline().mid(2), (QStringList{"5000 $I", "5020 $R"}));
        // The tick wrote its text first; the reply, handled after it, wins.
        QCOMPARE(f.panel(2), QStringLiteral("Verbunden"));
        f.line.clearWrites();
        f.advance(10000);
        QVERIFY(f.line.writes.isEmpty());
    }

    void watchdogSendFailureEndsTheTickOnly()
    {
        FormFixture f;
        f.start();
        f.line.gone = true;
        // Covers the ticks at 5000 and 10000. In each the first failed send skips the second, so a
        // tick gives one box and not two.
        f.advance(10000);
        QCOMPARE(f.errors.shown.size(), 2); // one per tick: the watchdog goes on
        QCOMPARE(f.panel(2), QString());    // the text comes only after both sends
    }

    void resetInMeasurementModeIsIgnored()
    {
        FormFixture f;
        TForm1 &w = f.startConnected();
        w.MessungStartenButton->click();
        f.receive("\nReset\r\nX\r");
        QCOMPARE(f.panel(2), QStringLiteral("Verbunden"));
        QCOMPARE(f.panel(3), QStringLiteral("GZ 1.0"));
        // The start put this text there; neither Reset nor X is a count, so neither replaces it.
        QCOMPARE(f.panel(1), QStringLiteral("C: ---"));
        QVERIFY(w.RXLED->State() == lsOn); // only the receive lamp
    }
};

QTEST_MAIN(DispatchTest)
#include "tst_dispatch.moc"
