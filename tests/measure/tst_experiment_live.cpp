// geiger-measure's experiments with the counter: the built command against
// the counter simulator's sources on a pseudo-terminal. A decaying source
// polled at --intervals, and an absorber set by the operator between runs
// (--vary), asked for on the terminal. The tests shorten the minute
// (GEIGER_MEASURE_MINUTE_MS) and the simulator's half-life with it; the polls
// keep their real period, and the record counts seconds of the shortened
// minute, so the fits see the truth scaled by the same factor.
#include "CommandRun.h"
#include "Files.h"
#include "Pty.h"
#include "SimulatorProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <cmath>

namespace {

QString simulatorPath;
QString measurePath;

// The simulator with a seed of its own; it reads its setting from the file
// `setting` with withSetting.
struct Counter : SimulatorProcess {
    explicit Counter(const QStringList &switches, bool withSetting = false)
    {
        start(QStringList{QStringLiteral("--seed"), QStringLiteral("7")}
              + (withSetting ? QStringList{QStringLiteral("--setting"), setting} : QStringList()) + switches);
    }
};

// geiger-measure in a folder of its own, its minute shortened to minuteMs.
struct Measure : CommandRun {
    explicit Measure(int minuteMs)
    {
        environment.insert(QStringLiteral("GEIGER_MEASURE_MINUTE_MS"), QString::number(minuteMs));
    }
};

bool near(const QJsonObject &o, const char *key, const char *sigmaKey, double truth, double k = 4)
{
    const double value = o.value(QLatin1String(key)).toDouble();
    const double sigma = o.value(QLatin1String(sigmaKey)).toDouble();
    if (!(sigma > 0) || std::abs(value - truth) > k * sigma) {
        qWarning("%s = %g ± %g, the truth %g", key, value, sigma, truth);
        return false;
    }
    return true;
}

// geiger-measure's standard input and error on a pseudo-terminal, as an
// operator's: it asks, the test sets the simulator's setting and presses Enter.
class Terminal {
public:
    Terminal(Measure &m, Counter &counter) : counter_(counter) { pty_.becomeTerminalOf(m.process); }
    // Once the command has started, it alone holds the terminal.
    void started() { pty_.closeSlave(); }
    // Waits for the question, then makes the setting and presses Enter.
    bool answer(const char *question, const QByteArray &setting)
    {
        if (!QTest::qWaitFor([&] { return (shown_ += pty_.read()).contains(question); }, 20000))
            return false;
        counter_.set(setting);
        shown_.clear();
        return pty_.send("\n");
    }

private:
    Counter &counter_;
    Pty pty_{Pty::Terminal};
    QByteArray shown_;
};

} // namespace

class ExperimentLiveTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        simulatorPath = qEnvironmentVariable("GEIGER_SIM");
        measurePath = qEnvironmentVariable("GEIGER_MEASURE");
        QVERIFY(QFile::exists(simulatorPath));
        QVERIFY(QFile::exists(measurePath));
    }

    // A minute of 5 s: a half-life of 0.04 real minutes is 0.48 of the
    // record's; polls every real second are 12 s of the record's apart.
    void decay()
    {
        Counter counter({"--rate", "60000", "--half-life", "0.04", "--background", "600"});
        Measure m(5000);
        QCOMPARE(m.run({"--port", counter.link, "--minutes", "2", "--intervals", "1", "--fit", "decay", "--json",
                        "--yes"},
                       60000),
                 0);
        const QList<QJsonObject> objects = m.json();
        QCOMPARE(objects.size(), 2); // the run, then its fit
        const QJsonObject &fit = objects.last();
        QCOMPARE(fit.value("model").toString(), QString("decay"));
        QVERIFY(near(fit, "half_life_min", "half_life_sigma_min", 0.48));
        QVERIFY(near(fit, "B", "B_sigma", 600 * 5.0 / 60));
        // About ten polls, each a second apart, in the record.
        const int lines = int(fileBytes(m.file("messungen-polls.csv")).count('\n')) - 1;
        QVERIFY2(lines >= 8 && lines <= 10, QByteArray::number(lines).constData());
    }

    // Without a fit, --dead-time corrects each run's rate after the runs,
    // and says where the loss passes 10 %.
    void deadTimeCorrection()
    {
        Counter counter({"--fixed-count", "12000"});
        Measure m(1000);
        QCOMPARE(m.run({"--port", counter.link, "--minutes", "1", "--dead-time", "0.0006", "--label", "hot"}, 30000), 0);
        QVERIFY2(m.out.contains("run 1 \"hot\": 12000.00 ipm measured, 13636.36 ipm corrected for τ = 600 µs "
                              "(loss 12.0 %): above 10 %, the correction is unreliable\n"),
                 m.out.constData());
    }

    // A sample thousands of times above its background: the exact binomial
    // test's p lies below the smallest double and is said to, not shown as 0.
    void detectionFarAboveBackground()
    {
        Counter counter({"--rate", "120000", "--background", "60", "--rate-for", "none=0"}, true);
        Measure m(1000);
        Terminal terminal(m, counter);
        QVERIFY(m.start({"--port", counter.link, "--minutes", "1", "--background-minutes", "1", "--label", "hot"}));
        terminal.started();
        QVERIFY(terminal.answer("Remove the sample from the counter, then press Enter", "none"));
        QVERIFY(terminal.answer("Put \"hot\" in place", "hot"));
        QCOMPARE(m.finish(30000), 0);
        QVERIFY2(m.out.contains(": exact binomial test p < 1e-300, detected\n"), m.out.constData());
    }

    // The operator removes the sample for the background, then sets each
    // thickness when asked; the simulator rereads the setting at each start.
    void absorptionAtATerminal()
    {
        // 2000 pulses a second without absorber, μ = 0.2 per mm, 20 a second
        // of background; a minute of 2 s, two runs at each thickness, the
        // question only before the first.
        Counter counter({"--rate", "120000", "--background", "1200", "--law", "absorption:0.2", "--rate-for",
                         "none=0"},
                        true);
        Measure m(2000);
        Terminal terminal(m, counter);
        QVERIFY(m.start({"--port", counter.link, "--minutes", "1", "--background-minutes", "1", "--vary",
                         "thickness/mm=0,4,8", "--runs-each", "2", "--fit", "absorption", "--label", "Sr-90",
                         "--json"}));
        terminal.started();
        const auto answer = [&](const char *question, const QByteArray &setting) {
            return terminal.answer(question, setting);
        };
        QVERIFY(answer("Remove the sample from the counter, then press Enter", "none"));
        QVERIFY(answer("Put \"Sr-90\" in place, set thickness to 0 mm, then press Enter.", "0"));
        QVERIFY(answer("Set thickness to 4 mm, then press Enter.", "4"));
        QVERIFY(answer("Set thickness to 8 mm, then press Enter.", "8"));
        // 6: the χ² test of a pair of runs at one thickness may fail by chance.
        const int code = m.finish(60000);
        QVERIFY2(code == 0 || code == 6, QByteArray::number(code).constData());
        const QList<QJsonObject> objects = m.json();
        const QJsonObject &fit = objects.last();
        QCOMPARE(fit.value("model").toString(), QString("absorption"));
        QCOMPARE(fit.value("runs").toArray().size(), 7);
        QCOMPARE(fit.value("quantity").toString(), QString("thickness/mm"));
        QVERIFY(near(fit, "mu", "mu_sigma", 0.2));
        QVERIFY(near(fit, "B", "B_sigma", 1200 * 2.0 / 60));
        QCOMPARE(fit.value("ndf").toInt(), 4); // six runs and the background, three parameters
    }
};

QTEST_GUILESS_MAIN(ExperimentLiveTest)
#include "tst_experiment_live.moc"
