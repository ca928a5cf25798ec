// A session on each family of counters, on virtual time against the tests'
// own counters written from the published protocols: a timed run and the
// Poisson test of its 5-second intervals, each poll, each interval and the
// result the pulses the counter told, to the pulse; the record says which
// counter and protocol, and a second the counter never sent is missed in
// the record, not guessed; Rad Pro's tube gives the dose factor.
#include "FakeClock.h"
#include "FakeCounters.h"
#include "FakeDevice.h"
#include "RecordingSink.h"
#include "Csv.h"

#include "counter/GmcDriver.h"
#include "experiment/Experiment.h"
#include "experiment/Session.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using counter::Protocol;

namespace {

// The session's output as the test reads it.
struct Output : SessionOutput {
    // Stamps each poll with virtual time, so the tests can ask a counter what it had told at that
    // same moment. It is held by reference, so the clock has to outlive this object.
    FakeClock &clock;
    explicit Output(FakeClock &clock) : clock(clock) {}
    QByteArray identification;
    QList<RunReport> runs;
    // The first entry fixes the run's start: both the seconds to drop and the expected counts are
    // reckoned from its time.
    QList<std::pair<qint64, qint64>> polls; // when, the count
    std::optional<double> usvPerCpm;
    QString usvSource;
    void connected(const QString &, const QByteArray &id) override { identification = id; }
    void background(const Background &) override {}
    void run(const RunReport &r) override { runs.append(r); }
    void series(const SeriesReport &) override {}
    void doseFactor(double factor, const QString &source) override
    {
        usvPerCpm = factor;
        usvSource = source;
    }
    // The report carries its polls so far with the newest last, so only back() is kept; a report
    // without polls would break this.
    void poll(const RunReport &current) override { polls.append({clock.nowMs(), current.polls.back().count}); }
};

} // namespace

// Nothing here waits in real time: a session moves on only when a test advances the FakeClock that
// line, device and output share. The fakes are declared before the session that refers to them, so
// they are destroyed after it.
class SessionCountersTest : public QObject {
    Q_OBJECT

private slots:
    void runAndIntervals_data()
    {
        QTest::addColumn<int>("family");
        // Seconds count from 1 at the first beat after the run's start. They take effect only for
        // the counters that tell each second by itself.
        QTest::addColumn<QList<qint64>>("dropped"); // seconds of a kit's left out
        QTest::newRow("native") << int(Protocol::Native) << QList<qint64>{};
        QTest::newRow("Rad Pro across the wrap") << int(Protocol::RadPro) << QList<qint64>{};
        QTest::newRow("GMC-500+, 4 bytes") << int(Protocol::Gmc) << QList<qint64>{};
        // The added 10 marks the second GMC variant: family % 10 gives the protocol back, and
        // family >= 10 picks the other identification and baud rate. This works only while the
        // values of Protocol stay below 10.
        QTest::newRow("GMC-300, 2 bytes") << int(Protocol::Gmc) + 10 << QList<qint64>{};
        QTest::newRow("a line a second") << int(Protocol::CpsLines) << QList<qint64>{};
        QTest::newRow("a line a second, one missed") << int(Protocol::CpsLines) << QList<qint64>{33};
    }
    void runAndIntervals()
    {
        QFETCH(int, family);
        QFETCH(QList<qint64>, dropped);
        const auto protocol = Protocol(family % 10);
        FakeClock clock;
        FakeLine line(clock);
        // The unique_ptr owns the counter; the three raw pointers below are typed views of it. One
        // of them is set per protocol, and the checks further down use that to tell the families
        // apart.
        std::unique_ptr<FakeCounter> device;
        FakeRadPro *radPro = nullptr;
        SecondsCounter *seconds = nullptr;
        FakeNative *native = nullptr;
        switch (protocol) {
        case Protocol::Native:
            device.reset(native = new FakeNative);
            break;
        case Protocol::RadPro:
            // Starts 100 below the largest 32-bit value. At 120 pulses a minute the run brings
            // about 600, so the count passes zero during it.
            device.reset(radPro = new FakeRadPro(4294967295u - 100));
            break;
        case Protocol::Gmc:
            device.reset(seconds = new FakeGmc(family >= 10 ? "GMC-300E+Re 4.70" : "GMC-500+Re 2.42",
                                               family >= 10 ? 57600 : 115200));
            break;
        case Protocol::CpsLines:
            device.reset(seconds = new FakeCpsLines);
            break;
        }
        device->ratePerMinute = 120;
        FakeCounterLine wire(clock, line, *device);
        RecordingSink errors;
        Output output(clock);
        QTemporaryDir dir;
        SessionPlan plan;
        plan.port = QStringLiteral("COM1");
        plan.minutes = 5;
        plan.recordDirectory = dir.path();
        plan.experiment.intervalSeconds = 5;
        plan.experiment.fitModel = QStringLiteral("poisson");
        plan.counter.protocol = protocol;
        if (family >= 10)
            plan.counter.baud = 57600;
        MeasuringSession session(plan, {clock, fakeDeviceFactory(line), errors, output, nullptr, 60000});
        std::optional<int> code;
        // Set before begin(), so that an end reported early is not lost.
        session.OnFinished = [&](int c) { code = c; };
        session.begin();
        // Long enough for the first poll to arrive, yet short enough that second 33 still lies
        // ahead and can be dropped.
        clock.advance(6000);
        QVERIFY(!output.polls.isEmpty());
        const qint64 start = output.polls.first().first;
        if (seconds) {
            // The first beat strictly after the start, beats falling 437 ms past each full second.
            // A start at 2100 gives 2437; a start at 2500, or at 2437 itself, gives 3437.
            const qint64 firstBeat = start - start % 1000 + 437 + (start % 1000 >= 437 ? 1000 : 0);
            for (const qint64 s : dropped)
                seconds->dropped.insert(firstBeat + (s - 1) * 1000);
        }
        // Together with the 6 s above this is 326 s: the run's 300 s, the connecting before it and
        // the wait for its last second.
        clock.advance(320000);
        // An optional still empty fails here too, so a session that never finished is caught.
        QCOMPARE(code, std::optional<int>(0));
        QVERIFY2(errors.shown.isEmpty(), qPrintable(errors.shown.join('\n')));

        // What the counter told by a time the program had it (a GMC's second
        // once its bytes have ended, a line in the poll's millisecond at the
        // next poll, since the run began on a line; the run's end waits for
        // its last second).
        const auto told = [&](qint64 at) -> qint64 {
            // Goes back from the newest reading to the last one made by the given time. The
            // difference is taken in 32 bits, so it holds across the wrap: from 4294967195 to 50
            // is 151 pulses.
            if (radPro) {
                const auto &r = radPro->readings;
                for (qsizetype i = r.size() - 1; i >= 0; --i)
                    if (r[i].at <= at)
                        return qint64(quint32(r[i].count - r[0].count));
                return 0;
            }
            if (seconds) {
                // A second counts as told only once it can have been read, so the window closes
                // this much before a poll. At the run's end it closes at exactly 300 s, with
                // nothing taken off.
                const qint64 late = protocol == Protocol::Gmc ? counter::GmcDriver::BurstMs : 1;
                return seconds->toldBetween(start, at >= start + 300000 ? start + 300000 : at - late);
            }
            // The total at the moment of asking, whatever time is given; the comparisons poll by
            // poll therefore leave this counter out.
            return native->count;
        };
        QCOMPARE(output.runs.size(), 1);
        const RunReport &r = output.runs.first();
        QVERIFY(r.count);
        if (native)
            QCOMPARE(*r.count, native->count);
        else
            QCOMPARE(qint64(*r.count), told(start + 300000));
        QVERIFY2(*r.count > 200, qPrintable(QString::number(*r.count)));
        QCOMPARE(r.missedSeconds, qint64(dropped.size()));
        // A missed second shortens the time measured: with one missed, 299 s or 4.9833 min.
        QCOMPARE(r.minutes, 5.0 - double(dropped.size()) / 60);
        // Each poll's count, the start's 0 first.
        QCOMPARE(output.polls.size(), 60);
        QCOMPARE(output.polls.first().second, qint64(0));
        if (!native)
            for (const auto &[at, count] : output.polls)
                QCOMPARE(count, told(at));

        // The Poisson test over the 5 s intervals: the same pulses, interval by interval.
        const QList<ExperimentRun> runs = experimentRuns(output.runs);
        const auto intervals = intervalsOf(runs.first(), true);
        QVERIFY(intervals);
        QCOMPARE(qsizetype(intervals->size()), 60);
        qint64 sum = 0;
        for (qsizetype i = 0; i < qsizetype(intervals->size()); ++i) {
            const qint64 n = qint64(intervals->at(size_t(i)).count);
            // 60 polls bound only 59 intervals. The last one runs from the last poll to the run's
            // end and has no poll i + 1; the sum below covers it.
            if (!native && i + 1 < qsizetype(intervals->size()))
                QCOMPARE(n, told(output.polls[i + 1].first) - told(output.polls[i].first));
            sum += n;
        }
        QCOMPARE(sum, qint64(*r.count));
        QString error;
        const auto reports = fitExperiment(plan.experiment, runs, std::nullopt, error);
        QVERIFY2(reports && reports->size() == 1 && reports->first().error.isEmpty(),
                 qPrintable(error + (reports && !reports->isEmpty() ? reports->first().error : QString())));

        // The record: the count, the protocol beside the identification, the missed seconds.
        const auto rows = readCsv(dir.filePath(QStringLiteral("messungen.csv")));
        QVERIFY(rows && rows->size() == 2);
        const QStringList &names = rows->at(0);
        // A name not in the header gives index -1, for which value() returns an empty string.
        const auto field = [&](const char *name) { return rows->at(1).value(names.indexOf(QLatin1String(name))); };
        QCOMPARE(field("count"), QString::number(*r.count));
        QCOMPARE(field("counter"), QString::fromLatin1(output.identification));
        QCOMPARE(field("protocol"), counter::protocolName(protocol));
        // Counters that tell each second get a number here, even 0; for the others the field is
        // empty.
        QCOMPARE(field("missed_s"), seconds ? QString::number(dropped.size()) : QString());
        QCOMPARE(field("elapsed_s"), QString::number(300.0 - double(dropped.size()), 'f', 3));
        QVERIFY(device->onlyReads());
    }

    void doseFactorFromTheTube_data()
    {
        QTest::addColumn<std::optional<double>>("given");
        QTest::addColumn<double>("used");
        // The factor is the reciprocal of the sensitivity: 1 / 153.8 is about 0.0065 µSv/h per
        // cpm.
        QTest::newRow("none given: the tube's 153.8 cpm per µSv/h") << std::optional<double>() << 1 / 153.8;
        QTest::newRow("given: it wins") << std::optional<double>(0.0057) << 0.0057;
    }
    void doseFactorFromTheTube()
    {
        QFETCH(std::optional<double>, given);
        QFETCH(double, used);
        FakeClock clock;
        FakeLine line(clock);
        FakeRadPro device;
        FakeCounterLine wire(clock, line, device);
        RecordingSink errors;
        Output output(clock);
        QTemporaryDir dir;
        SessionPlan plan;
        plan.port = QStringLiteral("COM1");
        plan.minutes = 1;
        plan.recordDirectory = dir.path();
        plan.usvPerCpm = given;
        plan.counter.protocol = Protocol::RadPro;
        MeasuringSession session(plan, {clock, fakeDeviceFactory(line), errors, output, nullptr, 60000});
        session.begin();
        // Covers the run's 60 s and the connecting before it.
        clock.advance(70000);
        QVERIFY(session.finished());
        QCOMPARE(output.usvPerCpm, std::optional<double>(used));
        // The source is named only when the factor comes from the tube; a given factor is reported
        // with an empty one.
        QCOMPARE(output.usvSource.isEmpty(), bool(given));
        if (!given)
            QVERIFY2(output.usvSource.contains(QStringLiteral("tube sensitivity, 153.800 cpm per µSv/h")), qPrintable(output.usvSource));
        const auto rows = readCsv(dir.filePath(QStringLiteral("messungen.csv")));
        QVERIFY(rows && rows->size() == 2);
        const double rate = rows->at(1).value(rows->at(0).indexOf(QLatin1String("rate_ipm"))).toDouble();
        // Worked out from the rate as the record holds it, so the row's two fields must agree to
        // five decimals.
        QCOMPARE(rows->at(1).value(rows->at(0).indexOf(QLatin1String("usv_h"))),
                 QString::number(rate * used, 'f', 5));
    }
};

QTEST_GUILESS_MAIN(SessionCountersTest)
#include "tst_session_counters.moc"
