// The timed measurement on virtual time: start, countdown and polls, end, abort.
#include "FormFixture.h"

#include "window/SpinEdit.h"
#include "window/StatusBar.h"
#include "window/ComComboBox.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>

namespace {

// Ready on COM1 with the given measuring time, at virtual time 1000.
TForm1 &ready(FormFixture &f, int minutes)
{
    f.writeIni("[Messung]\nMesszeit=" + QByteArray::number(minutes) + "\n");
    TForm1 &w = f.startConnected();
    f.clock.runUntil(1000);
    f.line.clearWrites();
    return w;
}

// Shows the window as the active one, moves the focus from the port list to the
// spin box with the Tab key (which selects its text) and types over it key by
// key, also characters beyond Latin-1 as a keyboard of that script sends them.
void typeMeasuringTime(TForm1 &w, const QString &typed)
{
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(w.ComComboBox1, Qt::Key_Tab);
    QVERIFY(w.MesszeitEdit->hasFocus());
    if (typed.isEmpty())
        QTest::keyClick(w.MesszeitEdit, Qt::Key_Backspace);
    for (QChar c : typed) {
        const Qt::Key key = c.unicode() < 0x80 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, w.MesszeitEdit, key, QString(c), Qt::NoModifier);
    }
    QCOMPARE(w.MesszeitEdit->text(), typed);
}

} // namespace

class MeasurementTest : public QObject {
    Q_OBJECT

private slots:
    void oneMinute()
    {
        FormFixture f;
        TForm1 &w = ready(f, 1);
        w.MessungStartenButton->click();
        QCOMPARE(f.line.timeline(), QStringList{"1000 $S"});
        QCOMPARE(f.panel(0), QStringLiteral("Bereit...")); // the start leaves it until the first tick
        QCOMPARE(f.panel(1), QStringLiteral("C: ---"));
        QVERIFY(!w.MessungStartenButton->isEnabled());
        QVERIFY(w.MessungAbbrechenButton->isEnabled());
        QCOMPARE(w.TXLED->State(), lsOn);

        f.clock.runUntil(2000);
        QCOMPARE(f.panel(0), QStringLiteral("Messung: 59"));
        f.clock.runUntil(60999);
        QCOMPARE(f.panel(0), QStringLiteral("Messung: 1"));
        QStringList polls;
        for (int s = 55; s >= 5; s -= 5)
            polls << QStringLiteral("%1 $I").arg(1000 + (60 - s) * 1000);
        QCOMPARE(f.line.timeline(), QStringList{"1000 $S"} + polls);

        // The end and the tick for 0 fall due together; the end came first here.
        f.clock.runUntil(61000);
        QCOMPARE(f.line.timeline().last(), QStringLiteral("61000 $S"));
        QCOMPARE(f.panel(0), QStringLiteral("Bereit..."));
        QCOMPARE(f.panel(1), QStringLiteral("C: ---"));
        QVERIFY(w.MessungStartenButton->isEnabled());
        QVERIFY(!w.MessungAbbrechenButton->isEnabled());
        f.line.clearWrites();
        f.advance(100000);
        QVERIFY(f.line.writes.isEmpty()); // both timers stopped
    }

    void tickForZeroBeforeTheEnd()
    {
        FormFixture f;
        f.clock.lastScheduledFirst = true;
        TForm1 &w = ready(f, 1);
        w.MessungStartenButton->click();
        f.clock.runUntil(61000);
        QCOMPARE(f.line.timeline().mid(f.line.timeline().size() - 2), (QStringList{"61000 $I", "61000 $S"}));
        QCOMPARE(f.panel(0), QStringLiteral("Bereit..."));
    }

    void threeHundredMinutes()
    {
        FormFixture f;
        TForm1 &w = ready(f, 300);
        w.MessungStartenButton->click();
        f.clock.runUntil(2000);
        QCOMPARE(f.panel(0), QStringLiteral("Messung: 17999"));
        f.clock.runUntil(1000 + 18000000 - 1);
        QVERIFY(w.MessungAbbrechenButton->isEnabled());
        f.clock.runUntil(1000 + 18000000);
        QCOMPARE(f.line.timeline().last(), QStringLiteral("18001000 $S"));
        QVERIFY(!w.MessungAbbrechenButton->isEnabled());
    }

    void enterWithTypedText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("firstTick");
        QTest::newRow("0") << "0" << "Messung: 59";
        QTest::newRow("-7") << "-7" << "Messung: 59";
        QTest::newRow("500") << "500" << "Messung: 17999";
        QTest::newRow("5,5") << "5,5" << "Messung: 59";
        QTest::newRow("5.5") << "5.5" << "Messung: 59";
        QTest::newRow("5, the locale's decimal separator, 5") << "5" + QLocale().decimalPoint() + "5" << "Messung: 59";
        QTest::newRow("empty") << "" << "Messung: 59";
        QTest::newRow("eleven nines") << "99999999999" << "Messung: 59";
        QTest::newRow("3") << "3" << "Messung: 179";
    }
    void enterWithTypedText()
    {
        QFETCH(QString, typed);
        FormFixture f;
        TForm1 &w = ready(f, 2);
        typeMeasuringTime(w, typed);
        if (QTest::currentTestFailed())
            return;
        QTest::keyClick(w.MesszeitEdit, Qt::Key_Return);
        QCOMPARE(f.line.written(), QByteArray("$S"));
        f.clock.runUntil(2000);
        QTEST(f.panel(0), "firstTick");
        // Enter does nothing once Start is disabled.
        QTest::keyClick(w.MesszeitEdit, Qt::Key_Return);
        QCOMPARE(f.line.written(), QByteArray("$S"));
    }

    void abortBeforeTheFirstTick()
    {
        FormFixture f;
        TForm1 &w = ready(f, 10);
        w.MessungStartenButton->click();
        f.clock.runUntil(1500);
        w.MessungAbbrechenButton->click();
        QCOMPARE(f.line.timeline(), (QStringList{"1000 $S", "1500 $S"}));
        QCOMPARE(f.panel(0), QStringLiteral("Bereit..."));
        QCOMPARE(f.panel(1), QStringLiteral("C: ---"));
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("---"));
        f.line.clearWrites();
        f.advance(700000);
        QVERIFY(f.line.writes.isEmpty());
        f.receive("\n300\r"); // the next count line is the result
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("300 Impulse"));
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("30 ipm"));
    }

    void newStartAfterAnEnd()
    {
        FormFixture f;
        TForm1 &w = ready(f, 1);
        w.MessungStartenButton->click();
        f.clock.runUntil(61000);
        f.receive("\n17\r");
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("17 Impulse"));
        // The counter answers the new start's "$S" with its count: no result.
        w.MessungStartenButton->click();
        QCOMPARE(f.panel(1), QStringLiteral("C: ---"));
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("---"));
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("---"));
        f.receive("\n17\r");
        QCOMPARE(f.panel(1), QStringLiteral("C: 17"));
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("---"));
    }

    void spinBoxChangedDuringAMeasurement()
    {
        FormFixture f;
        TForm1 &w = ready(f, 1);
        w.MessungStartenButton->click();
        w.MesszeitEdit->setValue(10);
        f.clock.runUntil(2000);
        QCOMPARE(f.panel(0), QStringLiteral("Messung: 59"));
        f.clock.runUntil(61000);
        QVERIFY(!w.MessungAbbrechenButton->isEnabled());
    }

    void sendFailuresOnAClosedPort()
    {
        // Start: the measurement runs, the ended state stays as it was.
        FormFixture f;
        TForm1 &w = ready(f, 1);
        w.MessungStartenButton->click();
        f.clock.runUntil(61000);
        w.ComPort1.Close();
        w.MessungStartenButton->click();
        QCOMPARE(f.errors.shown, QStringList{"WriteFile function failed (win error code: 6)"});
        QVERIFY(w.MessungAbbrechenButton->isEnabled());
        f.clock.runUntil(62000);
        QCOMPARE(f.panel(0), QStringLiteral("Messung: 59"));

        // Countdown: every poll fails and the countdown goes on.
        f.clock.runUntil(66000);
        QCOMPARE(f.panel(0), QStringLiteral("Messung: 55"));
        QCOMPARE(f.errors.shown.size(), 2);

        // End: the measurement keeps running and the countdown goes below zero.
        f.clock.runUntil(122000);
        QVERIFY(w.MessungAbbrechenButton->isEnabled());
        QCOMPARE(f.panel(0), QStringLiteral("Messung: -1"));

        // Abort: buttons, timers and panels as after an abort.
        const qsizetype before = f.errors.shown.size();
        w.MessungAbbrechenButton->click();
        QCOMPARE(f.errors.shown.size(), before + 1);
        QVERIFY(w.MessungStartenButton->isEnabled());
        QCOMPARE(f.panel(0), QStringLiteral("Bereit..."));
        f.advance(200000);
        QCOMPARE(f.errors.shown.size(), before + 1); // no timer runs any more
    }

    void noTimerLeft()
    {
        FormFixture f;
        TForm1 &w = ready(f, 1);
        f.clock.refuseTimers = true;
        w.MessungStartenButton->click();
        QCOMPARE(f.errors.shown.first(), QString::fromUtf8("Nicht genügend Timer verfügbar."));
        QVERIFY(f.line.writes.isEmpty());
    }
};

QTEST_MAIN(MeasurementTest)
#include "tst_measurement.moc"
