// Whether the fitted σ mean what they say: over many seeded decay runs and
// absorption series, the truth lies within 1σ of the estimate in about 68 %
// and within 2σ in about 95 % of them, and the pulls (estimate − truth)/σ
// have mean near 0 and spread near 1. The counts are drawn in the record's
// own form, written to a record (messungen.csv with the cumulative count at
// each poll in messungen-polls.csv), read back and fitted as geiger-measure
// --fit --from does.
#include "RecordWriter.h"

#include "fit/Fit.h"
#include "fit/Models.h"
#include "experiment/Experiment.h"
#include "record/RecordedRuns.h"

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

// The fits below take their problems from the models directly.

// How often the truth lies within 1σ, 2σ and the profile-likelihood
// interval of the fitted parameter, or of the half-life or half-value layer
// it gives, over seeded sets; the fits that say their figures mean nothing
// are counted apart.
struct Hold {
    int sets = 0, within1 = 0, within2 = 0, withinProfile = 0, notMeaningful = 0;
    void add(const fit::Result &r, int j, double truth)
    {
        if (!r.meaningful) {
            ++notMeaningful;
            return;
        }
        ++sets;
        const double pull = (r.value[size_t(j)] - truth) / r.sigma[size_t(j)];
        within1 += std::abs(pull) < 1;
        within2 += std::abs(pull) < 2;
        withinProfile += truth >= r.interval[size_t(j)].low && truth <= r.interval[size_t(j)].high;
    }
    // ln 2/k of the parameter j (a half-life of a decay constant, a
    // half-value layer of an attenuation coefficient): its σ propagated,
    // its profile interval k's mapped.
    void addHalving(const fit::Result &r, int j, double kTruth)
    {
        if (!r.meaningful) {
            ++notMeaningful;
            return;
        }
        ++sets;
        const fit::Halving h = fit::halving(r.value[size_t(j)], r.sigma[size_t(j)]);
        const fit::Interval i = fit::halving(r.interval[size_t(j)]);
        const double truth = std::log(2.0) / kTruth, pull = (h.value - truth) / h.sigma;
        within1 += std::abs(pull) < 1;
        within2 += std::abs(pull) < 2;
        withinProfile += truth >= i.low && truth <= i.high;
    }
    double fraction(int k) const { return double(k) / sets; }
    // Over 300 sets the binomial scatter of the fractions is about 2.7 %
    // (68.3 %) and 1.2 % (95.4 %); the bounds are about 3σ, looser for ±σ
    // where the likelihood is asymmetric.
    void check(const char *what, double sigmaSlack = 0.08) const
    {
        qInfo("| %-40s | %4d | %5.1f %% | %5.1f %% | %5.1f %% | %3d |", what, sets, 100 * fraction(within1),
              100 * fraction(within2), 100 * fraction(withinProfile), notMeaningful);
        QVERIFY(notMeaningful <= sets / 20);
        QVERIFY(std::abs(fraction(withinProfile) - 0.683) < 0.08);
        QVERIFY(std::abs(fraction(within1) - 0.683) < sigmaSlack);
        QVERIFY(std::abs(fraction(within2) - 0.954) < sigmaSlack / 2);
    }
};

constexpr int Sets = 300;

// The intervals of a decay run of one or two half-lives, drawn from the
// integral of Σ A·e^(−λt) + B over each.
std::vector<Observation> drawDecay(std::mt19937_64 &random, const std::vector<std::pair<double, double>> &sources,
                                   double b, int intervals, double minutes)
{
    std::vector<Observation> data;
    for (int i = 0; i < intervals; ++i) {
        const double t0 = i * minutes, t1 = t0 + minutes;
        double mu = b * minutes;
        for (const auto &[a, lambda] : sources)
            mu += a * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda;
        data.push_back({double(std::poisson_distribution<long long>(mu)(random)), t0, t1, 0, false});
    }
    return data;
}

Observation drawBackground(std::mt19937_64 &random, double b, double minutes)
{
    return {double(std::poisson_distribution<long long>(b * minutes)(random)), 0, minutes, 0, true};
}

void printHeader()
{
    qInfo("| %-40s | %4s | %7s | %7s | %7s | %3s |", "set-up, parameter", "sets", "1σ", "2σ", "profile", "bad");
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
        RecordWriter record(dir.path());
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
            QVERIFY2(!report->derived.isEmpty(), qPrintable(report->warnings.join(u' ')));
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
        RecordWriter record(dir.path());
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

    // The decay of the guide's example, fitted directly: 2000 ipm, 2.552 min,
    // 30 ipm with a 10-min background run, 80 intervals of 15 s.
    void holdsGuideDecay()
    {
        printHeader();
        const double lambda = std::log(2.0) / 2.552;
        std::mt19937_64 random(1);
        Hold hold, halfLife;
        for (int set = 0; set < Sets; ++set) {
            const auto data = drawDecay(random, {{2000, lambda}}, 30, 80, 0.25);
            const auto r = fit::fitPoisson(fit::decayProblem(data, drawBackground(random, 30, 10)));
            QVERIFY(r);
            hold.add(*r, 1, lambda);
            halfLife.addHalving(*r, 1, lambda);
        }
        hold.check("guide decay, lambda");
        halfLife.check("guide decay, half-life");
    }

    // High counts without a background run: 1e5 ipm, 10 min, 2000 ipm.
    void holdsHighCountsWithoutBackground()
    {
        const double lambda = std::log(2.0) / 10;
        std::mt19937_64 random(2);
        Hold hold, halfLife, b;
        for (int set = 0; set < Sets; ++set) {
            const auto r = fit::fitPoisson(fit::decayProblem(drawDecay(random, {{1e5, lambda}}, 2000, 80, 0.25), std::nullopt));
            QVERIFY(r);
            hold.add(*r, 1, lambda);
            halfLife.addHalving(*r, 1, lambda);
            b.add(*r, 2, 2000);
        }
        hold.check("high counts, no background, lambda");
        halfLife.check("high counts, no background, half-life");
        b.check("high counts, no background, B");
    }

    // Low counts: 11 ipm, 2.5 min, 1 ipm with a 10-min background run,
    // 40 intervals of 15 s of which about 14 count nothing. The
    // likelihood is asymmetric there: the profile interval holds, ±σ less so.
    void holdsLowCounts()
    {
        const double lambda = std::log(2.0) / 2.5;
        std::mt19937_64 random(3);
        Hold hold, halfLife;
        int empty = 0;
        for (int set = 0; set < Sets; ++set) {
            const auto data = drawDecay(random, {{11, lambda}}, 1, 40, 0.25);
            empty += int(std::count_if(data.begin(), data.end(), [](const Observation &o) { return o.count == 0; }));
            fit::FitOptions options;
            options.goodness = false; // p at low counts is checked below
            const auto r = fit::fitPoisson(fit::decayProblem(data, drawBackground(random, 1, 10)), options);
            QVERIFY(r);
            hold.add(*r, 1, lambda);
            halfLife.addHalving(*r, 1, lambda);
        }
        qInfo("low counts: %.1f of 40 intervals empty on average", double(empty) / Sets);
        QVERIFY(empty > 12 * Sets && empty < 16 * Sets);
        hold.check("low counts, lambda", 0.12);
        halfLife.check("low counts, half-life", 0.12);
    }

    // Activated silver: 2000 ipm of 24.6 s and 400 ipm of 2.41 min, 30 ipm
    // with a 10-min background run, 120 intervals of 5 s.
    void holdsDoubleDecay()
    {
        const double fast = std::log(2.0) / 0.41, slow = std::log(2.0) / 2.41;
        std::mt19937_64 random(4);
        Hold one, two, halfLife1, halfLife2;
        for (int set = 0; set < Sets; ++set) {
            const auto data = drawDecay(random, {{2000, fast}, {400, slow}}, 30, 120, 1.0 / 12);
            const auto r = fit::fitPoisson(fit::doubleDecayProblem(data, drawBackground(random, 30, 10)));
            QVERIFY(r);
            one.add(*r, 1, fast);
            two.add(*r, 3, slow);
            halfLife1.addHalving(*r, 1, fast);
            halfLife2.addHalving(*r, 3, slow);
        }
        one.check("double decay, lambda1");
        two.check("double decay, lambda2");
        halfLife1.check("double decay, half-life 1");
        halfLife2.check("double decay, half-life 2");
    }

    // Absorption with B held at its known 30 ipm: 1000 ipm, 0.2 per mm,
    // 0 to 10 mm, 2 min each.
    void holdsAbsorptionWithFixedBackground()
    {
        std::mt19937_64 random(5);
        Hold hold, layer;
        for (int set = 0; set < Sets; ++set) {
            std::vector<Observation> runs;
            for (int i = 0; i <= 10; ++i)
                runs.push_back({double(std::poisson_distribution<long long>((1000 * std::exp(-0.2 * i) + 30) * 2)(random)),
                                0, 2, double(i), false});
            fit::Problem problem = fit::absorptionProblem(runs, std::nullopt);
            problem.fix("B", 30);
            const auto r = fit::fitPoisson(problem);
            QVERIFY(r);
            hold.add(*r, 1, 0.2);
            layer.addHalving(*r, 1, 0.2);
        }
        hold.check("absorption, B fixed, mu");
        layer.check("absorption, B fixed, half-value layer");
    }

    // Correct data at 3 → 0.3 pulses an interval over 1,000 intervals: p
    // below 5 % in about 5 % of the sets (χ²(ndf) gave about half). The
    // bootstrap here has 39 sets, which makes p ≤ 0.05 exactly "at most one
    // set beyond" and the test's level exact for any number of sets.
    void goodnessAtLowCounts()
    {
        const double minutes = 1.0 / 60, lambda = std::log(10.0) / (1000 * minutes);
        std::mt19937_64 random(6);
        fit::FitOptions options;
        options.profile = false;
        options.bootstrapSets = 39;
        int rejected = 0, sets = 0, chi2Rejected = 0;
        for (int set = 0; set < Sets; ++set) {
            const auto data = drawDecay(random, {{3 / minutes, lambda}}, 0, 1000, minutes);
            const auto r = fit::fitPoisson(fit::decayProblem(data, std::nullopt), options);
            QVERIFY(r);
            QVERIFY(r->pMethod.find("parametric bootstrap") == 0);
            ++sets;
            rejected += r->pValue <= 0.05;
            chi2Rejected += fit::chi2PValue(r->chi2, r->ndf) < 0.05;
        }
        qInfo("| %-40s | %4d | p ≤ 5 %%: %5.1f %% (from χ²(ndf): %5.1f %%) |", "goodness of fit, 3 → 0.3 pulses", sets,
              100.0 * rejected / sets, 100.0 * chi2Rejected / sets);
        // 5 % of 300 sets: 15 ± 3.8.
        QVERIFY(rejected >= 5 && rejected <= 27);
    }
};

QTEST_APPLESS_MAIN(FitCoverageTest)
#include "tst_fit_coverage.moc"
