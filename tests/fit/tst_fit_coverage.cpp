// Whether the fitted σ mean what they say: over many seeded decay runs and
// absorption series, the truth lies within 1σ of the estimate in about 68 %
// and within 2σ in about 95 % of them, and the pulls (estimate − truth)/σ
// have mean near 0 and spread near 1. The counts are drawn in the record's
// own form, written to a record (messungen.csv with the cumulative count at
// each poll in messungen-polls.csv), read back and fitted as geiger-measure
// --fit --from does.
#include "fit/Fit.h"
#include "experiment/Experiment.h"
#include "record/RecordedRuns.h"
#include "record/Csv.h"
#include "record/Record.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <random>

using fit::Observation;

namespace {

struct Coverage {
    int runs = 0, within1 = 0, within2 = 0;
    double sum = 0, squares = 0;
    void add(double pull)
    {
        ++runs;
        within1 += std::abs(pull) < 1;
        within2 += std::abs(pull) < 2;
        sum += pull;
        squares += pull * pull;
    }
    double mean() const { return sum / runs; }
    double spread() const { return std::sqrt(squares / runs - mean() * mean()); }
    void check(const char *what) const
    {
        std::printf("%s: %d runs, within 1σ %.1f %%, within 2σ %.1f %%, pulls mean %+.3f spread %.3f\n", what, runs,
                    100.0 * within1 / runs, 100.0 * within2 / runs, mean(), spread());
        // Binomial scatter of the fractions over 500 runs: σ ≈ 2.1 % and 0.9 %;
        // the bounds are about 3σ.
        QVERIFY(std::abs(double(within1) / runs - 0.683) < 0.065);
        QVERIFY(std::abs(double(within2) / runs - 0.954) < 0.03);
        QVERIFY(std::abs(mean()) < 0.15);
        QVERIFY(std::abs(spread() - 1) < 0.1);
    }
};

constexpr int Runs = 500;

// A record written as the session writes it.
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
    QString path() const { return runs_.fileName(); }
    // A run with the count lines at the given seconds (the first the
    // counter's answer to the start) and its result.
    void run(const QByteArray &label, double seconds, const std::vector<std::pair<double, long long>> &polls,
             long long result, const QByteArray &quantity = {}, std::optional<double> value = {})
    {
        ++last_;
        for (const auto &[at, count] : polls)
            polls_.write(csvRow({QByteArray::number(last_), QByteArray::number(at, 'f', 3), QByteArray::number(count)}));
        const QByteArray count = QByteArray::number(result);
        runs_.write(csvRow({QByteArray::number(last_), label, "2026-12-16T10:00:00+00:00", "2026-12-16T10:20:00+00:00",
                            "ttyUSB0", "Orvelt GZ-1", QByteArray::number(int(std::ceil(seconds / 60))),
                            QByteArray::number(seconds, 'f', 3), "ended", "0", count, count, "", "", "", "", "", "",
                            // role, net, its σ, L_C, L_D, decision, method, background run, stop
                            "", "", "", "", "", "", "", "", "",
                            quantity, value ? QByteArray::number(*value) : QByteArray()}));
    }
    void close()
    {
        runs_.close();
        polls_.close();
    }

private:
    QFile runs_;
    QFile polls_;
    qint64 last_ = 0;
};

// The record's runs read back, or the test fails.
QList<ExperimentRun> readBack(const QString &path)
{
    QString error;
    const auto runs = readRecordedRuns(path, {}, error);
    if (!runs)
        qFatal("%s", qPrintable(error));
    return *runs;
}

std::optional<FitReport> fitted(const QString &model, const QList<ExperimentRun> &runs)
{
    ExperimentOptions options;
    options.fitModel = model;
    QString error;
    const auto reports = fitExperiment(options, runs, std::nullopt, error);
    if (!reports || reports->size() != 1) {
        qWarning("%s", qPrintable(error));
        return std::nullopt;
    }
    return reports->first();
}

} // namespace

class FitCoverageTest : public QObject {
    Q_OBJECT

private slots:
    // 2000 ipm at the start, half-life 2.552 min, 30 ipm background; polls
    // every 15 s over 20 min, a background run of 10 min.
    void decayHalfLife()
    {
        const double a = 2000, halfLife = 2.552, b = 30, poll = 0.25;
        const double lambda = std::log(2.0) / halfLife;
        std::mt19937_64 random(20261216);
        QTemporaryDir dir;
        Recorder record(dir.path());
        for (int run = 0; run < Runs; ++run) {
            record.run("background", 600, {}, std::poisson_distribution<long long>(b * 10)(random));
            // The pulses of each interval, summed up as the counter's count line.
            std::vector<std::pair<double, long long>> polls{{0.002, 0}};
            long long count = 0;
            for (int i = 0; i < 80; ++i) {
                const double t0 = i * poll, t1 = t0 + poll;
                const double mu = a * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda + b * poll;
                count += std::poisson_distribution<long long>(mu)(random);
                if (i < 79) // the last is the result, the answer to the stop
                    polls.emplace_back(t1 * 60, count);
            }
            record.run("Ba-137m", 1200, polls, count);
        }
        record.close();
        const QList<ExperimentRun> runs = readBack(record.path());
        QCOMPARE(runs.size(), 2 * Runs);
        Coverage coverage;
        for (qsizetype i = 0; i < runs.size(); i += 2) {
            const auto report = fitted(QStringLiteral("decay"), {runs[i], runs[i + 1]});
            QVERIFY(report);
            QCOMPARE(report->ndf, 81 - 3);
            const FitFigure &h = report->derived.first();
            coverage.add((h.value - halfLife) / h.sigma);
        }
        coverage.check("decay, half-life");
    }

    // 1000 ipm without absorber, μ = 0.2 per mm, 30 ipm background; 0 to
    // 10 mm in steps of 1 mm, 2 min each, a background run of 10 min.
    void absorptionCoefficient()
    {
        const double r0 = 1000, mu = 0.2, b = 30;
        std::mt19937_64 random(4711);
        QTemporaryDir dir;
        Recorder record(dir.path());
        for (int run = 0; run < Runs; ++run) {
            record.run("background", 600, {}, std::poisson_distribution<long long>(b * 10)(random));
            for (int i = 0; i <= 10; ++i)
                record.run("Sr-90", 120, {}, std::poisson_distribution<long long>((r0 * std::exp(-mu * i) + b) * 2)(random),
                           "thickness/mm", i);
        }
        record.close();
        const QList<ExperimentRun> runs = readBack(record.path());
        QCOMPARE(runs.size(), 12 * Runs);
        Coverage coverage;
        for (qsizetype i = 0; i < runs.size(); i += 12) {
            const auto report = fitted(QStringLiteral("absorption"), runs.mid(i, 12));
            QVERIFY(report);
            const FitFigure &m = report->parameters.at(1);
            QCOMPARE(m.key, QStringLiteral("mu"));
            coverage.add((m.value - mu) / m.sigma);
        }
        coverage.check("absorption, μ");
    }
};

QTEST_APPLESS_MAIN(FitCoverageTest)
#include "tst_fit_coverage.moc"
