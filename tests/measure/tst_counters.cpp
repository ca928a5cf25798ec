// The built geiger-measure on each family of counters through a real
// pseudo-terminal: the tests' own counter of each family, written from its
// published protocol and served from a thread, and the simulator speaking
// each protocol. A timed run, an experiment with intervals and a fit, and a
// monitor of 20 intervals count the pulses the counter reported, to the
// pulse; Rad Pro across the wrap of its lifetime count, GMC's 2- and 4-byte
// seconds, a kit's line that never came a missed second; and only requests
// that read go over the line. The minute is shortened
// (GEIGER_MEASURE_MINUTE_MS), the monitor's second too
// (GEIGER_MONITOR_SECOND_MS); a counter's own seconds stay real.
#include "CommandRun.h"
#include "FakeCounters.h"
#include "SimulatorProcess.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

struct Measure : CommandRun {
    explicit Measure(qint64 minuteMs)
    {
        unset = QStringList{QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")};
        environment.insert(QStringLiteral("GEIGER_MEASURE_MINUTE_MS"), QString::number(minuteMs));
    }
};

// What the simulator's wire log says it reported and received.
struct SimLog {
    QList<quint32> pulseCounts;   // Rad Pro's tubePulseCount answers
    QList<qint64> seconds;        // each second's pulses sent (GMC, a line a second)
    QStringList requests;         // "rx …", "rx write …", "rx unknown …"
    QStringList speeds;           // "line 9600 baud, …"

    explicit SimLog(const QString &path)
    {
        QFile log(path);
        if (!log.open(QIODevice::ReadOnly))
            return;
        static const QRegularExpression count(QStringLiteral(" report tubePulseCount (\\d+)$"));
        static const QRegularExpression second(QStringLiteral(" report second \\d+ pulses (\\d+)$"));
        static const QRegularExpression rx(QStringLiteral(" rx (.*)$"));
        static const QRegularExpression line(QStringLiteral(" (line .*)$"));
        for (const QByteArray &bytes : log.readAll().split('\n')) {
            const QString text = QString::fromLatin1(bytes);
            if (const auto m = count.match(text); m.hasMatch())
                pulseCounts.append(m.captured(1).toUInt());
            else if (const auto m = second.match(text); m.hasMatch())
                seconds.append(m.captured(1).toLongLong());
            else if (const auto m = rx.match(text); m.hasMatch())
                requests.append(m.captured(1));
            else if (const auto m = line.match(text); m.hasMatch())
                speeds.append(m.captured(1));
        }
    }
    bool onlyReads() const
    {
        for (const QString &r : requests)
            if (r.startsWith(QLatin1String("write ")) || r.startsWith(QLatin1String("unknown ")))
                return false;
        return true;
    }
};

// Counts of consecutive stretches of seconds (each with its number of
// seconds) that lie one after the other somewhere in the seconds told.
bool stretchesOf(const QList<qint64> &told, const QList<std::pair<qint64, qint64>> &stretches)
{
    for (qsizetype from = 0; from < told.size(); ++from) {
        qsizetype at = from;
        bool all = true;
        for (const auto &[seconds, count] : stretches) {
            if (at + seconds > told.size()) {
                all = false;
                break;
            }
            qint64 sum = 0;
            for (qsizetype i = 0; i < seconds; ++i)
                sum += told[at + i];
            if (sum != count) {
                all = false;
                break;
            }
            at += seconds;
        }
        if (all)
            return true;
    }
    return false;
}

QStringList counterArguments(const QString &protocol, const QString &link)
{
    return QStringList{QStringLiteral("--counter"), protocol, QStringLiteral("--port"), link};
}

} // namespace

class CountersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(qEnvironmentVariable("GEIGER_MEASURE")), "GEIGER_MEASURE names geiger-measure");
        QVERIFY2(QFile::exists(SimulatorProcess::program()), "GEIGER_SIM names the simulator");
    }

    // The tests' own counters on a pseudo-terminal: one run each.
    void fakeCounter_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QByteArray>("model"); // GMC's
        QTest::newRow("radpro across the wrap") << "radpro" << QByteArray();
        QTest::newRow("gmc GMC-500+, 4 bytes") << "gmc" << QByteArray("GMC-500+Re 2.42");
        QTest::newRow("gmc GMC-320 at 57600, 2 bytes") << "gmc" << QByteArray("GMC-320Re 4.55");
        QTest::newRow("cps-lines, a second missed") << "cps-lines" << QByteArray();
    }
    void fakeCounter()
    {
        QFETCH(QString, protocol);
        QFETCH(QByteArray, model);
        std::unique_ptr<FakeCounter> device;
        if (protocol == QLatin1String("radpro"))
            device = std::make_unique<FakeRadPro>(4294967295u - 300);
        else if (protocol == QLatin1String("gmc"))
            device = std::make_unique<FakeGmc>(model, model.startsWith("GMC-320") ? 57600 : 115200);
        else
            device = std::make_unique<FakeCpsLines>();
        device->ratePerMinute = 3000;
        auto *seconds = dynamic_cast<SecondsCounter *>(device.get());
        if (protocol == QLatin1String("cps-lines"))
            seconds->dropped.insert(device->phaseMs + 5000); // in the run
        PtyCounter pty(*device);
        Measure m(10000); // a "minute" of 10 s
        QCOMPARE(m.run(counterArguments(protocol, pty.link) + QStringList{"--minutes", "1"}, 60000), 0);
        pty.stop();
        const auto rows = m.records();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("protocol"), protocol);
        const qint64 count = rows[0].value("count").toLongLong();
        if (auto *radPro = dynamic_cast<FakeRadPro *>(device.get())) {
            QVERIFY(radPro->readings.last().count < radPro->readings.first().count); // wrapped
            QCOMPARE(count, qint64(quint32(radPro->readings.last().count - radPro->readings.first().count)));
            QCOMPARE(rows[0].value("counter"), QString::fromLatin1(radPro->deviceId));
        } else if (auto *gmc = dynamic_cast<FakeGmc *>(device.get())) {
            const qint64 on = gmc->commandTimes.at(gmc->commands.indexOf("<HEARTBEAT1>>"));
            const qint64 off = gmc->commandTimes.at(gmc->commands.lastIndexOf("<HEARTBEAT0>>"));
            QCOMPARE(count, gmc->toldBetween(on, off));
            QCOMPARE(rows[0].value("missed_s"), QStringLiteral("0"));
            QCOMPARE(rows[0].value("counter"), QString::fromLatin1(model));
        } else {
            const qint64 counted = rows[0].value("elapsed_s").toDouble() * 10000 / 60000; // real seconds
            QCOMPARE(rows[0].value("missed_s"), QStringLiteral("1"));
            QList<qint64> told; // the dropped second is not among them
            for (const ToldSecond &t : seconds->told)
                told.append(t.pulses);
            QVERIFY(counted >= 8 && counted <= 10);
            QVERIFY2(stretchesOf(told, {{counted, count}}), qPrintable(QString::number(count)));
            QVERIFY(device->commands.isEmpty()); // nothing is sent to it
        }
        QVERIFY(count > 300);
        QVERIFY(device->onlyReads());
    }

    // The simulator in each protocol: a timed run with 2 s intervals and
    // the Poisson test of them, then a monitor of 20 intervals.
    void simulator_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QString>("protocol");
        QTest::newRow("native") << QStringList{} << "native";
        QTest::newRow("radpro across the wrap") << QStringList{"--protocol", "radpro", "--radpro-pulse-count-start", "4294967000"}
                                                << "radpro";
        QTest::newRow("gmc GMC-600+, 4 bytes") << QStringList{"--protocol", "gmc", "--gmc-model", "GMC-600+"} << "gmc";
        QTest::newRow("gmc GMC-320, 2 bytes with flags")
            << QStringList{"--protocol", "gmc", "--gmc-model", "GMC-320", "--gmc-flags", "3"} << "gmc";
        QTest::newRow("cps-lines, seconds dropped") << QStringList{"--protocol", "cps-lines", "--drop-every", "7"}
                                                    << "cps-lines";
    }
    void simulator()
    {
        QFETCH(QStringList, switches);
        QFETCH(QString, protocol);
        {
            SimulatorProcess sim(switches + QStringList{"--rate", "600", "--seed", "9"});
            Measure m(40000); // a "minute" of 40 s: 20 intervals
            QCOMPARE(m.run(counterArguments(protocol, sim.link)
                               + QStringList{"--minutes", "1", "--intervals", "2", "--fit", "poisson", "--json"},
                           90000),
                     0);
            const SimLog log(sim.logPath);
            QVERIFY(log.onlyReads());
            const auto rows = m.records();
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0].value("protocol"), protocol);
            const qint64 count = rows[0].value("count").toLongLong();
            QVERIFY2(count > 250, qPrintable(rows[0].value("count")));
            if (protocol == QLatin1String("radpro")) {
                QCOMPARE(count, qint64(quint32(log.pulseCounts.last() - log.pulseCounts.first())));
                QVERIFY(log.pulseCounts.last() < log.pulseCounts.first());
            } else if (protocol != QLatin1String("native")) {
                const qint64 counted = qRound64(rows[0].value("elapsed_s").toDouble() * 40000 / 60000);
                QVERIFY2(stretchesOf(log.seconds, {{counted, count}}), qPrintable(QString::number(count)));
                if (protocol == QLatin1String("cps-lines"))
                    QVERIFY2(rows[0].value("missed_s").toInt() >= 3, qPrintable(rows[0].value("missed_s")));
            }
            bool fitted = false;
            for (const QJsonObject &o : m.json())
                fitted = fitted || (o.value("model") == QStringLiteral("poisson") && !o.contains("error"));
            QVERIFY2(fitted, m.out.constData());
        }
        {
            SimulatorProcess sim(switches + QStringList{"--rate", "600", "--seed", "9"});
            Measure m(60000);
            m.environment.insert(QStringLiteral("GEIGER_MONITOR_SECOND_MS"), QStringLiteral("100")); // 10 "s" are 1 s
            QVERIFY(m.start(counterArguments(protocol, sim.link)
                            + QStringList{"--monitor", "--interval", "10", "--station", "lab"}));
            QVERIFY(QTest::qWaitFor([&] { return m.records("monitor-lab.csv").size() >= 20; }, 60000));
            ::kill(pid_t(m.process.processId()), SIGTERM);
            QCOMPARE(m.finish(10000), 130);
            const SimLog log(sim.logPath);
            QVERIFY(log.onlyReads());
            const auto rows = m.records("monitor-lab.csv").mid(0, 20);
            QList<std::pair<qint64, qint64>> stretches;
            for (const auto &row : rows) {
                QCOMPARE(row.value("protocol"), protocol);
                stretches.append({qRound64(row.value("seconds").toDouble()), row.value("count").toLongLong()});
            }
            if (protocol == QLatin1String("radpro")) {
                for (qsizetype i = 0; i < rows.size(); ++i)
                    QCOMPARE(rows[i].value("count").toLongLong(),
                             qint64(quint32(log.pulseCounts[i + 1] - log.pulseCounts[i])));
            } else if (protocol != QLatin1String("native")) {
                QVERIFY(stretchesOf(log.seconds, stretches));
            }
        }
    }
};

QTEST_GUILESS_MAIN(CountersTest)
#include "tst_counters.moc"
