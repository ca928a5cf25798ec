// How often a healthy counter fails the dispersion test and how often a sample
// that holds nothing is "detected", worked out exactly: by summing the
// probability of every outcome the decision rejects, not by simulation. Both
// must stay at the stated α = 5 % for every rate and number of runs. The slow
// test: a minute or so.
#include "statistics/Detection.h"
#include "statistics/Dispersion.h"

#include <QTest>

#include <cmath>
#include <map>

namespace {

constexpr double Alpha = 0.05;

double poissonPmf(std::int64_t n, double mean)
{
    return std::exp(double(n) * std::log(mean) - mean - std::lgamma(double(n) + 1));
}

// The totals whose Poisson probability at this mean is worth summing, and
// what the others leave out.
struct Range {
    std::int64_t from = 0;
    std::int64_t to = 0;
    double leftOut = 0;
};

Range poissonRange(double mean)
{
    Range r;
    r.from = std::int64_t(std::max(0.0, mean - 7 * std::sqrt(mean) - 5));
    r.to = std::int64_t(mean + 7 * std::sqrt(mean) + 10);
    double in = 0;
    for (std::int64_t n = r.from; n <= r.to; ++n)
        in += poissonPmf(n, mean);
    r.leftOut = std::max(0.0, 1 - in);
    return r;
}

// P(fail | N) for k runs of equal time: X²'s exact distribution given N,
// summed where the rule fails. Cached: it does not depend on the rate.
double failGivenTotal(std::int64_t total, int runs)
{
    static std::map<std::pair<std::int64_t, int>, double> cache;
    const auto key = std::make_pair(total, runs);
    if (const auto it = cache.find(key); it != cache.end())
        return it->second;
    const std::vector<double> times(std::size_t(runs), 1.0);
    const DispersionRule rule(total, times);
    // Where the rule works it out, its own; else worked out here.
    const auto exact = rule.exact() ? rule.exact()
                                    : ConditionalDispersion::exact(total, times, ConditionalDispersion::Effort::Unbounded);
    double fail = 0;
    if (total > 0) // no pulse: no test, no failure
        for (const auto &[x, p] : exact->values())
            if (!rule.passes(x))
                fail += p;
    cache.emplace(key, fail);
    return fail;
}

} // namespace

class FalseAlarmsTest : public QObject {
    Q_OBJECT

private slots:
    // The false failures of the dispersion test over the runs' mean count and
    // the number of runs (equal times), as Σ_N Poisson(N; k·μ)·P(fail | N);
    // what lies outside the summed totals counts as failed. Every total's own
    // P(fail | N) is held too: the test is exact given the total.
    void dispersionFalseFailures()
    {
        struct Row {
            int runs;
            std::vector<double> means;
        };
        // Coarser for many runs: the exact distribution of 10 runs of 100
        // pulses each would take minutes to sum (5 runs of 50 take 20 s).
        const std::vector<double> all{0.5, 1, 2, 3, 5, 10, 20, 50, 100};
        const std::vector<Row> grid{{2, all},
                                    {3, all},
                                    {4, {0.5, 1, 2, 3, 5, 10, 20, 50}},
                                    {5, {0.5, 1, 2, 3, 5, 10, 20}},
                                    {7, {0.5, 1, 2, 3, 5, 10, 20}},
                                    {10, {0.5, 1, 2, 3, 5, 10, 20}}};
        double worst = 0;
        for (const Row &row : grid) {
            QString line = QStringLiteral("runs %1:").arg(row.runs, 2);
            for (const double mean : row.means) {
                const Range r = poissonRange(mean * row.runs);
                double fail = r.leftOut;
                for (std::int64_t n = r.from; n <= r.to; ++n) {
                    const double given = failGivenTotal(n, row.runs);
                    QVERIFY2(given <= Alpha + 1e-12, qPrintable(QStringLiteral("N = %1 over %2 runs: %3")
                                                                   .arg(n).arg(row.runs).arg(given)));
                    fail += poissonPmf(n, mean * row.runs) * given;
                }
                line += QStringLiteral("  %1: %2 %").arg(mean).arg(100 * fail, 0, 'f', 2);
                worst = std::max(worst, fail);
                QVERIFY2(fail <= Alpha, qPrintable(line));
            }
            qInfo("%s", qPrintable(line));
        }
        qInfo("worst %.3f %%", 100 * worst);
    }

    // Where the χ² approximation takes over (above N²·k = 10⁶), its false
    // failures given the total, at totals from the switch to three times it.
    void chiSquareBeyondTheSwitch_data()
    {
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("step");
        QTest::newRow("3 runs") << 3 << 578 << 97;
        QTest::newRow("5 runs") << 5 << 448 << 71;
        QTest::newRow("10 runs") << 10 << 317 << 53;
    }
    void chiSquareBeyondTheSwitch()
    {
        QFETCH(int, runs);
        QFETCH(int, from);
        QFETCH(int, step);
        for (int n = from; n <= 3 * from; n += step) {
            QCOMPARE(DispersionRule(n, std::vector<double>(std::size_t(runs), 1.0)).test(), DispersionTest::ChiSquare);
            const double given = failGivenTotal(n, runs);
            QVERIFY2(given <= Alpha, qPrintable(QStringLiteral("N = %1: %2").arg(n).arg(given)));
        }
    }

    // The false detections over the background's mean count in the gross
    // counting time and the ratio of the times, with no source: Σ over both
    // Poisson counts of their probability where the rule detects.
    void falseDetections()
    {
        double worst = 0;
        for (const double ratio : {0.5, 1.0, 2.0, 5.0, 10.0}) { // t_b / t_g, t_g = 1 min
            QString line = QStringLiteral("t_b/t_g %1:").arg(ratio, 4);
            for (const double mean : {0.1, 0.5, 1.0, 2.0, 3.0, 5.0, 10.0, 20.0, 50.0, 100.0}) {
                const Range gross = poissonRange(mean);
                const Range background = poissonRange(mean * ratio);
                double detected = gross.leftOut + background.leftOut;
                for (std::int64_t b = background.from; b <= background.to; ++b) {
                    const double pb = poissonPmf(b, mean * ratio);
                    for (std::int64_t g = gross.from; g <= gross.to; ++g)
                        if (detectsAboveBackground(g, 1.0, b, ratio))
                            detected += pb * poissonPmf(g, mean);
                }
                line += QStringLiteral("  %1: %2 %").arg(mean).arg(100 * detected, 0, 'f', 2);
                worst = std::max(worst, detected);
                QVERIFY2(detected <= Alpha, qPrintable(line));
            }
            qInfo("%s", qPrintable(line));
        }
        qInfo("worst %.3f %%", 100 * worst);
    }
};

QTEST_GUILESS_MAIN(FalseAlarmsTest)
#include "tst_false_alarms.moc"
