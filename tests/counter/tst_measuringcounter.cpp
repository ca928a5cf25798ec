// geiger-measure's counter on virtual time and an in-memory line: the probe,
// the watchdog and the handshake, and a run's bytes on the wire to the
// millisecond, as the console's window sends them.
#include "FakeClock.h"
#include "FakeDevice.h"
#include "RecordingSink.h"

#include "counter/MeasuringCounter.h"

#include <QTest>

namespace {

struct Rig {
    FakeClock clock;
    RecordingSink errors;
    FakeLine line{clock};
    MeasuringCounter counter{clock, fakeDeviceFactory(line), errors};
    bool connected = false;
    bool noHandshake = false;
    int linkFailures = 0;
    QList<MeasuringCounter::RunOver> overs;
    QList<QByteArray> counts;

    Rig()
    {
        counter.OnConnected = [this] { connected = true; };
        counter.OnNoHandshake = [this] { noHandshake = true; };
        counter.OnLinkFailed = [this] { ++linkFailures; };
        counter.OnRunOver = [this](const MeasuringCounter::RunOver &over) { overs.append(over); };
        counter.OnCount = [this](qint64, const QByteArray &line) { counts.append(line); };
    }
    void reply(const QByteArray &text) { line.receive("\n" + text + "\r"); }
    void replyAt(qint64 time, const QByteArray &text)
    {
        clock.at(time, [this, text] { reply(text); });
    }
    // Connected on COM1 and started at virtual time 1000; the wire cleared.
    void startAt1000(int minutes, std::optional<double> precision = std::nullopt)
    {
        counter.connect(QStringLiteral("COM1"), 30000);
        reply("Reset");
        reply("GZ-1");
        clock.runUntil(1000);
        line.clearWrites();
        counter.start(qint64(minutes) * 60000, precision);
    }
};

QStringList polls(qint64 from, qint64 to, qint64 step = 5000)
{
    QStringList lines;
    for (qint64 t = from; t <= to; t += step)
        lines << QStringLiteral("%1 $I").arg(t);
    return lines;
}

} // namespace

class MeasuringCounterTest : public QObject {
    Q_OBJECT

private slots:
    void watchdogUntilReset()
    {
        Rig rig;
        rig.counter.connect(QStringLiteral("COM1"), 30000);
        rig.clock.runUntil(12000);
        QCOMPARE(rig.line.timeline(),
                 (QStringList{"0 $I", "100 $R", "5000 $I", "5020 $R", "10000 $I", "10020 $R"}));
        // Not the handshake: case matters, nothing may follow. A line of digits
        // after "Reset" is the identification, not a count.
        rig.reply("reset");
        rig.reply("Reset ");
        QVERIFY(!rig.connected);
        rig.reply("Reset");
        rig.clock.runUntil(29000);
        QCOMPARE(rig.line.timeline().size(), 6); // the watchdog stopped at "Reset"
        QVERIFY(!rig.connected);
        rig.reply("0815");
        QVERIFY(rig.connected);
        QCOMPARE(rig.counter.identification(), QByteArray("0815"));
        rig.clock.runUntil(100000);
        QVERIFY(!rig.noHandshake);
        QCOMPARE(rig.line.timeline().size(), 6);
        QVERIFY(rig.errors.shown.isEmpty());
    }

    void noHandshake()
    {
        Rig rig;
        rig.counter.connect(QStringLiteral("COM1"), 12000);
        rig.reply("Reset"); // no identification follows
        rig.clock.runUntil(11999);
        QVERIFY(!rig.noHandshake);
        rig.clock.runUntil(12000);
        QVERIFY(rig.noHandshake);
        QVERIFY(!rig.connected);
    }

    void portThatCannotBeOpened()
    {
        Rig rig;
        QVERIFY_THROWS_EXCEPTION(EFailure, rig.counter.connect(QStringLiteral("COM7"), 30000));
        rig.clock.runUntil(60000);
        QVERIFY(rig.line.writes.isEmpty()); // no watchdog left running
    }

    void run_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("lastScheduledFirst");
        QTest::addColumn<int>("pollMs"); // 0: the counter's own period, 5 s
        QTest::newRow("1 min, the end's timer first") << 1 << false << 0;
        QTest::newRow("1 min, the poll's timer first") << 1 << true << 0;
        QTest::newRow("300 min") << 300 << false << 0;
        QTest::newRow("1 min, polls every 15 s, the poll's timer first") << 1 << true << 15000;
        QTest::newRow("1 min, polls every 7 s") << 1 << false << 7000;
    }
    void run()
    {
        // "$S", a poll every 5 s, "$S" when the time is up and none at that
        // moment, whichever timer fires first; the next count line is the result.
        QFETCH(int, minutes);
        QFETCH(bool, lastScheduledFirst);
        QFETCH(int, pollMs);
        Rig rig;
        rig.clock.lastScheduledFirst = lastScheduledFirst;
        if (pollMs > 0)
            rig.counter.setPollIntervalMs(pollMs);
        const qint64 step = pollMs > 0 ? pollMs : 5000;
        rig.startAt1000(minutes);
        const qint64 end = 1000 + qint64(minutes) * 60000;
        rig.reply("0");
        rig.clock.runUntil(end);
        const QStringList polled = polls(1000 + step, end - 1, step);
        QCOMPARE(rig.line.timeline(), QStringList{"1000 $S"} + polled + QStringList{QStringLiteral("%1 $S").arg(end)});
        QVERIFY(rig.counter.running());
        rig.reply("Reset"); // no count
        rig.reply("1234");
        rig.reply("1300");
        QCOMPARE(rig.overs.size(), 1);
        QCOMPARE(rig.overs[0].stop, MeasuringCounter::Stop::Time);
        QCOMPARE(rig.overs[0].elapsedMs, qint64(minutes) * 60000);
        QCOMPARE(rig.overs[0].result, std::optional<QByteArray>("1234"));
        QCOMPARE(rig.counts, QList<QByteArray>{"0"}); // the result is no poll
        rig.clock.runUntil(end + 100000);
        QCOMPARE(rig.line.writes.size(), 2 + polled.size());
        QCOMPARE(rig.linkFailures, 0);
    }

    void precisionStopsAtTheFirstPollAtOrBelow()
    {
        // 5 % needs 400 pulses. The start's answer is before any counting and
        // stops nothing.
        Rig rig;
        rig.startAt1000(10, 5.0);
        rig.reply("0");
        rig.replyAt(6010, "100");   // 10 %
        rig.replyAt(11010, "399");  // just above 5 %
        rig.replyAt(16010, "400");  // exactly 5 %: stops
        rig.clock.runUntil(16010);
        QCOMPARE(rig.line.timeline(), (QStringList{"1000 $S", "6000 $I", "11000 $I", "16000 $I", "16010 $S"}));
        rig.reply("402");
        QCOMPARE(rig.overs.size(), 1);
        QCOMPARE(rig.overs[0].stop, MeasuringCounter::Stop::Precision);
        QCOMPARE(rig.overs[0].elapsedMs, qint64(15010));
        QCOMPARE(rig.overs[0].result, std::optional<QByteArray>("402"));
        rig.clock.runUntil(1000000);
        QCOMPARE(rig.line.writes.size(), 5);
    }

    void abort()
    {
        Rig rig;
        rig.startAt1000(5);
        rig.clock.runUntil(8000);
        rig.counter.abort();
        QCOMPARE(rig.line.timeline(), (QStringList{"1000 $S", "6000 $I", "8000 $S"}));
        rig.reply("77");
        QCOMPARE(rig.overs.size(), 1);
        QCOMPARE(rig.overs[0].stop, MeasuringCounter::Stop::Abort);
        QCOMPARE(rig.overs[0].elapsedMs, qint64(7000));
        QCOMPARE(rig.overs[0].result, std::optional<QByteArray>("77"));
        rig.clock.runUntil(1000000);
        QCOMPARE(rig.line.writes.size(), 3);
    }

    void lossEndsTheRun()
    {
        // The port would wait for its device; the run ends instead, and the
        // port stops waiting.
        Rig rig;
        rig.startAt1000(5);
        rig.clock.runUntil(13000);
        rig.line.hangUp();
        QCOMPARE(rig.overs.size(), 1);
        QCOMPARE(rig.overs[0].stop, MeasuringCounter::Stop::LinkLost);
        QCOMPARE(rig.overs[0].elapsedMs, qint64(12000));
        QVERIFY(!rig.overs[0].result);
        QCOMPARE(rig.linkFailures, 1);
        QCOMPARE(rig.errors.shown, QStringList{"Com port connection lost (win error code: 1167)"});
        QCoreApplication::processEvents();
        QVERIFY(!rig.line.watched());
        rig.line.replug();
        rig.clock.runUntil(1000000);
        QCOMPARE(rig.line.opened.size(), 1);
        QCOMPARE(rig.line.writes.size(), 3); // "$S" and the polls at 6000 and 11000
    }

    void noAnswerToTheStop()
    {
        Rig rig;
        rig.startAt1000(1);
        rig.clock.runUntil(61000 + MeasuringCounter::ResultWaitMs - 1);
        QVERIFY(rig.overs.isEmpty());
        rig.clock.runUntil(61000 + MeasuringCounter::ResultWaitMs);
        QCOMPARE(rig.overs.size(), 1);
        QVERIFY(!rig.overs[0].result);
        QCOMPARE(rig.linkFailures, 1);
        QCOMPARE(rig.errors.shown.size(), 1);
        QVERIFY(rig.errors.shown[0].contains(QLatin1String("did not answer")));
    }
};

QTEST_GUILESS_MAIN(MeasuringCounterTest)
#include "tst_measuringcounter.moc"
