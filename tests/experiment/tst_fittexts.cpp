// Every warning the fits give and every reason a fit could not be made, in
// German. The fits that give them are made: the models on seeded counts, the
// experiments' driver and the joint fit on runs that do not suit them, a
// class's table of such fits. Each text they give is matched by a template
// of experiment/FitTexts: in English (no translation, the C locale) its
// words come back as they were, in German (the lab's translation, de_DE)
// none of the English words is left and every number has its decimal comma.
// Every template is given by some fit, and every model's advice of the table
// of experiments has its German.
#include "experiment/ClassResults.h"
#include "experiment/Experiment.h"
#include "experiment/ExperimentTable.h"
#include "experiment/FitTexts.h"
#include "experiment/JointFit.h"
#include "fit/Models.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTranslator>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

using fit::Observation;

namespace {

// A decay's intervals drawn with their own seed: sources of (ipm at the
// start, half-life in min) over b ipm, n intervals of the given minutes; a
// background run of 10 min drawn after them, or none.
struct Decay {
    // Seeds the generator in drawn, so an entry gives the same counts on each run. The C++
    // standard fixes the output of mt19937_64 but not the algorithm of poisson_distribution, so
    // another standard library may draw other counts from the same seed.
    std::uint64_t seed;
    // Several sources add up in one run, each decaying with its own half-life; drawn turns the
    // half-life into a decay constant.
    std::vector<std::pair<double, double>> sources;
    double b;
    int n;
    double minutes;
    // Decides whether drawn returns a background observation for the fit. The rate b lies under
    // the intervals either way.
    bool background;
};

// Intervals are drawn first and the background last from one generator, so the background flag
// does not change the intervals. Drawing the background first would shift the random sequence and
// give other counts for the same seed.
std::pair<std::vector<Observation>, std::optional<Observation>> drawn(const Decay &d)
{
    std::mt19937_64 random(d.seed);
    std::vector<Observation> intervals;
    for (int i = 0; i < d.n; ++i) {
        const double t0 = i * d.minutes, t1 = t0 + d.minutes;
        // mu is the expected count of the interval, not a rate. For Guide's first interval the
        // background adds 30 × 0.25 = 7.5 pulses and the source 2000·(1 − e^(−0.0679))/0.2716 ≈
        // 483, together about 491.
        double mu = d.b * d.minutes;
        for (const auto &[a, halfLife] : d.sources) {
            const double lambda = std::log(2.0) / halfLife;
            mu += a * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda;
        }
        // The order is count, start, end, value of the varied quantity, background flag. Times are
        // in minutes, and a decay has no varied quantity, hence the 0.
        intervals.push_back({double(std::poisson_distribution<long long>(mu)(random)), t0, t1, 0, false});
    }
    std::optional<Observation> background;
    // The mean is b × 10 because the background observation spans 10 min: at 30 ipm about 300
    // pulses.
    if (d.background)
        background = Observation{double(std::poisson_distribution<long long>(d.b * 10)(random)), 0, 10, 0, true};
    return {intervals, background};
}

// The run a record keeps of such a decay: a poll at the end of each interval
// but the last, the count at the end.
ExperimentRun decayRun(qint64 number, const Decay &d)
{
    // The run uses the intervals of drawn and drops its background observation, so setting
    // d.background has no effect here. A test that needs a background adds a backgroundRun of its
    // own.
    ExperimentRun run;
    run.run = number;
    run.label = QStringLiteral("Cs-137");
    run.outcome = QStringLiteral("ended");
    run.minutes = d.n * d.minutes;
    // Polls hold the cumulative count, not the count of an interval, so the sum is carried through
    // the loop.
    qint64 sum = 0;
    const auto intervals = drawn(d).first;
    for (size_t i = 0; i < intervals.size(); ++i) {
        sum += qint64(intervals[i].count);
        // The last interval gets no poll: its end is the end of the run, and its pulses are in
        // run.count. Guide's 80 intervals thus give 79 polls. Poll times are in seconds, interval
        // ends in minutes, hence the factor 60.
        if (i + 1 < intervals.size())
            run.polls.push_back({intervals[i].end * 60, sum});
    }
    run.count = sum;
    return run;
}

ExperimentRun backgroundRun(qint64 number, qint64 count, double minutes)
{
    // Label, quantity, value and polls stay unset; the background flag is what sets the run apart
    // from a sample run.
    ExperimentRun run;
    run.run = number;
    run.background = true;
    run.outcome = QStringLiteral("ended");
    run.minutes = minutes;
    run.count = count;
    return run;
}

// A run counted at a value of the varied quantity.
ExperimentRun valueRun(qint64 number, const QString &quantity, double value, qint64 count, double minutes = 2)
{
    // Count and value are both set here, which observations relies on when it dereferences them.
    // Entries that need a run without one of them reset it afterwards.
    ExperimentRun run;
    run.run = number;
    run.label = QStringLiteral("Sr-90");
    run.outcome = QStringLiteral("ended");
    run.minutes = minutes;
    run.quantity = quantity;
    run.value = value;
    run.count = count;
    return run;
}

// A run of equal intervals of 10 s with these counts.
ExperimentRun countedRun(qint64 number, const QList<qint64> &counts)
{
    ExperimentRun run;
    run.run = number;
    run.outcome = QStringLiteral("ended");
    qint64 sum = 0;
    for (qsizetype i = 0; i < counts.size(); ++i) {
        sum += counts[i];
        // The last interval has its poll too, unlike in decayRun, and the poll's count equals
        // run.count. Counts of 3, 5, 4 give polls of 3, 8 and 12 at 10, 20 and 30 s.
        run.polls.push_back({10.0 * double(i + 1), sum});
    }
    // Ten seconds are a sixth of a minute, so three intervals make 0.5 min.
    run.minutes = counts.size() / 6.0;
    run.count = sum;
    return run;
}

// Runs at these values whose counts over 2 min follow the rate.
QList<ExperimentRun> valueRuns(const QString &quantity, const QList<double> &values,
                               const std::function<double(double)> &rate)
{
    QList<ExperimentRun> runs;
    // Runs are numbered from 1 in the order of the values, so a run appended later continues with
    // size + 1. The counts are the rounded expectation over 2 min without random scatter, so a
    // misfit in such a series comes from the shape of the rate.
    for (const double v : values)
        runs << valueRun(runs.size() + 1, quantity, v, std::llround(2 * rate(v)));
    return runs;
}

// An absorption's runs behind plates of these thicknesses, and an inverse
// square's at these distances.
QList<ExperimentRun> absorbed(const QList<double> &thicknesses, const QString &quantity = QStringLiteral("d/mm"))
{
    // The rate has no background term. Plates of 0, 2, 4 and 6 give counts of 2000, 1341, 899 and
    // 602.
    return valueRuns(quantity, thicknesses, [](double x) { return 1000 * std::exp(-0.2 * x); });
}

QList<ExperimentRun> squared(const QList<double> &distances)
{
    // The distances are measured from the source itself, with 30 ipm of background added: at 2 cm
    // the rate is 12500 + 30 ipm, a count of 25060.
    return valueRuns(QStringLiteral("x/cm"), distances, [](double x) { return 5e4 / (x * x) + 30; });
}

// A run of the two-source method: its count in 2 min.
ExperimentRun source(qint64 number, qint64 count)
{
    // The quantity is empty and the value 0, since this method varies nothing; the runs differ in
    // number and count.
    return valueRun(number, {}, 0, count);
}

ExperimentOptions model(const char *name)
{
    ExperimentOptions o;
    o.fitModel = QString::fromLatin1(name);
    return o;
}

ExperimentOptions::Fixed held(const char *name, double value)
{
    // The third member is the value as text. QString::number writes it with a decimal point
    // whatever the locale, as the expected English words need: -5 becomes "-5".
    return {QString::fromLatin1(name), value, QString::number(value)};
}

// What a fit says: its warnings, or why it could not be made.
QStringList saidBy(const FitReport &report)
{
    // An error takes the place of the warnings: a report with an error contributes that one text,
    // and its warnings, if it has some, are not returned.
    return report.error.isEmpty() ? report.warnings : QStringList{report.error};
}

// Without reports the driver's error is the one text. With reports, those that failed singly add
// their own error next to the warnings of the others.
QStringList saidBy(const std::optional<QList<FitReport>> &reports, const QString &error)
{
    if (!reports)
        return {error};
    QStringList said;
    for (const FitReport &r : *reports)
        said << saidBy(r);
    return said;
}

QStringList experiment(const ExperimentOptions &options, const QList<ExperimentRun> &runs)
{
    QString error;
    const auto reports = fitExperiment(options, runs, std::nullopt, error);
    return saidBy(reports, error);
}

QStringList joint(const ExperimentOptions &options, const QList<ExperimentRun> &runs)
{
    // An error can come back in two ways, as no report with the reason in error or as a report
    // carrying its own error, and both end up in the list.
    QString error;
    const auto report = fitJointDecay(options, runs, std::nullopt, error);
    return report ? saidBy(*report) : QStringList{error};
}

// The fit library's warnings of a problem, p from 50 bootstrap sets.
QStringList warned(const fit::Problem &problem)
{
    fit::FitOptions options;
    options.bootstrapSets = 50;
    std::string why;
    const auto r = fit::fitPoisson(problem, options, &why);
    // A fit that could not be made still returns a text. The reason is then printed by
    // everyTextInGerman when the expected words are not found, instead of an empty list.
    if (!r)
        return {QStringLiteral("no fit: ") + QString::fromStdString(why)};
    QStringList said;
    for (const std::string &w : r->warnings)
        said << QString::fromStdString(w);
    return said;
}

QStringList decay(const Decay &d, const QList<std::pair<const char *, double>> &fixed = {})
{
    const auto [intervals, background] = drawn(d);
    fit::Problem p = fit::decayProblem(intervals, background);
    // Values are held on the finished problem before it is fitted. An empty list leaves the
    // parameters free.
    for (const auto &[name, value] : fixed)
        p.fix(name, value);
    return warned(p);
}

QStringList doubleDecay(const Decay &d)
{
    const auto [intervals, background] = drawn(d);
    return warned(fit::doubleDecayProblem(intervals, background));
}

// The observations of runs at values, with a background run of 10 min at 30 ipm.
std::vector<Observation> observations(const QList<ExperimentRun> &runs)
{
    std::vector<Observation> data;
    // Precondition: count and value are set, as valueRun does; dereferencing an empty optional is
    // undefined behaviour. The start is 0 because such runs are independent measurements, not
    // intervals of one decay.
    for (const ExperimentRun &r : runs)
        data.push_back({double(*r.count), 0, r.minutes, *r.value, false});
    return data;
}
// 300 pulses in 10 min match the 30 ipm that the absorption and inverse-square rates below add, so
// a misfit there comes from the shape and not from a contradictory background.
const Observation Background{300, 0, 10, 0, true};

// The reports may come from several calls of fitExperiment joined together, which is how groups
// fitted with different options get into one table. The key names the figure that the table
// compares.
QStringList classTexts(const QList<FitReport> &reports, const QList<ExperimentRun> &runs, const QString &key)
{
    QStringList said;
    // An empty error is left out, as it would otherwise be checked as a text of its own.
    for (const ClassRow &row : classResults(reports, runs, key).rows)
        said << row.warnings << (row.error.isEmpty() ? QStringList() : QStringList{row.error});
    return said;
}

QList<FitReport> fitted(const ExperimentOptions &options, const QList<ExperimentRun> &runs)
{
    // A failure of the driver gives an empty list and its reason is dropped, so an entry using
    // this then shows up as expected words that were not found.
    QString error;
    return fitExperiment(options, runs, std::nullopt, error).value_or(QList<FitReport>());
}

// The decay that fits well, taken where the fault should come from something else: a wrong held
// value, a changed run or an unknown parameter. It lasts 80 × 0.25 = 20 min.
const Decay Guide{1, {{2000, 2.552}}, 30, 80, 0.25, true};

// A fit that gives these words among what it says.
struct Said {
    const char *name;
    // A function and not the texts themselves, so building the table makes no fit; the fit is made
    // when its test row runs.
    std::function<QStringList()> texts;
    // Each of these must occur in at least one of the texts. Further texts are allowed, but they
    // too have to pass the check of their German.
    QStringList words;
};

const QList<Said> &fits()
{
    // Static, since the test rows keep pointers to its elements: the list must outlive the rows
    // and must not change once it is built.
    static const QList<Said> all = {
        // The fit library's own, on decays of one and of two half-lives.
        {"no curvature, no convergence", [] { return decay({23, {{1.2, 127.6}}, 81.5, 40, 0.2, false}); },
         {"no curvature in some direction", "the fit did not converge"}},
        {"ill-conditioned", [] { return decay({100, {{769.8, 0.1}}, 14.5, 27, 1.6, true}); }, {"hardly tell"}},
        {"no profile, an interval at the bound", [] { return decay({4, {{1.3, 1}}, 147.9, 40, 0.2, true}); },
         {"could not be found", "interval reaches its bound 0"}},
        {"B on its bound", [] { return decay({49, {{8459.6, 0.6}}, 26.4, 15, 0.1, false}); }, {"one-sided"}},
        {"A on its bound", [] { return decay({8, {{2.9, 139.4}}, 5.4, 39, 0.4, true}); },
         {"lies on its bound 0: the data do not determine it"}},
        {"an interval without end", [] { return decay({152, {{4648.6, 0.1}}, 1.9, 21, 2.3, true}); },
         {"has no end"}},
        {"bootstrap sets lost", [] { return decay({25, {{1.6, 0.3}}, 4.4, 9, 0.2, false}); },
         {"bootstrap sets did not converge"}},
        {"few pulses", [] { return decay({5, {{80, 0.6}}, 0.1, 6, 1.1, false}); }, {"count a background run"}},
        {"the half-life loose", [] { return decay({7, {{17.7, 3.9}}, 36.2, 36, 0.7, false}); },
         {"the half-life is uncertain by"}},
        {"half-life 1 loose",
         [] { return doubleDecay({324, {{29063.7, 7.9}, {8.3, 115.34}}, 20.4, 37, 0.1, true}); },
         {"half-life 1 is uncertain by"}},
        {"half-life 2 loose",
         [] { return doubleDecay({147, {{1267.7, 4.3}, {811, 87.72}}, 0.5, 38, 1.5, false}); },
         {"half-life 2 is uncertain by"}},
        {"one half-life for two",
         [] { return decay({1, {{20000, 0.4}, {3000, 2.4}}, 30, 120, 5.0 / 60, true}); },
         {"try the double decay"}},
        {"a value held wrong", [] { return decay(Guide, {{"B", 36}}); }, {"the value held (B = 36)"}},
        {"values held wrong", [] { return decay(Guide, {{"B", 36}, {"lambda", 0.3}}); },
         {"the values held (lambda = 0.3, B = 36)"}},
        // The other models' advice, each fitted to counts of another shape.
        {"absorption not exponential",
         [] {
             // The rate falls as a power and not as an exponential: from 10030 ipm at 0 to
             // 10000/16 + 30 = 655 ipm at 10 mm.
             const auto runs = valueRuns("d/mm", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                         [](double x) { return 10000 / std::pow(1 + 0.3 * x, 2) + 30; });
             return warned(fit::absorptionProblem(observations(runs), Background));
         },
         {"where the attenuation is exponential"}},
        {"inverse square of another exponent",
         [] {
             // The rate falls with the third power of x + 1.5, from about 116650 ipm at 2 cm to
             // about 2060 at 12 cm, while the false below leaves the exponent fixed. That is the
             // case in which the advice to free it makes sense.
             const auto runs = valueRuns("x/cm", {2, 3, 4, 5, 6, 8, 10, 12},
                                         [](double x) { return 5e6 / std::pow(x + 1.5, 3) + 30; });
             return warned(fit::inverseSquareProblem(observations(runs), Background, false));
         },
         {"try the exponent free"}},
        {"a plateau that bends",
         [] {
             // A parabola around 500 V: 5000 ipm in the middle and 7000 at both ends. The counts
             // are 10000 and 14000, far more apart than the Poisson scatter of about 100, so no
             // flat or sloping line fits.
             const auto runs = valueRuns("U/V", {400, 420, 440, 460, 480, 500, 520, 540, 560, 580, 600},
                                         [](double v) { return 5000 * (1 + 4e-5 * (v - 500) * (v - 500)); });
             return warned(fit::plateauProblem(observations(runs)));
         },
         {"the plateau's flat part"}},

        // The experiments' driver: runs that do not suit the model.
        {"no such model", [] { return experiment(model("halflife"), {decayRun(1, Guide)}); }, {"is no model"}},
        {"no such parameter",
         [] {
             ExperimentOptions o = model("decay");
             o.fixed = {held("C", 1)};
             return experiment(o, {decayRun(1, Guide)});
         },
         {"has no parameter \"C\""}},
        {"a value held below its bound",
         [] {
             ExperimentOptions o = model("decay");
             o.fixed = {held("B", -5)};
             return experiment(o, {decayRun(1, Guide)});
         },
         {"--fix: B = -5 lies below its bound"}},
        {"no sample run", [] { return experiment(model("decay"), {backgroundRun(1, 300, 10)}); },
         {"the runs given hold none"}},
        {"no intervals",
         [] {
             // The total count stays, but without polls the run cannot be divided into intervals.
             ExperimentRun run = decayRun(3, Guide);
             run.polls.clear();
             return experiment(model("decay"), {run});
         },
         {"has no count lines of its intervals"}},
        {"a count going down",
         [] {
             // Cumulative counts may not fall. The polls before this one already hold Guide's
             // first pulses, so a 0 at index 5 is a step down.
             ExperimentRun run = decayRun(3, Guide);
             run.polls[5].count = 0;
             return experiment(model("decay"), {run});
         },
         {"goes down between two polls"}},
        {"too few intervals",
         [] { return experiment(model("decay"), {decayRun(1, {1, {{2000, 2.552}}, 30, 3, 0.25, false})}); },
         {"needs at least 4 intervals of a run"}},
        {"no count", [] {
             QList<ExperimentRun> runs = absorbed({0, 2, 4, 6});
             // The count is missing and the outcome changed with it, because the text names the
             // outcome in brackets as the reason.
             runs[2].count.reset();
             runs[2].outcome = QStringLiteral("aborted");
             return experiment(model("absorption"), runs);
         },
         {"has no count to fit (aborted)"}},
        {"no value", [] {
             QList<ExperimentRun> runs = absorbed({0, 2, 4, 6});
             // The quantity stays set, so the value alone is missing.
             runs[1].value.reset();
             return experiment(model("absorption"), runs);
         },
         {"has no value of a varied quantity"}},
        {"two quantities", [] {
             QList<ExperimentRun> runs = absorbed({0, 2, 4, 6});
             // One run out of four is enough: a series must vary the same quantity throughout.
             runs[3].quantity = QStringLiteral("x/cm");
             return experiment(model("absorption"), runs);
         },
         {"vary different quantities"}},
        {"too few values", [] {
             return experiment(model("absorption"), absorbed({0, 2}));
         },
         {"(without a background)"}},
        {"too few values with a background", [] {
             QList<ExperimentRun> runs = absorbed({0, 2});
             // The same two plates as in the entry before, but the background run changes the text
             // to its other form, so both forms are covered.
             runs << backgroundRun(3, 300, 10);
             return experiment(model("absorption"), runs);
         },
         {"(with a background)"}},
        {"too few voltages", [] {
             return experiment(model("plateau"), valueRuns("U/V", {400, 500}, [](double) { return 5000.0; }));
         },
         {"values of the varied quantity at least; the runs give 2"}},
        {"more parameters than runs", [] {
             ExperimentOptions o = model("absorption");
             // B is held twice. The expected text still counts two parameters against two
             // observations, so naming B again does not remove a second one; with these entries
             // the runs get past the check on too few values that two plates met above.
             o.fixed = {held("B", 30), held("B", 30)};
             return experiment(o, absorbed({0, 2}));
         },
         {"needs more observations (2) than parameters (2)"}},
        {"the source at the nearest point", [] {
             ExperimentOptions o = model("inverse-square");
             // The nearest run is at 2 cm, so with x0 held at −2 the sum x + x0 is 0 there.
             o.fixed = {held("x0", -2)};
             return experiment(o, squared({2, 4, 6, 8}));
         },
         {"the start values expect no pulse"}},
        {"no density of matter", [] {
             ExperimentOptions o = model("absorption");
             // A subnormal double: greater than 0, yet so small that dividing 1 by it overflows to
             // infinity.
             o.densityGramsPerCm3 = 1e-320;
             return experiment(o, absorbed({0, 2, 4, 6}));
         },
         {"a density of"}},
        {"a density for a mass thickness", [] {
             ExperimentOptions o = model("absorption");
             o.densityGramsPerCm3 = 2.7;
             // The unit is a mass per area, which has the density in it already, so a density
             // given as well contradicts it.
             return experiment(o, absorbed({0, 2, 4, 6}, QStringLiteral("d/mg/cm2")));
         },
         {"already a mass thickness"}},
        {"a density for no thickness", [] {
             ExperimentOptions o = model("absorption");
             o.densityGramsPerCm3 = 2.7;
             // The unit is a count of sheets and not a length, so a density cannot turn it into a
             // mass thickness. The text puts the quantity in quotes, which englishIn takes out
             // before it looks for English words.
             return experiment(o, absorbed({0, 2, 4, 6}, QStringLiteral("d/Blatt")));
         },
         {"the runs vary \"d/Blatt\""}},
        {"two sources without a background", [] {
             // The run in the middle is the one with both sources. Its 110000 pulses are fewer
             // than 2 × 60000, as dead time would have it, so the missing background is what the
             // text is about.
             return experiment(model("dead-time"), {source(1, 60000), source(2, 110000), source(3, 60000)});
         },
         {"sample run(s) and no background"}},
        {"two sources, one missing", [] {
             return experiment(model("dead-time"), {source(1, 60000), source(2, 110000), backgroundRun(3, 300, 10)});
         },
         {"sample run(s) and a background"}},
        {"two sources counting less together", [] {
             return experiment(model("dead-time"),
                               {source(1, 60000), source(2, 50000), source(3, 60000), backgroundRun(4, 300, 10)});
         },
         {"these rates give no dead time"}},
        {"Poisson test without intervals", [] {
             ExperimentRun run = countedRun(1, {3, 5, 4});
             run.polls.clear();
             return experiment(model("poisson"), {run});
         },
         {"has no counts of its intervals"}},
        {"Poisson test of one interval", [] { return experiment(model("poisson"), {countedRun(1, {4})}); },
         {"needs at least 2 intervals"}},
        {"Poisson test of nothing",
         [] { return experiment(model("poisson"), {countedRun(1, {0, 0, 0, 0})}); },
         {"no pulse was counted"}},
        {"Poisson test of few", [] { return experiment(model("poisson"), {countedRun(1, {3, 5, 4, 6})}); },
         {"too few intervals"}},

        // The joint fit.
        {"joint, no such parameter", [] {
             ExperimentOptions o = model("decay");
             o.fixed = {held("C", 1)};
             return joint(o, {decayRun(1, Guide), decayRun(2, Guide)});
         },
         {"the joint decay has no parameter \"C\""}},
        {"joint, runs left out", [] {
             ExperimentRun none = decayRun(3, Guide);
             none.polls.clear();
             // Three intervals are too few and the third run has none, so run 1 remains. The
             // expected text gives a reason for each run left out, in the order of the runs.
             const ExperimentRun few = decayRun(2, {2, {{2000, 2.552}}, 30, 3, 0.25, false});
             return joint(model("decay"), {decayRun(1, Guide), few, none});
         },
         {"the runs give 1 (run 2 has 3 intervals; run 3 has no counts of its intervals)"}},
        {"joint, no runs", [] { return joint(model("decay"), {backgroundRun(1, 300, 10)}); }, {"the runs give 0"}},
        {"joint, B held below its bound", [] {
             ExperimentOptions o = model("decay");
             o.fixed = {held("B", -1)};
             o.excluded = {{0, 3}};
             return joint(o, {decayRun(1, Guide), decayRun(2, Guide), backgroundRun(3, 300, 10)});
         },
         {"B = -1 lies below its bound: B is at least 0"}},
        {"joint, two half-lives", [] {
             // Both runs start at 20000 ipm over 30 ipm but have half-lives of 2.5 and 6 min, and
             // a shared half-life cannot describe both. The words stop after "p = " because the
             // number is not part of the check.
             return joint(model("decay"), {decayRun(1, {1, {{20000, 2.5}}, 30, 80, 0.25, false}),
                                           decayRun(2, {2, {{20000, 6}}, 30, 80, 0.25, false})});
         },
         {"the model does not describe the counts: p = "}},

        // A class's groups without their figure.
        {"class, no meaningful result", [] {
             // The second run is the decay of the table's first entry, whose fit neither converges
             // nor has curvature in some direction, so its group has no half-life to show beside
             // Guide's.
             const QList<ExperimentRun> runs{decayRun(1, Guide),
                                             decayRun(2, {23, {{1.2, 127.6}}, 81.5, 40, 0.2, false})};
             return classTexts(fitted(model("decay"), runs), runs, QStringLiteral("half_life_min"));
         },
         {"no meaningful result"}},
        // Groups that fitted with other options: the figure held by one, not fitted by another.
        {"class, held fixed", [] {
             ExperimentOptions o = model("decay");
             o.fixed = {held("lambda", 0.27)};
             const QList<ExperimentRun> runs{decayRun(1, Guide)};
             // The same run is fitted twice, free and with lambda held, and the two lists are
             // joined. The half-life follows from lambda, so in the second report it is held as
             // well.
             return classTexts(fitted(model("decay"), runs) + fitted(o, runs), runs,
                               QStringLiteral("half_life_min"));
         },
         {"held fixed"}},
        {"class, no figure", [] {
             QList<ExperimentRun> runs = squared({2, 3, 4, 6, 8});
             // squared has numbered its five runs from 1, so the background run takes number 6.
             runs << backgroundRun(6, 300, 10);
             ExperimentOptions free = model("inverse-square");
             free.freeExponent = true;
             // With the exponent free the first fit yields n; the second leaves it fixed and so
             // has no such figure for its group. The table takes its key from the first.
             return classTexts(fitted(free, runs) + fitted(model("inverse-square"), runs), runs, QStringLiteral("n"));
         },
         {"no figure"}},
    };
    return all;
}

// The German as the lab and the report show it: its translation loaded, the
// locale German.
class German {
public:
    German()
    {
        // Without the translation each text would come back in English and fail row after row, so
        // the program stops at once.
        if (!translator_.load(QStringLiteral(":/i18n/geiger-lab_de.qm")))
            qFatal("no German translation");
        QCoreApplication::installTranslator(&translator_);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    // Undoes both settings in the body, while translator_ still exists. An object of this class
    // must therefore live just as long as German is wanted.
    ~German()
    {
        QCoreApplication::removeTranslator(&translator_);
        QLocale::setDefault(before_);
    }
    German(const German &) = delete;
    German &operator=(const German &) = delete;

private:
    QTranslator translator_;
    // Default-constructed before the constructor's body runs, so it holds the default locale from
    // before the switch to German.
    QLocale before_;
};

// English words German has no use for, once the command line's options and
// what stands in quotes are taken out.
const QRegularExpression EnglishWords(QStringLiteral(
    "\\b(the|of|and|is|are|with|without|from|no|not|its|at|by|to|or|has|have|needs|run|runs|fit|fits|fitted|"
    "pulses|interval|intervals|count|counts|background|value|values|left|out|bound|data|does|do|did|one|each|"
    "held|free|try|measure|only|figure|figures|result|lies|least|model|models)\\b"));
// Finds a point between two digits: "0.3" is a fault, "0,3" is not. A German thousands separator
// as in "1.000" would match too.
const QRegularExpression DecimalPoint(QStringLiteral("\\d\\.\\d"));

QString englishIn(QString german)
{
    // Options such as --fix and quoted labels or quantities are the same in both languages and may
    // contain English words or points. The text is a copy, so the caller's stays whole for the
    // message.
    german.remove(QRegularExpression(QStringLiteral("--\\S+|\"[^\"]*\"|„[^“]*“")));
    if (const QRegularExpressionMatch m = EnglishWords.match(german); m.hasMatch())
        return m.captured(1);
    if (const QRegularExpressionMatch m = DecimalPoint.match(german); m.hasMatch())
        return m.captured();
    // An empty result means that neither an English word nor a decimal point was found.
    return {};
}

// Whether the text has its template, the same words again in English, and
// German words; the fault said.
QString fault(const QString &text)
{
    // This half must come before the German object is created: with a translation installed the
    // words would not come back in English. The C locale keeps the decimal point.
    QLocale::setDefault(QLocale::c());
    // An empty string is what localFitText gives for a text that fits no template, so it is told
    // apart from words that came back changed.
    if (const QString english = localFitText(text); english != text)
        return english.isEmpty() ? QStringLiteral("no template") : QStringLiteral("in English \"%1\"").arg(english);
    // Lives to the end of the function and then restores the C locale set above, not the one
    // before the call; cleanup puts the system's back.
    const German german;
    const QString shown = localFitText(text);
    // A template without its translation falls back to the English source. This catches it even
    // where the text has none of the words or decimal points that englishIn looks for.
    if (shown == text)
        return QStringLiteral("the same in German");
    if (const QString word = englishIn(shown); !word.isEmpty())
        return QStringLiteral("the English \"%1\" in \"%2\"").arg(word, shown);
    return {};
}

} // namespace

// Qt Test keeps row data by metatype, so the pointer type must be declared before addColumn and
// QFETCH use it.
Q_DECLARE_METATYPE(const Said *)

class FitTextsTest : public QObject {
    Q_OBJECT

    QSet<QString> met_; // the templates the fits' texts matched

private slots:
    // Qt Test calls this after each test function and each data row, also after a failed one, so
    // the C locale that fault leaves behind does not reach the next.
    void cleanup() { QLocale::setDefault(QLocale::system()); }

    void everyTextInGerman_data()
    {
        QTest::addColumn<const Said *>("said");
        for (const Said &s : fits())
            QTest::newRow(s.name) << &s;
    }

    void everyTextInGerman()
    {
        QFETCH(const Said *, said);
        // The fits are made once for the row, and both loops below work on the same texts.
        const QStringList texts = said->texts();
        for (const QString &words : said->words)
            QVERIFY2(std::any_of(texts.begin(), texts.end(), [&](const QString &t) { return t.contains(words); }),
                     qPrintable(QStringLiteral("\"%1\" not among:\n").arg(words) + texts.join(u'\n')));
        for (const QString &text : texts) {
            // Recorded before the German is checked, so a text with a faulty translation still
            // counts as given. QFAIL leaves the function, though: templates of the texts after it
            // are not recorded, and everyTemplateGiven may then fail as well.
            met_.insert(fitTextTemplate(text));
            if (const QString f = fault(text); !f.isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1: %2").arg(text, f)));
        }
    }

    // Each template is a text some fit above gives: none stands for a text
    // that is no more, and the table of fits is complete.
    void everyTemplateGiven()
    {
        // Relies on Qt Test running the slots in the order of their declaration on one object, so
        // that met_ is filled by now. If this function is run alone there is nothing to compare
        // and it is skipped; with just some rows run, the missing templates would fail.
        if (met_.isEmpty())
            QSKIP("needs everyTextInGerman's fits");
        for (const QString &t : fitTextTemplates())
            QVERIFY2(met_.contains(t), qPrintable(t));
    }

    // What each model of the table advises where it does not describe the
    // counts, in German.
    void everyAdviceInGerman()
    {
        int advised = 0;
        for (const ExperimentModel &m : experimentTable()) {
            // A model without a problem function has no fit problem to build and so no advice to
            // check.
            if (!m.problem)
                continue;
            std::vector<Observation> data;
            // Eight observations of 10 pulses, as adjoining one-minute intervals or as one-minute
            // runs at the values 1 to 8, depending on what the model takes. The counts need not
            // suit the model, since the problem is built here but not fitted.
            for (int i = 0; i < 8; ++i)
                data.push_back(m.shape == RunShape::Intervals ? Observation{10, double(i), double(i + 1), 0, false}
                                                              : Observation{10, 0, 1, double(i + 1), false});
            const ExperimentOptions options;
            QString why;
            const std::optional<fit::Problem> problem = m.problem(ModelFit{options, data, std::nullopt, false}, why);
            QVERIFY2(problem, qPrintable(m.name + u' ' + why));
            if (problem->misfit.empty())
                continue;
            ++advised;
            // The advice is put behind the opening that a misfit warning has, since fault looks up
            // whole texts. The p with decimals makes the check cover the decimal comma too.
            const QString text = QStringLiteral("the model does not describe the counts: p = 0.00312; ")
                                 + QString::fromStdString(problem->misfit);
            const QString f = fault(text);
            QVERIFY2(f.isEmpty(), qPrintable(m.name + QStringLiteral(": ") + f));
        }
        // Without a lower limit the test would pass if the table were empty or its models had lost
        // their advice.
        QVERIFY(advised >= 4);
    }

    // A number, a run and the values held as the caller writes them.
    void partsInGerman_data()
    {
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        // Held values are separated by commas in English but by semicolons in German, where the
        // comma is the decimal sign: "B = 36, lambda = 0.3" becomes "B = 36; lambda = 0,3".
        QTest::newRow("values held")
            << "the counts do not agree with the values held (B = 36, lambda = 0.3): fitted, B = 31.2, lambda = 0.268, "
               "and χ²_λ falls by 12.4 (p = 0.00203); free them or check the values"
            << "die Zählwerte passen nicht zu den festgehaltenen Werten (B = 36; lambda = 0,3): die Anpassung ergibt "
               "B = 31,2; lambda = 0,268, und χ²_λ fällt um 12,4 (p = 0,00203); die Werte freigeben oder prüfen";
        // The model's name and the quoted label stay as they are, while the words around them and
        // the part about intervals left out are translated.
        QTest::newRow("a run and what was fitted")
            << "decay, run 3 \"Cs-137\", 40 intervals, 2 left out: needs more observations (40) than parameters (41)"
            << "decay, Lauf 3 \"Cs-137\", 40 Intervalle, 2 weggelassen: braucht mehr Beobachtungen (40) als Parameter "
               "(41)";
        // The template has the parameter's name in two places, and both must hold the same name
        // for the text to match.
        QTest::newRow("a parameter named twice")
            << "--fix: x0 = -2.5 lies below its bound: x0 is at least -2"
            << "fester Wert: x0 = -2,5 liegt unter seiner Grenze: x0 ist mindestens -2";
        // The counterpart: x0 and B differ, so no template matches and the result is empty.
        QTest::newRow("not the same parameter twice")
            << "--fix: x0 = -2.5 lies below its bound: B is at least -2" << "";
    }

    void partsInGerman()
    {
        QFETCH(QString, english);
        QFETCH(QString, german);
        // Holds German for the rest of the function. The call below goes to localFitText directly,
        // without the English half of fault.
        const German language;
        QCOMPARE(localFitText(english), german);
    }
};

// Creates a QCoreApplication, which installTranslator needs, but no GUI.
QTEST_GUILESS_MAIN(FitTextsTest)
#include "tst_fittexts.moc"
