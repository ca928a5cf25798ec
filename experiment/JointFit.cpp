/*
 * Fits one decay constant to several sample runs at once and can split that fit again into a decay
 * report for each run. While JointFitter is built, poolBackground hands it the sample runs, which
 * land in taken_ or, with a reason, in skipped_; fit() then builds the problem, holds the fixed
 * parameters, runs the fit and writes the report. The order of taken_ ties it together: it sets
 * the numbers in A_1, A_2 and the order of joint_runs and joint_labels, by which jointSlices finds
 * each run again.
 */
#include "experiment/JointFit.h"

#include "fit/Models.h"

#include <QJsonArray>

#include <cmath>
#include <string>

namespace {

// jointSlices turns away a report without this model name, so the report and the test have to
// share the constant.
const QString JointDecay = QStringLiteral("joint-decay");

// The other keys grow from the figure's own: A_run_7 gives A_run_7_sigma and A_run_7_interval. The
// index j is not checked, so a caller tests a parameter that may be absent first.
FitFigure figureOf(const fit::Result &r, int j, const QString &name, const QString &key, const QString &unit)
{
    FitFigure f{name, key, key + QStringLiteral("_sigma"), unit, r.value[size_t(j)], r.sigma[size_t(j)]};
    f.interval = r.interval[size_t(j)];
    f.intervalKey = key + QStringLiteral("_interval");
    f.fixed = r.fixed[size_t(j)];
    // A default text of six significant digits, so 0.01234567 becomes 0.0123457; figures()
    // replaces it with the text given to --fix.
    if (f.fixed)
        f.fixedText = QString::number(f.value, 'g', 6);
    return f;
}

// A sample run as the joint fit takes it: its intervals not left out.
struct JointRun {
    // A pointer, not a copy: the run has to stay alive until the report is written.
    const ExperimentRun *run = nullptr;
    std::vector<fit::Observation> intervals;
    int leftOut = 0;
};

QString numbersText(const QList<qint64> &numbers)
{
    QStringList text;
    for (const qint64 n : numbers)
        text << QString::number(n);
    return text.join(QStringLiteral(", "));
}

class JointFitter {
public:
    JointFitter(const ExperimentOptions &options, const QList<ExperimentRun> &runs,
                const std::optional<ExperimentBackground> &given)
        : options_(options)
    {
        PooledBackground pooled =
            poolBackground(options, runs, given, [this](const ExperimentRun &run, int place) { take(run, place); });
        background_ = std::move(pooled.background);
        backgroundRuns_ = std::move(pooled.runs);
    }

    // Ends in one of three ways: nullopt with the reason in error when a --fix name is unknown or
    // too few runs remain, a report with its own error set when the fit fails, or a complete
    // report.
    std::optional<FitReport> fit(QString &error)
    {
        for (const ExperimentOptions::Fixed &f : options_.fixed)
            if (f.name != QLatin1String("A") && f.name != QLatin1String("lambda") && f.name != QLatin1String("B")) {
                error = QStringLiteral("--fix: the joint decay has no parameter \"%1\"; its parameters are A, lambda, "
                                       "B (A and B held for every run)")
                            .arg(f.name);
                return std::nullopt;
            }
        if (taken_.size() < 2) {
            error = QStringLiteral("the joint decay fits two sample runs at least, each with 4 intervals or more; "
                                   "the runs give %1%2")
                        .arg(taken_.size())
                        .arg(skipped_.isEmpty() ? QString() : QStringLiteral(" (") + skipped_.join(QStringLiteral("; ")) + u')');
            return std::nullopt;
        }
        std::vector<std::vector<fit::Observation>> data;
        for (const JointRun &r : std::as_const(taken_))
            data.push_back(r.intervals);
        std::optional<fit::Observation> bg;
        // The background enters as one more observation, marked by its last field; jointSlices
        // finds it again by that mark.
        if (background_)
            bg = fit::Observation{double(background_->count), 0, background_->minutes, 0, true};
        fit::Problem problem = fit::jointDecayProblem(data, bg);
        hold(problem);
        if (options_.deadTimeSeconds)
            fit::applyDeadTime(problem, *options_.deadTimeSeconds);
        fit::FitOptions fitOptions;
        fitOptions.goodness = !options_.counting;
        std::string why;
        const auto result = fit::fitPoisson(problem, fitOptions, &why);
        FitReport report = frame();
        if (!result) {
            report.error = QStringLiteral("%1, %2: %3").arg(JointDecay, report.subject, QString::fromStdString(why));
            return report;
        }
        takeFit(report, problem, *result);
        figures(report, *result);
        return report;
    }

private:
    // The place has to number the runs as options_.excluded does, since the pairs there are a
    // place and an interval index.
    void take(const ExperimentRun &run, int place)
    {
        const QString name = QStringLiteral("run %1").arg(run.run);
        const auto all = run.polls.empty() ? std::nullopt : intervalsOf(run, true);
        if (!all) {
            skipped_ << name + QStringLiteral(" has no counts of its intervals");
            return;
        }
        JointRun r{&run, {}, 0};
        for (size_t i = 0; i < all->size(); ++i) {
            const fit::Observation &o = (*all)[i];
            const double middle = (o.begin + o.end) / 2;
            // The index i counts the intervals before any is dropped, so one exclusion does not
            // shift the next. The range is judged by the middle, both ends included: an interval
            // from 10 to 11 stays in a range of 2 to 10.5 but falls out of 2 to 10.
            if (options_.excluded.contains({place, int(i)})
                || (options_.range && (middle < options_.range->first || middle > options_.range->second)))
                ++r.leftOut;
            else
                r.intervals.push_back(o);
        }
        if (r.intervals.size() < 4) {
            skipped_ << name + QStringLiteral(" has %1 intervals").arg(r.intervals.size());
            return;
        }
        taken_.append(r);
    }

    // The parameters --fix holds: λ, and A or B of every run.
    void hold(fit::Problem &problem) const
    {
        // One name can hold several parameters: A matches A_1 and A_2 through the underscore, B
        // matches a shared B or B_1 and B_2, lambda matches itself.
        for (const ExperimentOptions::Fixed &f : options_.fixed)
            for (const std::string &name : problem.names) {
                const QString n = QString::fromStdString(name);
                if (n == f.name || n.startsWith(f.name + u'_'))
                    problem.fix(name, f.value);
            }
    }

    FitReport frame() const
    {
        FitReport report;
        report.model = JointDecay;
        QList<qint64> numbers;
        size_t intervals = 0;
        int leftOut = 0;
        QJsonArray runs, labels;
        for (const JointRun &r : taken_) {
            numbers << r.run->run;
            intervals += r.intervals.size();
            leftOut += r.leftOut;
            // Both arrays get one entry for each taken run in the same order; report.runs cannot
            // serve for this, as it also holds the background runs.
            runs.append(r.run->run);
            labels.append(r.run->label);
        }
        // Runs 3 and 4 with 38 intervals kept, 2 dropped and a background read: "runs 3, 4, 38
        // intervals, 2 left out: one half-life, each run its own A, one background".
        report.subject = QStringLiteral("runs %1, %2 intervals%3: one half-life, each run its own A%4")
                             .arg(numbersText(numbers))
                             .arg(intervals)
                             .arg(leftOut > 0 ? QStringLiteral(", %1 left out").arg(leftOut) : QString(),
                                  background_ ? QStringLiteral(", one background") : QStringLiteral(" and B"));
        report.runs = numbers;
        report.runs << backgroundRuns_;
        report.xTitle = QStringLiteral("time since the run's start, min");
        report.background = background_;
        report.extra.insert(QStringLiteral("joint_runs"), runs);
        report.extra.insert(QStringLiteral("joint_labels"), labels);
        if (background_)
            report.notes << QStringLiteral("background %1 pulses in %2 min (%3), fitted with its Poisson uncertainty")
                                .arg(background_->count)
                                .arg(background_->minutes, 0, 'f', 3)
                                .arg(background_->source);
        else
            report.notes << QStringLiteral("no background: each run's B fitted with the rest");
        if (!skipped_.isEmpty())
            report.notes << QStringLiteral("left out of the joint fit: ") + skipped_.join(QStringLiteral("; "));
        return report;
    }

    // Translates the fit's names into the report's. The fit numbers the runs by position from 1,
    // the report by run number: if the second taken run is run 17, A_2 becomes A_run_17. A
    // negative index for B tells that the other form of B is in use.
    void figures(FitReport &report, const fit::Result &r) const
    {
        const int lambda = r.index("lambda");
        report.parameters << figureOf(r, lambda, QStringLiteral("lambda"), QStringLiteral("lambda"), QStringLiteral("/min"));
        if (const int b = r.index("B"); b >= 0)
            report.parameters << figureOf(r, b, QStringLiteral("B"), QStringLiteral("B"), QStringLiteral("ipm"));
        for (int k = 0; k < taken_.size(); ++k) {
            const qint64 number = taken_[k].run->run;
            const std::string index = std::to_string(k + 1);
            report.parameters << figureOf(r, r.index("A_" + index), QStringLiteral("A, run %1").arg(number),
                                          QStringLiteral("A_run_%1").arg(number), QStringLiteral("ipm"));
            if (const int b = r.index("B_" + index); b >= 0)
                report.parameters << figureOf(r, b, QStringLiteral("B, run %1").arg(number),
                                              QStringLiteral("B_run_%1").arg(number), QStringLiteral("ipm"));
        }
        // The half-life is lambda converted, not a parameter of its own: 0.0693 per minute is
        // about 10 min. It is held whenever lambda is.
        const auto h = fit::halving(r.value[size_t(lambda)], r.sigma[size_t(lambda)]);
        FitFigure half{QStringLiteral("half-life"), QStringLiteral("half_life_min"), QStringLiteral("half_life_sigma_min"),
                       QStringLiteral("min"), h.value, h.sigma};
        half.interval = fit::halving(r.interval[size_t(lambda)]);
        half.intervalKey = QStringLiteral("half_life_interval_min");
        half.fixed = r.fixed[size_t(lambda)];
        if (half.fixed)
            half.fixedText = QString::number(h.value, 'g', 6);
        // Puts back the digits as given to --fix, by the same prefix rule as hold(). The half-life
        // goes into derived, outside this loop, so it keeps its computed text and does not get
        // lambda's.
        for (FitFigure &f : report.parameters)
            for (const ExperimentOptions::Fixed &given : options_.fixed)
                if (f.fixed && (f.key == given.name || f.key.startsWith(given.name + u'_')))
                    f.fixedText = given.text;
        report.derived << half;
    }

    const ExperimentOptions &options_;
    QList<JointRun> taken_;
    QStringList skipped_;
    QList<qint64> backgroundRuns_;
    std::optional<ExperimentBackground> background_;
};

} // namespace

std::optional<FitReport> fitJointDecay(const ExperimentOptions &options, const QList<ExperimentRun> &runs,
                                       const std::optional<ExperimentBackground> &background, QString &error)
{
    return JointFitter(options, runs, background).fit(error);
}

// Nothing is fitted again: each slice gets a decay problem of its own, with three parameters
// copied from the joint result. A report that lacks the problem or the result gives an empty list.
QList<FitReport> jointSlices(const FitReport &joint)
{
    QList<FitReport> slices;
    if (joint.model != JointDecay || !joint.problem || !joint.result)
        return slices;
    const fit::Problem &problem = *joint.problem;
    const fit::Result &r = *joint.result;
    const QJsonArray runs = joint.extra.value(QStringLiteral("joint_runs")).toArray();
    const QJsonArray labels = joint.extra.value(QStringLiteral("joint_labels")).toArray();
    const int lambda = r.index("lambda"), shared = r.index("B");
    std::optional<fit::Observation> background;
    for (const fit::Observation &o : problem.data)
        if (o.background)
            background = o;
    for (qsizetype k = 0; k < runs.size(); ++k) {
        const std::string index = std::to_string(k + 1);
        const int a = r.index("A_" + index), b = shared >= 0 ? shared : r.index("B_" + index);
        if (a < 0 || b < 0 || lambda < 0)
            continue;
        std::vector<fit::Observation> intervals;
        // The joint problem keeps an interval's run in x, counted from 0, so run k owns those
        // whose x rounds to k. The copy gets x = 0, being now in a problem of one run.
        for (fit::Observation o : problem.data)
            if (!o.background && std::lround(o.x) == k) {
                o.x = 0;
                intervals.push_back(o);
            }
        FitReport slice = joint;
        slice.model = QStringLiteral("decay");
        const qint64 number = qint64(runs.at(k).toDouble());
        slice.runs = {number};
        slice.sampleLabel = labels.at(k).toString();
        slice.subject = QStringLiteral("run %1, %2 intervals (the joint fit)").arg(number).arg(intervals.size());
        fit::Problem own = fit::decayProblem(intervals, shared >= 0 ? background : std::nullopt);
        // This order has to be that of decayProblem's names, because part.names comes from there
        // while the values follow take.
        const int take[3] = {a, lambda, b};
        fit::Result part;
        part.names = own.names;
        for (const int i : take) {
            part.value.push_back(r.value[size_t(i)]);
            part.sigma.push_back(r.sigma[size_t(i)]);
            part.interval.push_back(r.interval[size_t(i)]);
            part.fixed.push_back(r.fixed[size_t(i)]);
            part.atBound.push_back(r.atBound[size_t(i)]);
        }
        // Picks the rows and columns of the three parameters: with take = {5, 0, 6}, entry [0][1]
        // comes from [5][0] of the joint matrix. Entries the joint matrix lacks stay zero.
        part.covariance.assign(3, std::vector<double>(3, 0.0));
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (size_t(take[i]) < r.covariance.size() && size_t(take[j]) < r.covariance[size_t(take[i])].size())
                    part.covariance[size_t(i)][size_t(j)] = r.covariance[size_t(take[i])][size_t(take[j])];
        // These figures describe the joint fit over the taken runs together, not how well this one
        // run agrees with its curve.
        part.chi2 = r.chi2;
        part.ndf = r.ndf;
        part.pValue = r.pValue;
        part.pMethod = r.pMethod;
        part.warnings = r.warnings;
        part.meaningful = r.meaningful;
        slice.problem = own;
        slice.result = part;
        slice.background = shared >= 0 ? joint.background : std::nullopt;
        slice.parameters.clear();
        for (const FitFigure &f : joint.parameters)
            if (f.key == QLatin1String("lambda") || f.key == QStringLiteral("A_run_%1").arg(number)
                || f.key == QStringLiteral("B_run_%1").arg(number) || f.key == QLatin1String("B"))
                slice.parameters << f;
        slices << slice;
    }
    return slices;
}
