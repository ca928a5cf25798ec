// geiger-measure's fits of recorded runs (--fit MODEL --from RECORD[:RUNS]):
// seeded counts written in the record's own form (messungen.csv and the count
// lines in messungen-polls.csv), fitted by the built program, whose results
// must find the truth the counts were drawn from; and bad input refused with
// a message and exit code 2.
#include "record/Csv.h"
#include "record/Record.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>
#include <sys/stat.h>
#include <random>

namespace {

QString measurePath;

// A record written row by row as the session writes it, with the quantity
// varied between runs in the record's two columns for it.
class Recorder {
public:
    explicit Recorder(const QString &directory)
        : runs_(directory + QStringLiteral("/messungen.csv")), polls_(directory + QStringLiteral("/messungen-polls.csv"))
    {
        runs_.open(QIODevice::WriteOnly);
        polls_.open(QIODevice::WriteOnly);
        runs_.write(csvRow(MeasurementRecord::RunHeader.split(',')));
        polls_.write(csvRow(MeasurementRecord::PollHeader.split(',')));
    }
    // A run with its count lines every `poll` seconds, the count since the
    // start; the result is the last.
    qint64 run(const QByteArray &label, double seconds, const std::vector<qint64> &cumulative, double poll,
               const QByteArray &quantity = {}, std::optional<double> value = {})
    {
        ++last_;
        // The counter answers the start with its count, 0, a moment after it.
        if (cumulative.size() > 1)
            polls_.write(csvRow({QByteArray::number(last_), "0.002", "0"}));
        for (size_t i = 0; i + 1 < cumulative.size(); ++i)
            polls_.write(csvRow({QByteArray::number(last_), QByteArray::number((i + 1) * poll, 'f', 3),
                                 QByteArray::number(cumulative[i])}));
        const QByteArray count = QByteArray::number(cumulative.back());
        runs_.write(csvRow({QByteArray::number(last_), label, "2026-12-16T10:00:00+00:00", "2026-12-16T10:20:00+00:00",
                            "ttyUSB0", "Orvelt GZ-1", QByteArray::number(int(std::ceil(seconds / 60))),
                            QByteArray::number(seconds, 'f', 3), "ended", "0", count, count, "", "", "", "", "", "",
                            // role, net, its σ, L_C, L_D, decision, method, background run, stop
                            "", "", "", "", "", "", "", "", "",
                            quantity, value ? QByteArray::number(*value) : QByteArray()}));
        runs_.flush();
        polls_.flush();
        return last_;
    }

private:
    QFile runs_;
    QFile polls_;
    qint64 last_ = 0;
};

std::mt19937_64 random(20261216);

qint64 draw(double mu)
{
    return std::poisson_distribution<qint64>(mu)(random);
}

// A decaying source: 2000 ipm at the start, half-life 2.552 min, 30 ipm
// background, counted in 15 s intervals over 20 min.
std::vector<qint64> decayCounts()
{
    const double a = 2000, lambda = std::log(2.0) / 2.552, b = 30, poll = 0.25;
    std::vector<qint64> cumulative;
    qint64 sum = 0;
    for (int i = 0; i < 80; ++i) {
        const double t0 = i * poll, t1 = t0 + poll;
        sum += draw(a * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda + b * poll);
        cumulative.push_back(sum);
    }
    return cumulative;
}

struct Measure {
    QByteArray out, err;
    int code = -1;
    int run(const QStringList &arguments, const QString &directory)
    {
        QProcess process;
        process.setWorkingDirectory(directory);
        process.start(measurePath, arguments);
        if (!process.waitForFinished(60000))
            return -1;
        out = process.readAllStandardOutput();
        err = process.readAllStandardError();
        code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return code;
    }
    QJsonObject json() const { return QJsonDocument::fromJson(out.split('\n').first()).object(); }
};

// Whether a fitted figure lies within k of its σ of the truth.
bool near(const QJsonObject &o, const char *key, const char *sigmaKey, double truth, double k = 3)
{
    const double value = o.value(QLatin1String(key)).toDouble(), sigma = o.value(QLatin1String(sigmaKey)).toDouble();
    if (!(sigma > 0) || std::abs(value - truth) > k * sigma) {
        qWarning("%s = %g ± %g, the truth %g", key, value, sigma, truth);
        return false;
    }
    return true;
}

} // namespace

class ExperimentTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString record;

private slots:
    void initTestCase()
    {
        measurePath = qEnvironmentVariable("GEIGER_MEASURE");
        QVERIFY(QFile::exists(measurePath));
        record = dir.filePath(QStringLiteral("messungen.csv"));
        Recorder r(dir.path());
        // 1: background, 10 min; 2: the decay; 3 … 13: absorption 0 … 10 mm,
        // 2 min each; 14 … 19: inverse square 2 … 12 cm, 2 min each; 20 … 22:
        // the two sources; 23: a run without polls; 24: 40 s of 5-s polls; 25: 12 s.
        r.run("background", 600, {draw(300)}, 600);
        r.run("Ba-137m <&> \"eluate\" 5%2", 1200, decayCounts(), 15);
        for (int mm = 0; mm <= 10; ++mm)
            r.run("Sr-90", 120, {draw((1000 * std::exp(-0.2 * mm) + 30) * 2)}, 120, "thickness/mm", mm);
        for (int cm = 2; cm <= 12; cm += 2)
            r.run("Co-60", 120, {draw((50000 / std::pow(cm + 1.5, 2) + 30) * 2)}, 120, "distance/cm", cm);
        // True rates 400 and 350 per second, 0.5 background, τ = 200 µs, 10 min each.
        const double tau = 200e-6;
        for (const double n : {400.5, 750.5, 350.5})
            r.run(n == 750.5 ? "A+B" : n == 400.5 ? "A" : "B", 600, {draw(n / (1 + n * tau) * 600)}, 600);
        r.run("sample", 300, {draw(150)}, 300);
        std::vector<qint64> few;
        for (int i = 1; i <= 8; ++i)
            few.push_back(i * 10);
        r.run("sample", 40, few, 5);
        r.run("sample", 12, {10, 20, 30}, 5);
    }

    void decay()
    {
        Measure m;
        QCOMPARE(m.run({"--fit", "decay", "--from", record + ":1,2", "--json"}, dir.path()), 0);
        const QJsonObject o = m.json();
        QCOMPARE(o.value("type").toString(), QString("fit"));
        QCOMPARE(o.value("method").toString(), QString("poisson-ml"));
        QVERIFY(near(o, "half_life_min", "half_life_sigma_min", 2.552));
        QVERIFY(near(o, "A", "A_sigma", 2000));
        QVERIFY(near(o, "B", "B_sigma", 30));
        // 80 intervals and the background: the start's answer bounds no interval.
        QCOMPARE(o.value("ndf").toInt(), 81 - 3);
        QVERIFY(o.value("p_value").toDouble() > 0.001);
        // The same data give the same bytes.
        Measure again;
        QCOMPARE(again.run({"--fit", "decay", "--from", record + ":1,2", "--json"}, dir.path()), 0);
        QCOMPARE(again.out, m.out);
        // The table: each figure as value ± σ, σ to two digits.
        Measure table;
        QCOMPARE(table.run({"--fit", "decay", "--from", record + ":1-2"}, dir.path()), 0);
        QVERIFY2(QRegularExpression("half-life +\\d\\.\\d{3} ± 0\\.0\\d\\d min").match(table.out).hasMatch(),
                 table.out.constData());
        QVERIFY(table.out.contains("χ²_λ/ndf"));
        // The label as it is, whatever it holds.
        QVERIFY(table.out.startsWith("fit decay: run 2 \"Ba-137m <&> \"eluate\" 5%2\", 80 intervals\n"));
    }

    void overQuantity_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QList<double>>("truths");
        QTest::newRow("absorption") << QStringList{"--fit", "absorption", "--from", record + ":1,3-13"}
                                    << QStringList{"mu", "R0", "B"} << QList<double>{0.2, 1000, 30};
        QTest::newRow("inverse square") << QStringList{"--fit", "inverse-square", "--from", record + ":1,14-19"}
                                        << QStringList{"A", "x0", "B"} << QList<double>{50000, 1.5, 30};
        QTest::newRow("inverse square, free exponent")
            << QStringList{"--fit", "inverse-square", "--free-exponent", "--from", record + ":1,14-19"}
            << QStringList{"n", "x0"} << QList<double>{2, 1.5};
    }

    void overQuantity()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, keys);
        QFETCH(QList<double>, truths);
        Measure m;
        QCOMPARE(m.run(arguments + QStringList{"--json"}, dir.path()), 0);
        const QJsonObject o = m.json();
        for (qsizetype i = 0; i < keys.size(); ++i)
            QVERIFY(near(o, keys[i].toLatin1(), (keys[i] + "_sigma").toLatin1(), truths[i]));
        if (o.value("model").toString() == "absorption")
            QVERIFY(near(o, "half_value_layer", "half_value_layer_sigma", std::log(2.0) / 0.2));
    }

    void deadTime()
    {
        Measure m;
        QCOMPARE(m.run({"--fit", "dead-time", "--from", record + ":20-22", "--background-from", record + ":1",
                        "--json"},
                       dir.path()),
                 0);
        const QJsonObject o = m.json();
        QCOMPARE(o.value("method").toString(), QString("two-source-exact"));
        QVERIFY(near(o, "dead_time_us", "dead_time_sigma_us", 200));
    }

    void poisson()
    {
        Measure m;
        QCOMPARE(m.run({"--fit", "poisson", "--from", record + ":2", "--json"}, dir.path()), 0);
        // A decaying source is no steady Poisson process: both tests say so.
        const QJsonObject o = m.json();
        QVERIFY(o.value("p_value").toDouble() < 1e-6);
        QCOMPARE(o.value("dispersion_passes").toBool(), false);
        QCOMPARE(o.value("intervals").toInt(), 79); // the tail after the last poll is no whole interval
    }

    // Every run's rate corrected, n = m/(1 − mτ); both sources together lose
    // 13 % of their pulses at 200 µs, which is said.
    void deadTimeCorrection()
    {
        Measure m;
        QCOMPARE(m.run({"--fit", "dead-time", "--from", record + ":1,20-22", "--dead-time", "0.0002"}, dir.path()), 0);
        const QStringList lines = QString::fromUtf8(m.out).split(u'\n');
        const auto line = [&](const QString &start) {
            for (const QString &l : lines)
                if (l.trimmed().startsWith(start))
                    return l;
            return QString();
        };
        QVERIFY2(line("run 20 \"A\":").contains(QRegularExpression("ipm corrected for τ = 200 µs \\(loss 7\\.\\d %\\)$")),
                 m.out.constData());
        QVERIFY2(line("run 21 \"A+B\":").contains(QRegularExpression("\\(loss 13\\.\\d %\\): above 10 %")),
                 m.out.constData());
    }

    // The picture: well-formed SVG whatever the labels hold, with the data,
    // the curve, the pulls, the result and the method in words.
    void plot_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("decay") << QStringList{"--fit", "decay", "--from", record + ":1,2"}
                               << QStringList{"run 2 \"Ba-137m <&> \"eluate\" 5%2\", 80 intervals", "time since the run's start, min",
                                              "pull", "Baker–Cousins", "half-life = 2."};
        QTest::newRow("absorption") << QStringList{"--fit", "absorption", "--from", record + ":1,3-13"}
                                    << QStringList{"thickness, mm", "rate, pulses per minute", "half-value layer = "};
        QTest::newRow("poisson") << QStringList{"--fit", "poisson", "--from", record + ":2"}
                                 << QStringList{"pulses in an interval", "Gaussian, variance = mean", "Garwood 68 %"};
    }

    void plot()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, texts);
        const QString svg = dir.filePath(QStringLiteral("fit.svg"));
        QFile::remove(svg);
        Measure m;
        QCOMPARE(m.run(arguments + QStringList{"--plot", svg}, dir.path()), 0);
        QFile file(svg);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&file);
        QString shown;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::Characters)
                shown += xml.text();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        for (const QString &text : texts)
            QVERIFY2(shown.contains(text), qPrintable(text));
        // A picture that cannot be written: exit 1, the fit still shown.
        Measure unwritable;
        QCOMPARE(unwritable.run(arguments + QStringList{"--plot", dir.filePath("no/such/dir.svg")}, dir.path()), 1);
        QVERIFY(unwritable.err.contains("cannot write the plot"));
        QVERIFY(unwritable.out.startsWith("fit "));
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such run") << QStringList{"--fit", "decay", "--from", record + ":2,99"}
                                     << record + " has no run 99";
        QTest::newRow("run list") << QStringList{"--fit", "decay", "--from", record + ":3-x"} << "is no list of runs";
        QTest::newRow("no such model") << QStringList{"--fit", "exponential", "--from", record}
                                       << "\"exponential\" is no model";
        QTest::newRow("too few intervals") << QStringList{"--fit", "decay", "--from", record + ":23"}
                                           << "run 23 \"sample\" has no count lines of its intervals";
        QTest::newRow("too few intervals for a decay") << QStringList{"--fit", "decay", "--from", record + ":25"}
                                                      << "decay needs at least 4 intervals of a run; run 25 \"sample\" has 3";
        QTest::newRow("too few for the test") << QStringList{"--fit", "poisson", "--from", record + ":24"}
                                              << "too few intervals";
        QTest::newRow("too few runs") << QStringList{"--fit", "absorption", "--from", record + ":1,3-4"}
                                      << "absorption needs runs at 3 values of the varied quantity at least";
        QTest::newRow("runs without a value") << QStringList{"--fit", "absorption", "--from", record + ":1,20-22"}
                                              << "run 20 \"A\" has no value of a varied quantity";
        QTest::newRow("dead time without background")
            << QStringList{"--fit", "dead-time", "--from", record + ":20-22"} << "and no background";
        QTest::newRow("dead time, wrong order") << QStringList{"--fit", "dead-time", "--from", record + ":1,21,20,22"}
                                                << "give no dead time";
        QTest::newRow("value list") << QStringList{"--port", "ttyUSB0", "--minutes", "1", "--vary",
                                                   "thickness/mm=0,1,two"}
                                    << "\"two\" in \"thickness/mm=0,1,two\" is not a number";
        QTest::newRow("absorption without a varied quantity")
            << QStringList{"--port", "ttyUSB0", "--minutes", "1", "--fit", "absorption"} << "give --vary NAME=V1,V2,...";
        QTest::newRow("dead time with two runs")
            << QStringList{"--port", "ttyUSB0", "--minutes", "1", "--runs", "2", "--background-minutes", "1", "--fit",
                           "dead-time"}
            << "--fit dead-time needs three runs";
        QTest::newRow("--runs with --vary") << QStringList{"--port", "ttyUSB0", "--minutes", "1", "--runs", "3",
                                                           "--vary", "distance/cm=5,10"}
                                            << "--runs and --vary";
        QTest::newRow("--runs-each without --vary")
            << QStringList{"--port", "ttyUSB0", "--minutes", "1", "--runs-each", "3"} << "--vary, which is not given";
        QTest::newRow("--intervals 0") << QStringList{"--port", "ttyUSB0", "--minutes", "1", "--intervals", "0"}
                                       << "not a whole number of seconds from 1 to 300";
        QTest::newRow("from with a port") << QStringList{"--fit", "decay", "--from", record, "--port", "ttyUSB0"}
                                          << "--port is for a session";
        QTest::newRow("no record") << QStringList{"--fit", "decay", "--from", dir.filePath("none.csv")}
                                   << "none.csv";
        // A FIFO of a record's name is read from by no one: refused, not waited on.
        const QString fifo = dir.filePath(QStringLiteral("fifo.csv"));
        QFile::remove(fifo);
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QTest::newRow("a FIFO") << QStringList{"--fit", "decay", "--from", fifo} << "is no regular file";
    }

    void badInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        Measure m;
        QCOMPARE(m.run(arguments, dir.path()), 2);
        QVERIFY2(QString::fromUtf8(m.err).contains(message), m.err.constData());
        QVERIFY(m.out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(ExperimentTest)
#include "tst_experiment.moc"
