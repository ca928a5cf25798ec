// The Poisson fit, its models, the two-source dead time and the Poisson
// goodness-of-fit test: known truths recovered from noise-free counts, seeded
// counts within their σ, answers worked by hand.
#include "fit/DeadTime.h"
#include "fit/Fit.h"
#include "fit/Models.h"
#include "fit/PoissonTest.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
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

// Intervals of a decay: count drawn from the integral of A·e^(−λt) + B.
std::vector<Observation> decayIntervals(double a, double halfLife, double b, int intervals, double minutes,
                                        std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    const double lambda = std::log(2.0) / halfLife;
    std::vector<Observation> data;
    for (int i = 0; i < intervals; ++i) {
        const double t0 = i * minutes, t1 = t0 + minutes;
        const double mu = a * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda + b * minutes;
        data.push_back({double(std::poisson_distribution<long long>(mu)(random)), t0, t1, 0, false});
    }
    return data;
}

// A reference fit of the decay without a background run, independent of the
// library: for each λ the model is linear in A and B, and the likelihood
// concave in them, so Newton's method on its exact gradient and Hessian finds
// their optimum; golden-section search over λ then minimises the profile.
struct Reference {
    double a = 0, lambda = 0, b = 0, chi2 = 0;
};
Reference referenceDecayFit(const std::vector<Observation> &data, double low, double high)
{
    auto atLambda = [&](double lambda) {
        std::vector<double> u, t;
        for (const Observation &o : data) {
            u.push_back((std::exp(-lambda * o.begin) - std::exp(-lambda * o.end)) / lambda);
            t.push_back(o.minutes());
        }
        auto chi2 = [&](double a, double b) {
            double sum = 0;
            for (size_t i = 0; i < data.size(); ++i) {
                const double mu = a * u[i] + b * t[i];
                const double n = data[i].count;
                sum += 2 * (mu - n + (n > 0 ? n * std::log(n / mu) : 0));
            }
            return sum;
        };
        double a = data.front().count / u.front(), b = data.back().count / t.back() / 2;
        for (int k = 0; k < 100; ++k) {
            double ga = 0, gb = 0, haa = 0, hab = 0, hbb = 0;
            for (size_t i = 0; i < data.size(); ++i) {
                const double mu = a * u[i] + b * t[i], n = data[i].count;
                ga += u[i] * (1 - n / mu);
                gb += t[i] * (1 - n / mu);
                haa += n * u[i] * u[i] / (mu * mu);
                hab += n * u[i] * t[i] / (mu * mu);
                hbb += n * t[i] * t[i] / (mu * mu);
            }
            const double det = haa * hbb - hab * hab;
            double da = -(hbb * ga - hab * gb) / det, db = -(haa * gb - hab * ga) / det;
            const double before = chi2(a, b);
            while (!(chi2(a + da, b + db) <= before) && std::abs(da) + std::abs(db) > 0) {
                da /= 2;
                db /= 2;
            }
            a += da;
            b += db;
        }
        return Reference{a, lambda, b, chi2(a, b)};
    };
    const double golden = (std::sqrt(5.0) - 1) / 2;
    double x1 = high - golden * (high - low), x2 = low + golden * (high - low);
    Reference r1 = atLambda(x1), r2 = atLambda(x2);
    for (int k = 0; k < 80; ++k) {
        if (r1.chi2 < r2.chi2) {
            high = x2;
            x2 = x1;
            r2 = r1;
            x1 = high - golden * (high - low);
            r1 = atLambda(x1);
        } else {
            low = x1;
            x1 = x2;
            r1 = r2;
            x2 = low + golden * (high - low);
            r2 = atLambda(x2);
        }
    }
    return r1.chi2 < r2.chi2 ? r1 : r2;
}

// Silver activated by neutrons: 2000 ipm of 24.6 s and 400 ipm of 2.41 min
// over 10 min in 5-s intervals, 30 ipm background counted for 10 min.
const std::vector<double> SilverTruth{2000, std::log(2.0) / 0.41, 400, std::log(2.0) / 2.41, 30};

std::pair<std::vector<Observation>, Observation> silver(bool noisy, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    auto draw = [&](double mu) { return noisy ? double(std::poisson_distribution<long long>(mu)(random)) : mu; };
    std::vector<Observation> data;
    for (int i = 0; i < 120; ++i)
        data.push_back({0, i / 12.0, (i + 1) / 12.0, 0, false});
    const fit::Problem shape = fit::doubleDecayProblem(data, std::nullopt);
    for (Observation &o : data)
        o.count = draw(shape.expected(o, SilverTruth));
    return {data, Observation{draw(300), 0, 10, 0, true}};
}

// Activated silver counted for 5 min in 5-s intervals without a background
// run (20000 ipm of 24 s and 3000 ipm of 2.4 min over 30 ipm, seeded), where
// the likelihood has two valleys: B on its bound 0 with a slower decay, and
// B near 400 ipm with a faster one. The profile of A2 passes from one to the
// other short of its end.
std::vector<Observation> silverTwoValleys()
{
    const double counts[] = {1803, 1484, 1432, 1271, 1122, 991, 899, 746, 693, 607, 565, 524, 444, 423, 415,
                             372,  321,  295,  292,  253,  239, 215, 202, 216, 190, 172, 172, 163, 146, 142,
                             115,  127,  112,  137,  102,  118, 96,  114, 101, 106, 107, 82,  122, 97,  94,
                             76,   101,  78,   85,   75,   76,  78,  70,  74,  68,  71,  75,  84,  58,  47};
    std::vector<Observation> data;
    for (int i = 0; i < 60; ++i)
        data.push_back({counts[i], i / 12.0, (i + 1) / 12.0, 0, false});
    return data;
}

// χ²_λ minimised with parameter j held at v, written apart from the
// profile's own search: from the optimum, and from each of a row of values
// of B held while the rest settle and then freed; the lowest. Minus the
// fit's own minimum.
double heldRise(const fit::Problem &problem, const fit::Result &r, int j, double v)
{
    fit::FitOptions quick;
    quick.profile = false;
    quick.goodness = false;
    const int b = r.index("B");
    double lowest = std::numeric_limits<double>::infinity();
    std::vector<std::optional<double>> bStarts{std::nullopt};
    for (int k = 1; k <= 12; ++k)
        bStarts.push_back(100.0 * k);
    for (const auto &bStart : bStarts) {
        fit::Problem held = problem;
        held.canonical = nullptr;
        held.start = r.value;
        held.fix(problem.names[size_t(j)], v);
        if (bStart && j != b) {
            fit::Problem first = held;
            first.fix("B", *bStart);
            const auto settled = fit::fitPoisson(first, quick);
            if (!settled)
                continue;
            held.start = settled->value;
        }
        if (const auto f = fit::fitPoisson(held, quick))
            lowest = std::min(lowest, f->chi2);
    }
    return lowest - r.chi2;
}

bool hasWarning(const fit::Result &r, const std::string &words)
{
    return std::any_of(r.warnings.begin(), r.warnings.end(),
                       [&](const std::string &w) { return w.find(words) != std::string::npos; });
}

std::string allWarnings(const fit::Result &r)
{
    std::string all;
    for (const std::string &w : r.warnings)
        all += w + "\n";
    return all;
}

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(fit::Problem)
Q_DECLARE_METATYPE(std::vector<Observation>)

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

    // The plateau: a straight line in the voltage through the middle's rate,
    // its slope in per cent per 100 V; noise-free counts give it back
    // exactly, seeded ones within 3σ.
    void plateau()
    {
        const std::vector<double> truth{1800, 4.5};
        std::vector<Observation> runs;
        for (int v = 360; v <= 600; v += 40)
            runs.push_back({0, 0, 2, double(v), false});
        const fit::Problem shape = fit::plateauProblem(runs);
        for (Observation &o : runs)
            o.count = shape.expected(o, truth);
        std::string why;
        auto result = fit::fitPoisson(fit::plateauProblem(runs), &why);
        QVERIFY2(result, why.c_str());
        QVERIFY(std::abs(result->value[0] - 1800) < 1e-6 * 1800);
        QVERIFY(std::abs(result->value[1] - 4.5) < 1e-6 * 4.5);
        QVERIFY(result->meaningful);
        std::mt19937_64 random(7);
        for (Observation &o : runs)
            o.count = double(std::poisson_distribution<long long>(o.count)(random));
        result = fit::fitPoisson(fit::plateauProblem(runs), &why);
        QVERIFY2(result, why.c_str());
        QVERIFY(std::abs(result->value[0] - 1800) < 3 * result->sigma[0]);
        QVERIFY(std::abs(result->value[1] - 4.5) < 3 * result->sigma[1]);
    }

    void tooFewObservations()
    {
        std::vector<Observation> two{{100, 0, 1, 0, false}, {80, 1, 2, 0, false}};
        std::string why;
        QVERIFY(!fit::fitPoisson(fit::decayProblem(two, std::nullopt), &why));
        QCOMPARE(why, std::string("needs more observations (2) than parameters (3)"));
    }

    // The model's own derivatives agree with central differences of its
    // count, at the truth and where λ is 0 (the decay's limit).
    void analyticDerivatives_data()
    {
        QTest::addColumn<fit::Problem>("problem");
        QTest::addColumn<std::vector<double>>("theta");
        const Observation bg{10, 0, 10, 0, true};
        std::vector<Observation> intervals{{0, 0, 0.25, 0, false}, {0, 3, 3.25, 0, false}, {0, 19.5, 20, 0, false}};
        std::vector<Observation> runs{{0, 0, 2, 0, false}, {0, 0, 2, 3.5, false}, {0, 0, 2, 10, false}};
        QTest::newRow("decay") << fit::decayProblem(intervals, bg) << std::vector<double>{2000, 0.27, 30};
        QTest::newRow("decay, lambda 0") << fit::decayProblem(intervals, bg) << std::vector<double>{2000, 0, 30};
        QTest::newRow("decay, lambda small") << fit::decayProblem(intervals, bg) << std::vector<double>{2000, 1e-3, 30};
        QTest::newRow("double decay") << fit::doubleDecayProblem(intervals, bg) << SilverTruth;
        QTest::newRow("absorption") << fit::absorptionProblem(runs, bg) << std::vector<double>{1000, 0.2, 30};
        QTest::newRow("inverse square") << fit::inverseSquareProblem(runs, bg, true)
                                        << std::vector<double>{50000, 1.5, 1.9, 30};
        std::vector<Observation> voltages{{0, 0, 2, 350, false}, {0, 0, 2, 450, false}, {0, 0, 2, 600, false}};
        QTest::newRow("plateau") << fit::plateauProblem(voltages) << std::vector<double>{1800, 4.5};
        fit::Problem dead = fit::decayProblem(intervals, bg);
        fit::applyDeadTime(dead, 300e-6);
        QTest::newRow("decay with dead time") << dead << std::vector<double>{2e6, 0.27, 30};
    }

    void analyticDerivatives()
    {
        QFETCH(fit::Problem, problem);
        QFETCH(std::vector<double>, theta);
        std::vector<double> g(theta.size());
        for (const Observation &o : problem.data) {
            const double mu = problem.withGradient(o, theta, g.data());
            QCOMPARE(mu, problem.expected(o, theta));
            for (size_t j = 0; j < theta.size(); ++j) {
                const double h = 1e-5 * std::max(std::abs(theta[j]), 1e-2);
                std::vector<double> up = theta, down = theta;
                up[j] += h;
                down[j] -= h;
                const double numeric = (problem.expected(o, up) - problem.expected(o, down)) / (2 * h);
                QVERIFY2(std::abs(g[j] - numeric) <= 1e-6 * (std::abs(numeric) + mu / std::max(std::abs(theta[j]), 1e-2)),
                         qPrintable(QStringLiteral("%1: %2 against %3").arg(problem.names[j].c_str()).arg(g[j]).arg(numeric)));
            }
        }
    }

    void highCountsWithoutBackground_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<int>("intervals");
        QTest::addColumn<double>("minutes");
        QTest::newRow("1e5 ipm, 80 of 15 s") << 1e5 << 2000.0 << 80 << 0.25;
        QTest::newRow("1e6 ipm, 20 of 60 s") << 1e6 << 2e4 << 20 << 1.0;
    }

    // Without a background run at high counts, B is fitted from the curve's
    // tail like the rest: the optimum is the likelihood's (a reference fit
    // written here agrees to a small part of σ), and B is not left at its start.
    void highCountsWithoutBackground()
    {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(int, intervals);
        QFETCH(double, minutes);
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            const auto data = decayIntervals(a, 10, b, intervals, minutes, seed);
            std::string why;
            const auto r = fit::fitPoisson(fit::decayProblem(data, std::nullopt), &why);
            QVERIFY2(r, why.c_str());
            QVERIFY(r->meaningful);
            const Reference ref = referenceDecayFit(data, 0.03, 0.14);
            QVERIFY2(std::abs(r->value[1] - ref.lambda) < 1e-3 * r->sigma[1],
                     qPrintable(QStringLiteral("λ %1, reference %2").arg(r->value[1]).arg(ref.lambda)));
            QVERIFY2(std::abs(r->value[2] - ref.b) < 1e-3 * r->sigma[2],
                     qPrintable(QStringLiteral("B %1, reference %2").arg(r->value[2]).arg(ref.b)));
            QVERIFY(std::abs(r->value[0] - ref.a) < 1e-3 * r->sigma[0]);
            QVERIFY(std::abs(r->chi2 - ref.chi2) < 1e-6);
            QCOMPARE(r->pMethod, std::string("chi2"));
        }
    }

    // A background run that counted nothing: B = 0 there is a valid
    // expectation, the fit goes ahead, and B's interval starts at its bound.
    void zeroBackgroundRun()
    {
        const auto data = decayIntervals(300, 2, 0, 40, 0.25, 3);
        std::string why;
        const auto r = fit::fitPoisson(fit::decayProblem(data, Observation{0, 0, 2, 0, true}), &why);
        QVERIFY2(r, why.c_str());
        QVERIFY(r->meaningful);
        const int b = r->index("B");
        QCOMPARE(r->interval[b].low, 0.0);
        QVERIFY(r->interval[b].lowAtBound);
        QVERIFY(r->interval[b].high > 0 && r->interval[b].high < 1);
        QVERIFY(std::abs(fit::halving(r->value[1], r->sigma[1]).value - 2) < 3 * fit::halving(r->value[1], r->sigma[1]).sigma);
    }

    void undeterminedFitsSayWhy_data()
    {
        QTest::addColumn<std::vector<Observation>>("data");
        QTest::addColumn<QString>("word");
        // Half-life 50 min watched for 60 min, weak beside the background.
        QTest::newRow("slow decay under the background") << decayIntervals(10, 50, 30, 60, 1, 4) << "lambda";
        QTest::newRow("no decay at all") << decayIntervals(0, 50, 100, 60, 1, 1) << "";
        QTest::newRow("no decay, another set") << decayIntervals(0, 50, 100, 60, 1, 2) << "";
    }

    // A fit the data cannot determine keeps its parameters within their
    // bounds and says plainly that its figures mean nothing.
    void undeterminedFitsSayWhy()
    {
        QFETCH(std::vector<Observation>, data);
        QFETCH(QString, word);
        std::string why;
        const auto r = fit::fitPoisson(fit::decayProblem(data, std::nullopt), &why);
        QVERIFY2(r, why.c_str());
        for (double v : r->value)
            QVERIFY(v >= 0);
        QVERIFY(!r->meaningful);
        QVERIFY(!r->warnings.empty());
        std::string all;
        for (const std::string &w : r->warnings)
            all += w + "\n";
        QVERIFY2(all.find(word.toStdString()) != std::string::npos, all.c_str());
        QVERIFY2(all.find("do not determine") != std::string::npos || all.find("did not converge") != std::string::npos,
                 all.c_str());
    }

    // At a few pulses an interval p comes from a parametric bootstrap: the
    // method is named, and the same data give the same p.
    void lowCountsGetABootstrapP()
    {
        const double minutes = 1.0 / 60, lambda = std::log(10.0) / (1000 * minutes);
        const auto data = decayIntervals(3 / minutes, std::log(2.0) / lambda, 0, 1000, minutes, 11);
        fit::FitOptions options;
        options.bootstrapSets = 60;
        options.seed = 5;
        const auto first = fit::fitPoisson(fit::decayProblem(data, std::nullopt), options);
        const auto second = fit::fitPoisson(fit::decayProblem(data, std::nullopt), options);
        QVERIFY(first && second);
        QCOMPARE(first->pMethod, std::string("parametric bootstrap, 60 sets, seed 5"));
        QCOMPARE(first->pSets, 60);
        QCOMPARE(first->pValue, second->pValue);
        QVERIFY(first->pValue > 0 && first->pValue <= 1);
        // p is a multiple of 1/61: (1 + k)/(1 + N).
        const double k = first->pValue * 61 - 1;
        QVERIFY(std::abs(k - std::round(k)) < 1e-9);
    }

    // A constant rate R over T minutes with N pulses: χ²_λ(R) − χ²_λ(R̂) =
    // 2[RT − N − N ln(RT/N)] is 1 at the interval's ends, solved here by
    // Newton's method; few pulses make it asymmetric. The half-life's
    // interval is the decay constant's mapped through ln 2/k.
    void profileIntervalOfARate_data()
    {
        QTest::addColumn<double>("pulses");
        QTest::newRow("3 pulses") << 3.0;
        QTest::newRow("400 pulses") << 400.0;
    }

    void profileIntervalOfARate()
    {
        QFETCH(double, pulses);
        fit::Problem problem;
        problem.names = {"R"};
        problem.start = {1};
        problem.lower = {0};
        problem.expected = [](const Observation &o, const std::vector<double> &p) { return p[0] * o.minutes(); };
        problem.data = {{pulses / 3, 0, 1, 0, false}, {pulses / 3, 1, 2, 0, false}, {pulses / 3, 2, 3, 0, false}};
        const auto r = fit::fitPoisson(problem);
        QVERIFY(r && r->meaningful);
        const double n = pulses, t = 3;
        for (double guess : {n / t * 0.5, n / t * 2}) {
            double rate = guess;
            for (int k = 0; k < 50; ++k) {
                const double f = 2 * (rate * t - n - n * std::log(rate * t / n)) - 1;
                rate -= f / (2 * (t - n / rate));
            }
            const double end = guess < n / t ? r->interval[0].low : r->interval[0].high;
            QVERIFY2(std::abs(end - rate) < 1e-3 * r->sigma[0], qPrintable(QStringLiteral("%1 against %2").arg(end).arg(rate)));
        }
        const double up = r->interval[0].high - r->value[0], down = r->value[0] - r->interval[0].low;
        QVERIFY(pulses > 100 ? std::abs(up / down - 1) < 0.05 : up / down > 1.3);
        const fit::Interval h = fit::halving(r->interval[0]);
        QCOMPARE(h.low, std::log(2.0) / r->interval[0].high);
        QCOMPARE(h.high, std::log(2.0) / r->interval[0].low);
        QVERIFY(std::isinf(fit::halving(fit::Interval{0, 1, true, false}).high));
    }

    // Fixed parameters: the absorption with B known gives what a model with
    // B built in gives; the inverse square with its exponent held at 2 what
    // the model of fixed exponent gives. Fixed: σ 0, no interval, not in ndf.
    void fixedParameters()
    {
        std::mt19937_64 random(9);
        std::vector<Observation> runs;
        for (int i = 0; i <= 10; ++i)
            runs.push_back({double(std::poisson_distribution<long long>((1000 * std::exp(-0.2 * i) + 30) * 2)(random)), 0, 2,
                            double(i), false});
        fit::Problem held = fit::absorptionProblem(runs, std::nullopt);
        QVERIFY(held.fix("B", 30));
        QVERIFY(!held.fix("C", 1));
        const auto r = fit::fitPoisson(held);
        QVERIFY(r && r->meaningful);
        fit::Problem builtIn;
        builtIn.names = {"R0", "mu"};
        builtIn.start = {900, 0.1};
        builtIn.data = runs;
        builtIn.expected = [](const Observation &o, const std::vector<double> &p) {
            return (p[0] * std::exp(-p[1] * o.x) + 30) * o.minutes();
        };
        const auto b = fit::fitPoisson(builtIn);
        QVERIFY(b);
        for (int j = 0; j < 2; ++j) {
            QVERIFY(std::abs(r->value[j] - b->value[j]) < 1e-5 * r->sigma[j]);
            QVERIFY(std::abs(r->sigma[j] - b->sigma[j]) < 1e-4 * r->sigma[j]);
        }
        QVERIFY(r->fixed[2] && !r->fixed[0]);
        QCOMPARE(r->value[2], 30.0);
        QCOMPARE(r->sigma[2], 0.0);
        QVERIFY(!r->interval[2].found());
        QCOMPARE(r->ndf, 11 - 2);

        fit::Problem exponent = series(Kind::InverseSquareFree, {50000, 1.5, 2.0, 30}, true, 3);
        QVERIFY(exponent.fix("n", 2));
        const auto e = fit::fitPoisson(exponent);
        const auto two = fit::fitPoisson(series(Kind::InverseSquare, {50000, 1.5, 30}, true, 3));
        QVERIFY(e && two);
        QCOMPARE(e->ndf, two->ndf);
        QVERIFY(std::abs(e->value[1] - two->value[1]) < 1e-5 * two->sigma[1]);
        QVERIFY(std::abs(e->chi2 - two->chi2) < 1e-8);
    }

    // A value held outside its parameter's bounds is refused, with the
    // parameter and the bound; one on the bound is taken.
    void heldValuesWithinBounds_data()
    {
        QTest::addColumn<fit::Problem>("problem");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("why");
        const auto decay = fit::decayProblem(decayIntervals(2000, 1, 30, 40, 0.25, 1), Observation{300, 0, 10, 0, true});
        const fit::Problem absorption = series(Kind::Absorption, {1000, 0.2, 30}, true);
        const fit::Problem square = series(Kind::InverseSquareFree, {50000, 1.5, 2.0, 30}, true);
        QTest::newRow("decay, B below 0") << decay << "B" << -170.0 << "B = -170 lies below its bound: B is at least 0";
        QTest::newRow("decay, lambda below 0") << decay << "lambda" << -0.1 << "lambda = -0.1 lies below its bound";
        QTest::newRow("absorption, B below 0") << absorption << "B" << -170.0 << "B = -170 lies below its bound";
        QTest::newRow("absorption, mu below 0") << absorption << "mu" << -0.2 << "mu = -0.2 lies below its bound";
        QTest::newRow("inverse square, source behind the nearest point")
            << square << "x0" << -3.0 << "x0 = -3 lies below its bound: x0 is at least -2";
        QTest::newRow("decay, B on its bound")
            << fit::decayProblem(decayIntervals(2000, 1, 0, 40, 0.25, 1), std::nullopt) << "B" << 0.0 << "";
        QTest::newRow("absorption, R0 on its bound") << absorption << "R0" << 0.0 << "";
    }

    void heldValuesWithinBounds()
    {
        QFETCH(fit::Problem, problem);
        QFETCH(QString, name);
        QFETCH(double, value);
        QFETCH(QString, why);
        QVERIFY(problem.fix(name.toStdString(), value));
        QCOMPARE(QString::fromStdString(problem.boundsProblem()).left(why.size()), why);
        std::string refused;
        const auto r = fit::fitPoisson(problem, &refused);
        QCOMPARE(bool(r), why.isEmpty());
        QVERIFY2(QString::fromStdString(refused).startsWith(why), refused.c_str());
    }

    // B on its bound 0 (high counts, no background at all, no background
    // run): the bound stops B, so its own σ is none, its interval starts at
    // 0, and each other parameter's σ is half its interval's width (with B
    // free in the Hessian it was two to three times that).
    void sigmaBesideAParameterOnItsBound()
    {
        int onBound = 0;
        for (std::uint64_t seed = 1; seed <= 12; ++seed) {
            const auto r = fit::fitPoisson(fit::decayProblem(decayIntervals(1e5, 10, 0, 80, 0.25, seed), std::nullopt));
            QVERIFY(r && r->meaningful);
            const int b = r->index("B");
            if (!r->atBound[size_t(b)])
                continue;
            ++onBound;
            QVERIFY(std::isnan(r->sigma[size_t(b)]));
            QCOMPARE(r->interval[size_t(b)].low, 0.0);
            QVERIFY(r->interval[size_t(b)].lowAtBound && r->interval[size_t(b)].high > 0);
            QVERIFY2(hasWarning(*r, "B lies on its bound 0"), allWarnings(*r).c_str());
            for (const int j : {r->index("A"), r->index("lambda")}) {
                const fit::Interval &i = r->interval[size_t(j)];
                QVERIFY2(std::abs(r->sigma[size_t(j)] / (0.5 * (i.high - i.low)) - 1) < 1e-9, r->names[size_t(j)].c_str());
                QVERIFY(std::abs(r->covariance[size_t(j)][size_t(j)] / (r->sigma[size_t(j)] * r->sigma[size_t(j)]) - 1) < 1e-9);
            }
        }
        QVERIFY(onBound >= 3);
    }

    // Where the likelihood has two valleys the profile's end is where χ²_λ,
    // minimised over the rest, really has risen by 1: each end of each
    // interval of the silver that showed it (A2's upper end ended at 0.80).
    void profileEndsAtTheTrueCrossing()
    {
        const fit::Problem problem = fit::doubleDecayProblem(silverTwoValleys(), std::nullopt);
        fit::FitOptions options;
        options.goodness = false;
        const auto r = fit::fitPoisson(problem, options);
        QVERIFY(r && r->meaningful);
        QVERIFY(r->atBound[size_t(r->index("B"))]);
        for (int j = 0; j < 5; ++j)
            for (const bool high : {false, true}) {
                const double end = high ? r->interval[size_t(j)].high : r->interval[size_t(j)].low;
                if (high ? r->interval[size_t(j)].highAtBound : r->interval[size_t(j)].lowAtBound)
                    continue;
                const double rise = heldRise(problem, *r, j, end);
                QVERIFY2(std::abs(rise - 1) < 0.02, qPrintable(QStringLiteral("%1's %2 end %3: Δχ²_λ %4")
                                                                   .arg(QString::fromStdString(r->names[size_t(j)]))
                                                                   .arg(high ? "upper" : "lower")
                                                                   .arg(end)
                                                                   .arg(rise)));
            }
    }

    // Figures that mean something and cannot be trusted all the same say so,
    // with what to do; an ordinary fit says nothing.
    void doubtsWithWhatToDo_data()
    {
        QTest::addColumn<fit::Problem>("problem");
        QTest::addColumn<QString>("words");
        // 11 ipm of half-life 2.5 min over 1 ipm for 5 min: about 35 pulses.
        QTest::newRow("few pulses, no background run")
            << fit::decayProblem(decayIntervals(11, 2.5, 1, 20, 0.25, 3), std::nullopt) << "count a background run";
        // A half-life of 100 min watched for 5 min.
        QTest::newRow("a short look at a long half-life")
            << fit::decayProblem(decayIntervals(2000, 100, 30, 20, 0.25, 2), Observation{300, 0, 10, 0, true})
            << "count longer";
        const auto [twoHalfLives, background] = silver(true, 1);
        QTest::newRow("one half-life fitted to two")
            << fit::decayProblem(twoHalfLives, background) << "does not describe the counts: p = ";
        fit::Problem wrongB = fit::decayProblem(decayIntervals(2000, 2.552, 30, 80, 0.25, 1), Observation{300, 0, 10, 0, true});
        wrongB.fix("B", 36);
        QTest::newRow("B held 20 % high") << wrongB << "do not agree with the value held (B = 36)";
        QTest::newRow("ordinary") << fit::decayProblem(decayIntervals(2000, 2.552, 30, 80, 0.25, 1), Observation{300, 0, 10, 0, true})
                                  << "";
    }

    void doubtsWithWhatToDo()
    {
        QFETCH(fit::Problem, problem);
        QFETCH(QString, words);
        const auto r = fit::fitPoisson(problem);
        QVERIFY(r && r->meaningful);
        if (words.isEmpty())
            QVERIFY2(r->warnings.empty(), allWarnings(*r).c_str());
        else
            QVERIFY2(hasWarning(*r, words.toStdString()), allWarnings(*r).c_str());
    }

    // Two half-lives: noise-free counts give the truth, the shorter first;
    // seeded counts lie within 3σ.
    void doubleDecay()
    {
        const auto [exact, exactBackground] = silver(false, 0);
        std::string why;
        const auto r = fit::fitPoisson(fit::doubleDecayProblem(exact, exactBackground), &why);
        QVERIFY2(r, why.c_str());
        QCOMPARE(r->names, (std::vector<std::string>{"A1", "lambda1", "A2", "lambda2", "B"}));
        for (size_t j = 0; j < SilverTruth.size(); ++j)
            QVERIFY2(std::abs(r->value[j] - SilverTruth[j]) < 1e-6 * SilverTruth[j], r->names[j].c_str());
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            const auto [data, background] = silver(true, seed);
            const auto s = fit::fitPoisson(fit::doubleDecayProblem(data, background), &why);
            QVERIFY2(s, why.c_str());
            QVERIFY(s->meaningful);
            QVERIFY(s->value[1] > s->value[3]);
            for (size_t j = 0; j < SilverTruth.size(); ++j)
                QVERIFY2(std::abs(s->value[j] - SilverTruth[j]) < 3 * s->sigma[j], s->names[j].c_str());
        }
    }

    // A model whose count was wrapped after it was made (a dead time added
    // on top) no longer matches its own derivatives: the fit notices and
    // finds the same optimum by differences as fit::applyDeadTime's exact ones.
    void wrappedModelFallsBackToDifferences()
    {
        const auto data = decayIntervals(2e5, 2.552, 30, 80, 0.25, 2);
        fit::Problem exact = fit::decayProblem(data, Observation{300, 0, 10, 0, true});
        fit::Problem wrapped = exact;
        fit::applyDeadTime(exact, 200e-6);
        wrapped.expected = [inner = wrapped.expected](const Observation &o, const std::vector<double> &p) {
            const double mu = inner(o, p);
            return mu / (1 + mu * 200e-6 / (o.minutes() * 60));
        };
        const auto a = fit::fitPoisson(exact), b = fit::fitPoisson(wrapped);
        QVERIFY(a && b && a->meaningful && b->meaningful);
        for (size_t j = 0; j < 3; ++j) {
            QVERIFY(std::abs(a->value[j] - b->value[j]) < 1e-4 * a->sigma[j]);
            QVERIFY(std::abs(a->sigma[j] - b->sigma[j]) < 1e-3 * a->sigma[j]);
        }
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
