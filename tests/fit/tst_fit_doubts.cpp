// Where the fits' figures used to mislead, over seeded sets: σ beside a
// parameter on its bound 0 against the profile interval, the double decay's
// interval ends against where χ²_λ really has risen by 1, and how often
// figures that mean something but cannot be trusted say so, against how
// often they cover the truth. Each set-up prints a row of the table in
// docs/operator.md ("When the figures mislead").
#include "fit/Fit.h"
#include "fit/Models.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using fit::Observation;

namespace {

std::vector<Observation> drawDecay(std::mt19937_64 &random, const std::vector<std::pair<double, double>> &sources,
                                   double b, int intervals, double minutes)
{
    std::vector<Observation> data;
    for (int i = 0; i < intervals; ++i) {
        const double t0 = i * minutes, t1 = t0 + minutes;
        double mu = b * minutes;
        for (const auto &[a, halfLife] : sources) {
            const double lambda = std::log(2.0) / halfLife;
            mu += a * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda;
        }
        data.push_back({double(std::poisson_distribution<long long>(mu)(random)), t0, t1, 0, false});
    }
    return data;
}

Observation drawBackground(std::mt19937_64 &random, double b, double minutes)
{
    return {double(std::poisson_distribution<long long>(b * minutes)(random)), 0, minutes, 0, true};
}

bool hasWarning(const fit::Result &r, const char *words)
{
    return std::any_of(r.warnings.begin(), r.warnings.end(),
                       [&](const std::string &w) { return w.find(words) != std::string::npos; });
}

// The fits that mean something of a set-up: how many of them say the
// words, how often the half-life's ±σ and interval hold the truth.
struct Trust {
    int sets = 0, accepted = 0, warned = 0, within1 = 0, withinProfile = 0;
    void add(const fit::Result &r, const char *lambda, double halfLife, const char *words)
    {
        ++sets;
        if (!r.meaningful)
            return;
        ++accepted;
        warned += hasWarning(r, words);
        const int j = r.index(lambda);
        const fit::Halving h = fit::halving(r.value[size_t(j)], r.sigma[size_t(j)]);
        const fit::Interval i = fit::halving(r.interval[size_t(j)]);
        within1 += std::abs(h.value - halfLife) < h.sigma;
        withinProfile += halfLife >= i.low && halfLife <= i.high;
    }
    double warnedShare() const { return double(warned) / accepted; }
    void print(const char *what) const
    {
        qInfo("| %-52s | %5.1f %% | %5.1f %% | %5.1f %% | %5.1f %% |", what, 100.0 * accepted / sets,
              100.0 * within1 / accepted, 100.0 * withinProfile / accepted, 100 * warnedShare());
    }
};

constexpr int Sets = 300;

} // namespace

class FitDoubtsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qInfo("| %-52s | %7s | %7s | %7s | %7s |", "set-up", "taken", "1σ", "profile", "warned");
    }

    // 1e5 ipm of half-life 10 min, no background and no background run, 80
    // intervals of 15 s: about half the sets put B on its bound 0. There
    // each other parameter's σ is half its interval's width (with B free in
    // the Hessian σ of λ was 2.8 times that), and ±σ of the half-life covers
    // the truth about as often as its interval, over the sets on the bound
    // and over all.
    void sigmaBesideTheBound()
    {
        std::mt19937_64 random(7);
        Trust onBound, all;
        double ratio = 0;
        for (int set = 0; set < Sets; ++set) {
            const auto r = fit::fitPoisson(fit::decayProblem(drawDecay(random, {{1e5, 10}}, 0, 80, 0.25), std::nullopt));
            QVERIFY(r && r->meaningful);
            all.add(*r, "lambda", 10, "lies on its bound");
            if (!r->atBound[2])
                continue;
            onBound.add(*r, "lambda", 10, "lies on its bound");
            const fit::Interval &i = r->interval[1];
            ratio += r->sigma[1] / (0.5 * (i.high - i.low));
        }
        onBound.print("1e5 ipm, 10 min, B = 0 and no run; B on its bound");
        all.print("the same, all sets");
        ratio /= onBound.accepted;
        qInfo("σ of λ beside B on its bound: %.3f of half its interval's width", ratio);
        QVERIFY(onBound.accepted > Sets / 4);
        QCOMPARE(onBound.warned, onBound.accepted);
        QVERIFY(std::abs(ratio - 1) < 0.01);
        QVERIFY(std::abs(double(all.within1) / all.accepted - 0.683) < 0.1);
        QVERIFY(std::abs(double(all.withinProfile) / all.accepted - 0.683) < 0.08);
    }

    // Activated silver counted for 5 min without a background run (20000
    // ipm of 24 s, 3000 ipm of 2.4 min, 30 ipm, 60 intervals of 5 s), where
    // the likelihood may have a second valley with B off its bound: at each
    // end of each interval χ²_λ, minimised over the rest from the optimum and
    // from B held at 250, 500 and 1000 ipm while the rest settle, has risen
    // by 1 (it had risen by only 0.75 to 0.87 at A2's upper end in 0.7 % of
    // the sets).
    void doubleDecayEnds()
    {
        std::mt19937_64 random(61);
        fit::FitOptions options;
        options.goodness = false;
        fit::FitOptions quick;
        quick.profile = false;
        quick.goodness = false;
        int fits = 0, ends = 0, off = 0;
        for (int set = 0; set < Sets; ++set) {
            const fit::Problem problem =
                fit::doubleDecayProblem(drawDecay(random, {{20000, 0.4}, {3000, 2.4}}, 30, 60, 1.0 / 12), std::nullopt);
            const auto r = fit::fitPoisson(problem, options);
            if (!r || !r->meaningful)
                continue;
            ++fits;
            for (size_t j = 0; j < 5; ++j)
                for (const bool high : {false, true}) {
                    const fit::Interval &i = r->interval[j];
                    const double end = high ? i.high : i.low;
                    if ((high ? i.highAtBound : i.lowAtBound) || !std::isfinite(end))
                        continue;
                    ++ends;
                    double lowest = std::numeric_limits<double>::infinity();
                    for (const double b : {-1.0, 250.0, 500.0, 1000.0}) {
                        fit::Problem held = problem;
                        held.canonical = nullptr;
                        held.start = r->value;
                        held.fix(problem.names[j], end);
                        if (b >= 0 && j != 4) {
                            fit::Problem first = held;
                            first.fix("B", b);
                            if (const auto settled = fit::fitPoisson(first, quick))
                                held.start = settled->value;
                        }
                        if (const auto f = fit::fitPoisson(held, quick))
                            lowest = std::min(lowest, f->chi2);
                    }
                    const double rise = lowest - r->chi2;
                    if (std::abs(rise - 1) > 0.1) {
                        ++off;
                        qWarning("set %d: %s's %s end %g has Δχ²_λ %.3f", set, problem.names[j].c_str(),
                                 high ? "upper" : "lower", end, rise);
                    }
                }
        }
        qInfo("double decay, 5 min without a background run: %d fits, %d interval ends, %d off Δχ²_λ = 1 by more "
              "than 0.1",
              fits, ends, off);
        QVERIFY(fits > Sets * 3 / 4);
        QCOMPARE(off, 0);
    }

    // Figures that mean something and mislead all the same say so: at a few
    // pulses without a background run, a long half-life watched for a
    // moment, one half-life fitted to two. An ordinary decay says nothing.
    void doubtsSaid()
    {
        {
            std::mt19937_64 random(21);
            Trust faint;
            for (int set = 0; set < Sets; ++set) {
                fit::FitOptions o;
                o.goodness = false;
                faint.add(*fit::fitPoisson(fit::decayProblem(drawDecay(random, {{11, 2.5}}, 1, 20, 0.25), std::nullopt), o),
                          "lambda", 2.5, "count a background run");
            }
            faint.print("11 ipm, 2.5 min, 1 ipm, 20 × 15 s, no background run");
            QCOMPARE(faint.warned, faint.accepted);
        }
        {
            std::mt19937_64 random(31);
            Trust glimpse;
            for (int set = 0; set < Sets; ++set) {
                fit::FitOptions o;
                o.goodness = false;
                const auto data = drawDecay(random, {{2000, 100}}, 30, 20, 0.25);
                glimpse.add(*fit::fitPoisson(fit::decayProblem(data, drawBackground(random, 30, 10)), o), "lambda", 100,
                            "count longer");
            }
            glimpse.print("2000 ipm, 100 min, 30 ipm, 20 × 15 s, a background run");
            QVERIFY(glimpse.warnedShare() > 0.95);
        }
        {
            std::mt19937_64 random(41);
            Trust two;
            for (int set = 0; set < Sets / 10; ++set) {
                const auto data = drawDecay(random, {{20000, 0.4}, {3000, 2.4}}, 30, 120, 5.0 / 60);
                fit::FitOptions o;
                o.bootstrapSets = 0;
                two.add(*fit::fitPoisson(fit::decayProblem(data, drawBackground(random, 30, 10)), o), "lambda", 0.4,
                        "try the double decay");
            }
            two.print("one half-life fitted to 24 s and 2.4 min together");
            QCOMPARE(two.warned, two.accepted);
        }
        {
            std::mt19937_64 random(1);
            Trust ordinary;
            for (int set = 0; set < Sets; ++set) {
                const auto data = drawDecay(random, {{2000, 2.552}}, 30, 80, 0.25);
                ordinary.add(*fit::fitPoisson(fit::decayProblem(data, drawBackground(random, 30, 10))), "lambda", 2.552,
                             "");
            }
            ordinary.print("the guide's decay, any warning (p below 1 % included)");
            QVERIFY(ordinary.warnedShare() < 0.03);
        }
    }

    // B held at a value: the counts with it freed tell whether it fits them
    // (a likelihood-ratio test at 5 %). Held right, one fit in twenty says
    // otherwise; held 20 % off with a background run among the counts,
    // nearly every fit says so; without one the counts themselves can tell
    // only a third of the time, though the half-life then covers the truth
    // in a quarter of the sets.
    void heldValuesTested()
    {
        struct Case {
            const char *what;
            double held;
            bool run;
            double least, most;
        };
        const Case cases[] = {{"guide decay, B held right, a background run", 30, true, 0, 0.1},
                              {"guide decay, B held 20 % high, a background run", 36, true, 0.9, 1},
                              {"guide decay, B held 20 % low, a background run", 24, true, 0.9, 1},
                              {"guide decay, B held 20 % high, no background run", 36, false, 0.25, 0.5}};
        for (const Case &c : cases) {
            std::mt19937_64 random(51);
            Trust t;
            for (int set = 0; set < Sets; ++set) {
                const auto data = drawDecay(random, {{2000, 2.552}}, 30, 80, 0.25);
                fit::Problem p = fit::decayProblem(data, c.run ? std::optional(drawBackground(random, 30, 10)) : std::nullopt);
                p.fix("B", c.held);
                t.add(*fit::fitPoisson(p), "lambda", 2.552, "do not agree with the value held");
            }
            t.print(c.what);
            QVERIFY(t.warnedShare() >= c.least && t.warnedShare() <= c.most);
        }
    }
};

QTEST_APPLESS_MAIN(FitDoubtsTest)
#include "tst_fit_doubts.moc"
