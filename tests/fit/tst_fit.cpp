// The Poisson fit, its models, the two-source dead time and the Poisson
// goodness-of-fit test: known truths recovered from noise-free counts, seeded
// counts within their σ, answers worked by hand.
#include "fit/DeadTime.h"
#include "fit/Fit.h"
#include "fit/Models.h"
#include "fit/PoissonTest.h"

#include <QTest>

#include <cmath>
#include <random>

using fit::Observation;

namespace {

enum class Kind { Decay, Absorption, InverseSquare, InverseSquareFree };

// A series of the given kind with counts from the model at the truth: the
// exact expectation (noise-free) or Poisson draws from a seeded generator.
fit::Problem series(Kind kind, const std::vector<double> &truth, bool noisy, std::uint64_t seed = 1)
{
    std::mt19937_64 random(seed);
    auto draw = [&](double mu) {
        return noisy ? double(std::poisson_distribution<long long>(mu)(random)) : mu;
    };
    std::vector<Observation> data;
    const double background = truth.back();
    Observation bg{0, 0, 10, 0, true};
    bg.count = draw(background * 10);
    fit::Problem shape;
    if (kind == Kind::Decay) {
        for (int i = 0; i < 80; ++i)
            data.push_back({0, i * 0.25, (i + 1) * 0.25, 0, false});
        shape = fit::decayProblem(data, bg);
    } else {
        for (int i = 0; i <= 10; ++i)
            data.push_back({0, 0, 2, kind == Kind::Absorption ? i * 1.0 : 2.0 + i, false});
        shape = kind == Kind::Absorption ? fit::absorptionProblem(data, bg)
                                         : fit::inverseSquareProblem(data, bg, kind == Kind::InverseSquareFree);
    }
    for (Observation &o : data)
        o.count = draw(shape.expected(o, truth));
    return kind == Kind::Decay        ? fit::decayProblem(data, bg)
           : kind == Kind::Absorption ? fit::absorptionProblem(data, bg)
                                      : fit::inverseSquareProblem(data, bg, kind == Kind::InverseSquareFree);
}

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(std::vector<double>)

class FitTest : public QObject {
    Q_OBJECT

private slots:
    void recoversTruth_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<std::vector<double>>("truth");
        // 2000 ipm, half-life 2.552 min, 30 ipm background.
        QTest::newRow("decay") << Kind::Decay << std::vector<double>{2000, std::log(2.0) / 2.552, 30};
        QTest::newRow("absorption") << Kind::Absorption << std::vector<double>{1000, 0.2, 30};
        QTest::newRow("inverse square") << Kind::InverseSquare << std::vector<double>{50000, 1.5, 30};
        QTest::newRow("inverse square, free exponent")
            << Kind::InverseSquareFree << std::vector<double>{50000, 1.5, 2.0, 30};
    }

    // Noise-free counts: the likelihood's optimum is the truth itself, χ²_λ
    // is 0, and the start from the closed form is good enough to get there.
    void recoversTruth()
    {
        QFETCH(Kind, kind);
        QFETCH(std::vector<double>, truth);
        std::string why;
        const auto result = fit::fitPoisson(series(kind, truth, false), &why);
        QVERIFY2(result, why.c_str());
        for (size_t j = 0; j < truth.size(); ++j)
            QVERIFY2(std::abs(result->value[j] - truth[j]) < 1e-6 * std::abs(truth[j]) + 1e-3 * result->sigma[j],
                     result->names[j].c_str());
        QVERIFY(result->chi2 < 1e-8);
        QCOMPARE(result->ndf, int(series(kind, truth, false).data.size() - truth.size()));
        QCOMPARE(result->pValue, 1.0);
    }

    void seededCountsWithinTheirSigma_data() { recoversTruth_data(); }

    // Poisson counts: every parameter within 3σ of the truth, and the fit as
    // good as a fit should be (p not tiny), for a few seeds each.
    void seededCountsWithinTheirSigma()
    {
        QFETCH(Kind, kind);
        QFETCH(std::vector<double>, truth);
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            std::string why;
            const auto result = fit::fitPoisson(series(kind, truth, true, seed), &why);
            QVERIFY2(result, why.c_str());
            for (size_t j = 0; j < truth.size(); ++j)
                QVERIFY2(std::abs(result->value[j] - truth[j]) < 3 * result->sigma[j], result->names[j].c_str());
            QVERIFY(result->pValue > 1e-3);
        }
    }

    // A constant rate: the estimate is ΣN/Σt with σ = √ΣN/Σt exactly, and the
    // σ stays that even when the counts scatter far more than Poisson's (no
    // rescaling by χ²/ndf); the χ²_λ is the sum of the terms by hand.
    void constantRateHasTheExactSigma()
    {
        fit::Problem problem;
        problem.names = {"R"};
        problem.start = {1};
        problem.expected = [](const Observation &o, const std::vector<double> &p) { return p[0] * o.minutes(); };
        problem.data = {{100, 0, 1, 0, false}, {400, 1, 3, 0, false}, {10, 3, 4, 0, false}, {0, 4, 5, 0, false}};
        std::string why;
        const auto result = fit::fitPoisson(problem, &why);
        QVERIFY2(result, why.c_str());
        QVERIFY(std::abs(result->value[0] - 102) < 1e-9 * 102);
        QVERIFY(std::abs(result->sigma[0] - std::sqrt(510.0) / 5) < 1e-6 * result->sigma[0]);
        const double r = 102;
        const double chi2 = 2 * (r - 100 + 100 * std::log(100 / r)) + 2 * (2 * r - 400 + 400 * std::log(400 / (2 * r)))
                            + 2 * (r - 10 + 10 * std::log(10 / r)) + 2 * r;
        QVERIFY(std::abs(result->chi2 - chi2) < 1e-9 * chi2);
        QCOMPARE(result->ndf, 3);
        QVERIFY(result->pValue < 1e-30);
    }

    void tooFewObservations()
    {
        std::vector<Observation> two{{100, 0, 1, 0, false}, {80, 1, 2, 0, false}};
        std::string why;
        QVERIFY(!fit::fitPoisson(fit::decayProblem(two, std::nullopt), &why));
        QCOMPARE(why, std::string("needs more observations (2) than parameters (3)"));
    }

    // The exact two-source solution recovers the dead time from rates that a
    // non-paralysable counter of that dead time measures, where the
    // first-order formula τ ≈ (m1 + m2 − m12 − mb)/(m12² − m1² − m2²) misses.
    void twoSourceExact()
    {
        const double tau = 250e-6, n1 = 300, n2 = 350, nb = 0.5;
        auto measured = [tau](double n) { return n / (1 + n * tau); };
        const double m1 = measured(n1 + nb), m2 = measured(n2 + nb), m12 = measured(n1 + n2 + nb), mb = measured(nb);
        // Counts over 1000 s each, so that each rate has a counting σ.
        const auto found = fit::twoSourceDeadTime({m1 * 1000, 1000}, {m12 * 1000, 1000}, {m2 * 1000, 1000},
                                                  {mb * 1000, 1000});
        QVERIFY(found);
        QVERIFY(std::abs(found->tau - tau) < 1e-9 * tau);
        const double firstOrder = (m1 + m2 - m12 - mb) / (m12 * m12 - m1 * m1 - m2 * m2);
        QVERIFY(std::abs(firstOrder - tau) > 0.05 * tau);
        QVERIFY(found->sigma > 0 && found->sigma < tau);
        // No loss at all gives τ = 0 with its σ; both sources counting more
        // than the two alone a τ below 0; "both" first (runs in another
        // order) no dead time.
        const auto none = fit::twoSourceDeadTime({300e3, 1000}, {649.5e3, 1000}, {350e3, 1000}, {0.5e3, 1000});
        QVERIFY(none);
        QCOMPARE(none->tau + 1, 1.0);
        QVERIFY(none->sigma > 0);
        const auto below = fit::twoSourceDeadTime({300e3, 1000}, {651e3, 1000}, {350e3, 1000}, {0.5e3, 1000});
        QVERIFY(below && below->tau < 0 && below->tau > -2 * below->sigma);
        QVERIFY(!fit::twoSourceDeadTime({m12 * 1000, 1000}, {m1 * 1000, 1000}, {m2 * 1000, 1000}, {mb * 1000, 1000}));
    }

    // Seeded counts: τ within 2σ in most of a few trials, and the σ agrees
    // with the scatter of τ over the trials.
    void twoSourceSeeded()
    {
        const double tau = 200e-6, t = 600;
        std::mt19937_64 random(7);
        auto count = [&](double n) {
            return double(std::poisson_distribution<long long>(n / (1 + n * tau) * t)(random));
        };
        int within = 0;
        const int trials = 40;
        for (int i = 0; i < trials; ++i) {
            const auto found = fit::twoSourceDeadTime({count(400.5), t}, {count(800.5), t}, {count(400.5), t},
                                                      {count(0.5), t});
            QVERIFY(found);
            within += std::abs(found->tau - tau) < 2 * found->sigma;
        }
        QVERIFY2(within >= trials * 85 / 100, QByteArray::number(within).constData());
    }

    void correction()
    {
        QCOMPARE(*fit::correctedRate(1000, 1e-4), 1000 / 0.9);
        QCOMPARE(fit::lossFraction(1000, 1e-4), 0.1);
        QVERIFY(!fit::correctedRate(10000, 1e-4));
    }

    // A worked case: 100 intervals of mean 4 whose frequencies are the
    // Poisson law's rounded; the classes are merged until each expects 5.
    void poissonGoodness()
    {
        std::vector<std::int64_t> counts;
        const int frequency[] = {2, 7, 15, 20, 20, 16, 10, 6, 3, 1}; // k = 0 … 9
        for (int k = 0; k < 10; ++k)
            counts.insert(counts.end(), frequency[k], k);
        std::string why;
        const auto g = fit::poissonGoodness(counts, &why);
        QVERIFY2(g, why.c_str());
        QCOMPARE(g->intervals, 100);
        double observed = 0, expected = 0;
        for (const fit::CountClass &c : g->classes) {
            QVERIFY(c.expected >= 5);
            observed += c.observed;
            expected += c.expected;
        }
        QCOMPARE(observed, 100.0);
        QVERIFY(std::abs(expected - 100) < 1e-9);
        QCOMPARE(g->classes.front().low, 0);
        QCOMPARE(g->classes.front().high, 1); // 0 and 1 together expect 1.9 + 7.4
        QCOMPARE(g->classes.back().high, -1);
        QCOMPARE(g->ndf, int(g->classes.size()) - 2);
        QVERIFY(g->pValue > 0.5); // the law's own frequencies fit well
        // Five intervals cannot fill three classes of 5.
        QVERIFY(!fit::poissonGoodness({3, 4, 5, 4, 3}, &why));
        QVERIFY(why.find("too few intervals") == 0);
    }
};

QTEST_APPLESS_MAIN(FitTest)
#include "tst_fit.moc"
