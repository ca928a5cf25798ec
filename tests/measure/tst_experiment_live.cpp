// geiger-measure's experiments with the counter: the built command against
// the counter simulator's sources on a pseudo-terminal. A decaying source
// polled at --intervals, and an absorber set by the operator between runs
// (--vary), asked for on the terminal. The tests shorten the minute
// (GEIGER_MEASURE_MINUTE_MS) and the simulator's half-life with it; the polls
// keep their real period, and the record counts seconds of the shortened
// minute, so the fits see the truth scaled by the same factor.
#include "SimulatorProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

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

QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n'))
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    return objects;
}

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
    Terminal(QProcess &process, Counter &counter) : counter_(counter)
    {
        winsize size{24, 100, 0, 0};
        ::openpty(&master_, &slave_, nullptr, nullptr, &size);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        process.setChildProcessModifier([slave = slave_] {
            ::dup2(slave, STDIN_FILENO);
            ::dup2(slave, STDERR_FILENO);
        });
    }
    ~Terminal() { ::close(master_); }
    bool started(QProcess &process)
    {
        const bool started = process.waitForStarted(5000);
        ::close(slave_);
        return started && master_ >= 0;
    }
    // Waits for the question, then makes the setting and presses Enter.
    bool answer(const char *question, const QByteArray &setting)
    {
        const bool asked = QTest::qWaitFor(
            [&] {
                char buffer[4096];
                for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;)
                    shown_.append(buffer, n);
                return shown_.contains(question);
            },
            20000);
        if (asked) {
            counter_.set(setting);
            shown_.clear();
            [[maybe_unused]] const ssize_t n = ::write(master_, "\n", 1);
        }
        return asked;
    }

private:
    Counter &counter_;
    int master_ = -1, slave_ = -1;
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
        QTemporaryDir dir;
        QProcess m;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GEIGER_MEASURE_MINUTE_MS", "5000");
        m.setProcessEnvironment(env);
        m.setWorkingDirectory(dir.path());
        m.start(measurePath, {"--port", counter.link, "--minutes", "2", "--intervals", "1", "--fit", "decay",
                              "--json", "--yes"});
        QVERIFY(m.waitForFinished(60000));
        QCOMPARE(m.exitCode(), 0);
        const QList<QJsonObject> objects = jsonLines(m.readAllStandardOutput());
        QCOMPARE(objects.size(), 2); // the run, then its fit
        const QJsonObject &fit = objects.last();
        QCOMPARE(fit.value("model").toString(), QString("decay"));
        QVERIFY(near(fit, "half_life_min", "half_life_sigma_min", 0.48));
        QVERIFY(near(fit, "B", "B_sigma", 600 * 5.0 / 60));
        // About ten polls, each a second apart, in the record.
        QFile polls(dir.filePath("messungen-polls.csv"));
        QVERIFY(polls.open(QIODevice::ReadOnly));
        const int lines = int(polls.readAll().count('\n')) - 1;
        QVERIFY2(lines >= 8 && lines <= 10, QByteArray::number(lines).constData());
    }

    // Without a fit, --dead-time corrects each run's rate after the runs,
    // and says where the loss passes 10 %.
    void deadTimeCorrection()
    {
        Counter counter({"--fixed-count", "12000"});
        QTemporaryDir dir;
        QProcess m;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GEIGER_MEASURE_MINUTE_MS", "1000");
        m.setProcessEnvironment(env);
        m.setWorkingDirectory(dir.path());
        m.start(measurePath, {"--port", counter.link, "--minutes", "1", "--dead-time", "0.0006", "--label", "hot"});
        QVERIFY(m.waitForFinished(30000));
        QCOMPARE(m.exitCode(), 0);
        const QByteArray out = m.readAllStandardOutput();
        QVERIFY2(out.contains("run 1 \"hot\": 12000.00 ipm measured, 13636.36 ipm corrected for τ = 600 µs "
                              "(loss 12.0 %): above 10 %, the correction is unreliable\n"),
                 out.constData());
    }

    // A sample thousands of times above its background: the exact binomial
    // test's p lies below the smallest double and is said to, not shown as 0.
    void detectionFarAboveBackground()
    {
        Counter counter({"--rate", "120000", "--background", "60", "--rate-for", "none=0"}, true);
        QTemporaryDir dir;
        QProcess m;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GEIGER_MEASURE_MINUTE_MS", "1000");
        m.setProcessEnvironment(env);
        m.setWorkingDirectory(dir.path());
        Terminal terminal(m, counter);
        m.start(measurePath, {"--port", counter.link, "--minutes", "1", "--background-minutes", "1", "--label", "hot"});
        QVERIFY(terminal.started(m));
        QVERIFY(terminal.answer("Remove the sample from the counter, then press Enter", "none"));
        QVERIFY(terminal.answer("Put \"hot\" in place", "hot"));
        QVERIFY(m.waitForFinished(30000));
        QCOMPARE(m.exitCode(), 0);
        const QByteArray out = m.readAllStandardOutput();
        QVERIFY2(out.contains(": exact binomial test p < 1e-300, detected\n"), out.constData());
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
        QTemporaryDir dir;
        QProcess m;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("GEIGER_MEASURE_MINUTE_MS", "2000");
        m.setProcessEnvironment(env);
        m.setWorkingDirectory(dir.path());
        Terminal terminal(m, counter);
        m.start(measurePath, {"--port", counter.link, "--minutes", "1", "--background-minutes", "1", "--vary",
                              "thickness/mm=0,4,8", "--runs-each", "2", "--fit", "absorption", "--label", "Sr-90",
                              "--json"});
        QVERIFY(terminal.started(m));
        const auto answer = [&](const char *question, const QByteArray &setting) {
            return terminal.answer(question, setting);
        };
        QVERIFY(answer("Remove the sample from the counter, then press Enter", "none"));
        QVERIFY(answer("Put \"Sr-90\" in place, set thickness to 0 mm, then press Enter.", "0"));
        QVERIFY(answer("Set thickness to 4 mm, then press Enter.", "4"));
        QVERIFY(answer("Set thickness to 8 mm, then press Enter.", "8"));
        QVERIFY(m.waitForFinished(60000));
        // 6: the χ² test of a pair of runs at one thickness may fail by chance.
        QVERIFY2(m.exitCode() == 0 || m.exitCode() == 6, QByteArray::number(m.exitCode()).constData());
        const QList<QJsonObject> objects = jsonLines(m.readAllStandardOutput());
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
