// The counter's conversation with each family on virtual time, against the
// tests' own small counters written from the published protocols: the
// handshake at the family's speed, a timed run whose polls and result are
// the pulses the counter told to the pulse (Rad Pro across the 2³² wrap, a
// GMC's 2- and 4-byte seconds, a kit's lines with a second left out), only
// commands that read on the wire, and the console's counter found counting
// by a program killed before.
#include "FakeClock.h"
#include "FakeCounters.h"
#include "FakeDevice.h"
#include "RecordingSink.h"

#include "counter/GmcDriver.h"
#include "counter/MeasuringCounter.h"

#include <QTest>

#include <memory>

using counter::Protocol;

namespace {

struct Rig {
    FakeClock clock;
    RecordingSink errors;
    FakeLine line{clock};
    FakeCounter &device;
    FakeCounterLine wire;
    MeasuringCounter counter;
    bool connected = false;
    QList<MeasuringCounter::RunOver> overs;
    QList<std::pair<qint64, QByteArray>> counts; // time of the poll's answer, line
    QStringList notes;

    Rig(FakeCounter &device, Protocol protocol, std::optional<int> baud = std::nullopt)
        : device(device), wire(clock, line, device), counter(clock, fakeDeviceFactory(line), errors, {protocol, baud})
    {
        counter.OnConnected = [this] { connected = true; };
        counter.OnRunOver = [this](const MeasuringCounter::RunOver &over) { overs.append(over); };
        counter.OnCount = [this](qint64, const QByteArray &line) { counts.append({clock.nowMs(), line}); };
        counter.OnNote = [this](const QString &text) { notes.append(text); };
    }
    bool connect(qint64 withinMs = 2000)
    {
        counter.connect(QStringLiteral("COM1"), 30000);
        clock.advance(withinMs);
        return connected;
    }
    // A timed run from now; the result's time.
    qint64 run(int minutes)
    {
        counter.start(qint64(minutes) * 60000);
        clock.advance(qint64(minutes) * 60000 + 3000);
        return clock.nowMs();
    }
    std::optional<qint64> result() const
    {
        if (overs.size() != 1 || !overs[0].result)
            return std::nullopt;
        return overs[0].result->toLongLong();
    }
};

} // namespace

class DriversTest : public QObject {
    Q_OBJECT

private slots:
    void radPro_data()
    {
        QTest::addColumn<quint32>("lifetime");
        QTest::newRow("from 0") << quint32(0);
        QTest::newRow("across the wrap to 0 after 2^32 - 1") << quint32(4294967295u - 250);
    }
    void radPro()
    {
        QFETCH(quint32, lifetime);
        FakeRadPro device(lifetime);
        Rig rig(device, Protocol::RadPro);
        QVERIFY(rig.connect());
        QCOMPARE(rig.line.baud, 115200);
        QCOMPARE(rig.counter.identification(), device.deviceId);
        QCOMPARE(rig.counter.tubeSensitivity(), std::optional<double>(153.8));
        QCOMPARE(rig.counter.tubeDeadTime(), std::optional<double>(0.000242));
        rig.device.commands.clear();
        const qint64 start = rig.clock.nowMs();
        rig.run(1);
        // One reading at the start, one a poll, one at the end: each count the
        // difference from the start's, modulo 2³².
        QCOMPARE(device.readings.size(), 1 + 11 + 1);
        QCOMPARE(device.readings.first().at, start);
        const auto since = [&](int i) { return qint64(quint32(device.readings[i].count - device.readings[0].count)); };
        QCOMPARE(rig.counts.size(), 12); // the start's 0 and the polls'
        for (int i = 0; i < rig.counts.size(); ++i)
            QCOMPARE(rig.counts[i].second.toLongLong(), since(i));
        QCOMPARE(rig.result(), std::optional<qint64>(since(12)));
        QVERIFY2(*rig.result() > 500, "about 600 pulses counted");
        if (lifetime > 0)
            QVERIFY(device.readings.last().count < device.readings.first().count); // wrapped
        QCOMPARE(rig.overs[0].elapsedMs, qint64(60000));
        QVERIFY(device.onlyReads());
        QCOMPARE(device.commands, QList<QByteArray>(13, "GET tubePulseCount"));
        QVERIFY2(rig.errors.shown.isEmpty(), qPrintable(rig.errors.shown.join('\n')));
    }

    void radProSaysLittle()
    {
        // A firmware that does not know the tube's figures answers ERROR: none is used.
        FakeRadPro device;
        device.sensitivity = "x";
        Rig rig(device, Protocol::RadPro);
        QVERIFY(rig.connect());
        QVERIFY(!rig.counter.tubeSensitivity());
        QCOMPARE(device.commands, (QList<QByteArray>{"GET deviceId", "GET tubeSensitivity", "GET tubeDeadTime"}));
    }

    void gmc_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("bytes");
        QTest::newRow("GMC-500+, RFC1801: 4 bytes at 115200") << QByteArray("GMC-500+Re 2.42") << 115200 << 4;
        QTest::newRow("GMC-320, RFC1201: 2 bytes with flags, at 57600") << QByteArray("GMC-320Re 4.55") << 57600 << 2;
        QTest::newRow("GMC-800 at 115200: 4 bytes") << QByteArray("GMC-800Re1.08") << 115200 << 4;
    }
    void gmc()
    {
        QFETCH(QByteArray, version);
        QFETCH(int, baud);
        QFETCH(int, bytes);
        FakeGmc device(version, baud);
        QCOMPARE(device.answerBytes, bytes);
        Rig rig(device, Protocol::Gmc);
        // The speeds are tried in turn, a probe each 5 s, until the model answers.
        QVERIFY(rig.connect(baud == 115200 ? 2000 : 7000));
        QCOMPARE(rig.line.baud, baud);
        QCOMPARE(rig.counter.identification(), version);
        const qint64 start = rig.clock.nowMs();
        rig.run(1);
        const qint64 end = start + 60000;
        QCOMPARE(rig.result(), std::optional<qint64>(device.toldBetween(start, end)));
        QCOMPARE(rig.overs[0].elapsedMs, device.secondsBetween(start, end) * 1000);
        QCOMPARE(rig.overs[0].elapsedMs, qint64(60000));
        QCOMPARE(rig.overs[0].missedSeconds, qint64(0));
        // A poll has the seconds whose bytes had come and ended by then.
        for (const auto &[at, line] : rig.counts)
            QCOMPARE(line.toLongLong(), device.toldBetween(start, at - 3 - counter::GmcDriver::BurstMs));
        QVERIFY(!device.heartbeat); // switched off at the end
        QVERIFY(device.onlyReads());
        QVERIFY2(rig.errors.shown.isEmpty(), qPrintable(rig.errors.shown.join('\n')));
    }

    void gmcAnswerOfAnotherLength_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<int>("sends");
        QTest::newRow("a GMC-500 sending 2 bytes") << QByteArray("GMC-500+Re 2.42") << 2;
        QTest::newRow("a GMC-320 sending 4 bytes") << QByteArray("GMC-320Re 4.55") << 4;
    }
    void gmcAnswerOfAnotherLength()
    {
        // Never guessed: the seconds are missed, and it is said once.
        QFETCH(QByteArray, version);
        QFETCH(int, sends);
        FakeGmc device(version, 115200);
        device.sendBytes = sends;
        Rig rig(device, Protocol::Gmc, 115200);
        QVERIFY(rig.connect());
        rig.run(1);
        QCOMPARE(rig.result(), std::optional<qint64>(0));
        QCOMPARE(rig.overs[0].elapsedMs, qint64(0));
        QVERIFY(rig.overs[0].missedSeconds >= 59);
        QCOMPARE(rig.errors.shown.size(), 1);
        QVERIFY2(rig.errors.shown[0].contains(QLatin1String("an answer of another length is not counted")),
                 qPrintable(rig.errors.shown[0]));
    }

    void cpsLines_data()
    {
        QTest::addColumn<QList<qint64>>("dropped"); // seconds after the start left out
        QTest::newRow("every second") << QList<qint64>{};
        QTest::newRow("a second missed") << QList<qint64>{17};
        QTest::newRow("three missed, the last one at the end") << QList<qint64>{3, 4, 60};
    }
    void cpsLines()
    {
        QFETCH(QList<qint64>, dropped);
        FakeCpsLines device;
        Rig rig(device, Protocol::CpsLines);
        QVERIFY(rig.connect());
        QCOMPARE(rig.line.baud, 9600);
        QCOMPARE(rig.counter.identification(), QByteArray("CPS, CPM, uSv/hr, SLOW"));
        const qint64 start = rig.clock.nowMs();
        const qint64 firstBeat = start - start % 1000 + device.phaseMs + (start % 1000 >= device.phaseMs ? 1000 : 0);
        for (const qint64 s : dropped)
            device.dropped.insert(firstBeat + (s - 1) * 1000);
        rig.run(1);
        const qint64 end = start + 60000;
        // The seconds that came are the count and its time; those that did
        // not are missed, not guessed.
        QCOMPARE(rig.result(), std::optional<qint64>(device.toldBetween(start, end)));
        QCOMPARE(rig.overs[0].elapsedMs, (60 - dropped.size()) * qint64(1000));
        QCOMPARE(rig.overs[0].missedSeconds, qint64(dropped.size()));
        QVERIFY(rig.line.writes.isEmpty()); // nothing is ever sent
        QVERIFY(rig.errors.shown.isEmpty());
    }

    void cpsLinesCounterDrifts()
    {
        // A kit whose second is 0.2 % long, a line in seven read 0.42 s late:
        // no second is taken for missed, none counted twice.
        FakeRadPro silent; // answers nothing that is not asked, and nothing is
        Rig rig(silent, Protocol::CpsLines);
        for (int i = 0; i < 500; ++i)
            rig.clock.at(500 + i * 1002 + (i % 7 == 3 ? 420 : 0),
                         [&rig] { rig.line.receive("CPS, 3, CPM, 180, uSv/hr, 0.10, SLOW\r\n"); });
        QVERIFY(rig.connect());
        rig.run(5);
        QCOMPARE(rig.overs[0].missedSeconds, qint64(0));
        QCOMPARE(*rig.result(), rig.overs[0].elapsedMs / 1000 * 3);
        QVERIFY2(std::abs(rig.overs[0].elapsedMs - 300000 / 1.002) <= 1000, qPrintable(QString::number(rig.overs[0].elapsedMs)));
    }

    void nativeFoundCounting()
    {
        // A program killed mid-run left the counter counting: the start's "$S"
        // stops it at its count, one more starts it, and the run counts from
        // there, as the note says.
        FakeNative device;
        device.counting = true;
        device.count = 778;
        Rig rig(device, Protocol::Native);
        QVERIFY(rig.connect(1000));
        rig.line.clearWrites();
        const qint64 start = rig.clock.nowMs();
        rig.run(1);
        QCOMPARE(rig.line.timeline().mid(0, 3),
                 (QStringList{QStringLiteral("%1 $S").arg(start), QStringLiteral("%1 $S").arg(start + 3),
                              QStringLiteral("%1 $I").arg(start + 5003)}));
        QCOMPARE(rig.line.timeline().last(), QStringLiteral("%1 $S").arg(start + 3 + 60000));
        QCOMPARE(rig.notes.size(), 1);
        QVERIFY2(rig.notes[0].contains(QLatin1String("was counting already")), qPrintable(rig.notes[0]));
        QCOMPARE(rig.counts.first().second, QByteArray("0")); // the second start's answer, not 778
        QVERIFY(!device.counting); // left stopped
        QCOMPARE(rig.result(), std::optional<qint64>(device.count));
        QVERIFY(*rig.result() > 500);
        QCOMPARE(rig.overs[0].elapsedMs, qint64(60000));
    }

    void nativeStoppedAtZero()
    {
        // Left counting at 0, the start's "$S" stops it and answers 0: the count
        // stays 0 through the polls, and 0 is no result.
        FakeNative device;
        device.counting = true;
        device.ratePerMinute = 0;
        Rig rig(device, Protocol::Native);
        QVERIFY(rig.connect(1000));
        rig.run(1);
        QCOMPARE(rig.overs.size(), 1);
        QCOMPARE(rig.overs[0].stop, MeasuringCounter::Stop::Refused);
        QVERIFY(!rig.overs[0].result);
        QVERIFY2(rig.overs[0].refusal.contains(QLatin1String("counted 0 pulses")), qPrintable(rig.overs[0].refusal));
    }
};

QTEST_GUILESS_MAIN(DriversTest)
#include "tst_drivers.moc"
