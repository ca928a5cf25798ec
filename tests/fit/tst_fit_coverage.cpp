// Whether the fitted σ mean what they say: over many seeded decay runs and
// absorption series, the truth lies within 1σ of the estimate in about 68 %
// and within 2σ in about 95 % of them, and the pulls (estimate − truth)/σ
// have mean near 0 and spread near 1. The counts are drawn in the record's
// own form, the cumulative count at each poll since the run's start, and
// turned into interval counts as geiger-measure reads them back.
#include "fit/Fit.h"
#include "fit/Models.h"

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
        Coverage coverage;
        for (int run = 0; run < Runs; ++run) {
            // The pulses of each interval, summed up as the counter's count line.
            std::vector<long long> cumulative{0};
            for (int i = 0; i < 80; ++i) {
                const double t0 = i * poll, t1 = t0 + poll;
                const double mu = a * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda + b * poll;
                cumulative.push_back(cumulative.back() + std::poisson_distribution<long long>(mu)(random));
            }
            std::vector<Observation> intervals;
            for (size_t i = 1; i < cumulative.size(); ++i)
                intervals.push_back({double(cumulative[i] - cumulative[i - 1]), (i - 1) * poll, i * poll, 0, false});
            const Observation background{double(std::poisson_distribution<long long>(b * 10)(random)), 0, 10, 0, true};
            std::string why;
            const auto result = fit::fitPoisson(fit::decayProblem(intervals, background), &why);
            QVERIFY2(result, why.c_str());
            const auto h = fit::halving(result->value[1], result->sigma[1]);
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
        Coverage coverage;
        for (int run = 0; run < Runs; ++run) {
            std::vector<Observation> runs;
            for (int i = 0; i <= 10; ++i) {
                const double expected = (r0 * std::exp(-mu * i) + b) * 2;
                runs.push_back({double(std::poisson_distribution<long long>(expected)(random)), 0, 2, double(i), false});
            }
            const Observation background{double(std::poisson_distribution<long long>(b * 10)(random)), 0, 10, 0, true};
            std::string why;
            const auto result = fit::fitPoisson(fit::absorptionProblem(runs, background), &why);
            QVERIFY2(result, why.c_str());
            coverage.add((result->value[1] - mu) / result->sigma[1]);
        }
        coverage.check("absorption, μ");
    }
};

QTEST_APPLESS_MAIN(FitCoverageTest)
#include "tst_fit_coverage.moc"
