/*
 * Fits a model to counted runs and writes each outcome as a terminal table or as JSON.
 * fitExperiment() builds a Fitter, which pools the background runs, keeps the rest as samples and
 * then goes one of two ways: a fit for each run over its polled intervals, or one fit over all the
 * runs together. Most models hand over a fit::Problem that finish() solves and takeFit() copies
 * into a FitReport; the two-source dead time and the Poisson test fill their reports directly. An
 * error that concerns a single run stays in that run's report, while one that concerns the whole
 * fit leaves through the error reference with no reports. fitTable() and fitJson() read finished
 * reports only.
 */
#include "experiment/Experiment.h"

#include "cli/Stderr.h"
#include "experiment/ExperimentTable.h"
#include "experiment/Figures.h"

#include "fit/DeadTime.h"
#include "fit/Models.h"
#include "statistics/Dispersion.h"
#include "statistics/Statistics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// takeFit() writes this text into a report and fitTable() compares it to choose its heading, so
// both must use the one constant.
const QString PoissonMl = QStringLiteral("poisson-ml");
// The Poisson test's: Pearson's χ² of the counts' histogram against
// Poisson(mean) over classes merged to expect five each, the mean the
// intervals' average (its maximum-likelihood estimate).
const QString PoissonGoodness = QStringLiteral("chi2-goodness-of-fit");

QString runName(const ExperimentRun &run)
{
    // A run counted without a record has no positive number and is called "the run". Run 12
    // labelled A becomes: run 12 "A". A background's label is left out.
    QString text = run.run > 0 ? QStringLiteral("run %1").arg(run.run) : QStringLiteral("the run");
    if (!run.label.isEmpty() && !run.background)
        text += QStringLiteral(" \"%1\"").arg(run.label);
    return text;
}

// The unit after the slash of "thickness/mm"; empty without one.
QString unitOf(const QString &quantity)
{
    const qsizetype slash = quantity.indexOf(u'/');
    return slash < 0 ? QString() : quantity.mid(slash + 1);
}

QString nameOf(const QString &quantity)
{
    // Splits at the same first slash as unitOf(), so "thickness/mm" gives "thickness" here and
    // "mm" there.
    const qsizetype slash = quantity.indexOf(u'/');
    return slash < 0 ? quantity : quantity.left(slash);
}

QString axisTitle(const QString &quantity)
{
    // "thickness/mm" becomes "thickness, mm"; a quantity without a unit stands alone, with no
    // comma.
    const QString unit = unitOf(quantity);
    return unit.isEmpty() ? nameOf(quantity) : QStringLiteral("%1, %2").arg(nameOf(quantity), unit);
}

// The two-source method as a likelihood: the four counts (source 1, both,
// source 2, background) expect t·n/(1 + nτ) of the true rates s1, s1 + s2 − b,
// s2 and b. At the exact solution every count is met and χ²_λ is 0; the
// profile-likelihood interval of τ is where χ²_λ, minimised over s1, s2 and b
// at each τ, has risen to 1 (James, Statistical Methods in Experimental
// Physics, 2nd ed., ch. 9.2). Its ends are found by stepping out from τ in
// steps of σ and then by bisection; an end not reached within 20 σ is infinite.
double twoSourceProfile(const std::array<fit::MeasuredRate, 4> &runs, double tau)
{
    // τ is held by the caller and captured below, so the fit moves only the three rates and the
    // returned χ²_λ belongs to this one τ.
    fit::Problem problem;
    problem.names = {"s1", "s2", "b"};
    // Inverts m = n/(1 + nτ) for a start close to the answer: 1000 per second at τ = 100 µs starts
    // at 1000/0.9 = 1111. Where mτ reaches 1 the formula has no answer and the measured rate
    // serves as the start.
    const auto trueRate = [tau](double m) { return 1 - m * tau > 0 ? m / (1 - m * tau) : m; };
    // The run with both sources has no start of its own, because its rate follows from the other
    // three.
    problem.start = {trueRate(runs[0].rate()), trueRate(runs[2].rate()), trueRate(runs[3].rate())};
    problem.lower = {0, 0, 0};
    problem.upper = {fit::Unbounded, fit::Unbounded, fit::Unbounded};
    problem.expected = [tau](const fit::Observation &o, const std::vector<double> &p) {
        // x is not a quantity here but the run's place, 0 to 3. The rates s1 and s2 each include
        // the background, so their sum holds it twice and one b is taken off.
        const double n = o.x == 0 ? p[0] : o.x == 1 ? p[0] + p[1] - p[2] : o.x == 2 ? p[1] : p[2];
        const double seconds = o.minutes() * 60;
        // The search for the lower end can try a negative τ, for which the denominator may reach
        // zero or less; such a rate is then expected to give no counts.
        return 1 + n * tau > 0 ? seconds * n / (1 + n * tau) : 0.0;
    };
    // Observations are kept in minutes while the rates are per second; the expectation above turns
    // the minutes back.
    for (size_t i = 0; i < runs.size(); ++i)
        problem.data.push_back({runs[i].count, 0, runs[i].seconds / 60, double(i), false});
    // Only χ²_λ is wanted, and one interval can ask for this fit over a hundred times, so the
    // extras are switched off.
    fit::FitOptions options;
    options.profile = false;
    options.goodness = false;
    const auto result = fit::fitPoisson(problem, options);
    // A fit that fails counts as infinitely far off, which the search for an end treats as outside
    // the interval.
    return result ? result->chi2 : std::numeric_limits<double>::infinity();
}

fit::Interval twoSourceInterval(const std::array<fit::MeasuredRate, 4> &runs, const fit::DeadTime &tau)
{
    fit::Interval interval;
    // Without a positive σ the search has no step to walk with, so the interval is left as
    // constructed.
    if (!(tau.sigma > 0))
        return interval;
    // direction is −1 or +1. inside keeps a τ whose χ²_λ has not passed 1 and outside one whose
    // χ²_λ has, so the end lies between them.
    const auto end = [&](double direction) {
        double inside = tau.tau, outside = tau.tau;
        // With τ = 100 µs and σ = 10 µs the upper end tries 110, 120 and so on. If 120 is the
        // first beyond 1, the bracket is 110 to 120.
        for (int k = 1;; ++k) {
            outside = tau.tau + direction * k * tau.sigma;
            if (twoSourceProfile(runs, outside) > 1)
                break;
            inside = outside;
            // The twentieth step was still inside, so the end is reported as infinite and no
            // bisection is tried.
            if (k == 20)
                return direction * std::numeric_limits<double>::infinity();
        }
        // Fifty halvings shrink a bracket one σ wide by a factor of about 10^15, to the limit of a
        // double.
        for (int i = 0; i < 50; ++i) {
            const double middle = (inside + outside) / 2;
            (twoSourceProfile(runs, middle) > 1 ? outside : inside) = middle;
        }
        return (inside + outside) / 2;
    };
    interval.low = end(-1);
    interval.high = end(+1);
    return interval;
}

// The same runs in the same order, once as sentences and once as objects.
struct DeadTimeCorrection {
    QStringList lines;
    QJsonArray json;
};

// Each run's rate corrected for the dead time: n = m/(1 − mτ).
DeadTimeCorrection correctForDeadTime(const QList<ExperimentRun> &runs, double tau)
{
    DeadTimeCorrection c;
    for (const ExperimentRun &run : runs) {
        // Without a count and a positive time there is no rate to correct; such runs are left out
        // of the lines and the JSON alike.
        if (run.background || !run.count || !(run.minutes > 0))
            continue;
        // Pulses per second, because τ is in seconds. 60000 pulses in one minute give m = 1000;
        // with τ = 100 µs, n is 1000/0.9 = 1111.1 per second, shown as 66666.67 ipm.
        const double m = *run.count / (run.minutes * 60);
        const auto n = fit::correctedRate(m, tau);
        const double loss = fit::lossFraction(m, tau);
        QString text = QStringLiteral("%1: %2 ipm measured, ").arg(runName(run), QString::number(m * 60, 'f', 2));
        // No corrected rate comes back once mτ reaches 1, so the text says so and the JSON below
        // leaves out corrected_ipm but keeps the measured rate and the loss.
        text += n ? QStringLiteral("%1 ipm corrected for τ = %2 µs (loss %3 %)")
                        .arg(*n * 60, 0, 'f', 2)
                        .arg(tau * 1e6, 0, 'g', 4)
                        .arg(100 * loss, 0, 'f', 1)
                  : QStringLiteral("beyond the dead time's reach (mτ ≥ 1)");
        if (n && loss > 0.1)
            text += QStringLiteral(": above 10 %, the correction is unreliable");
        c.lines << text;
        QJsonObject o{{QStringLiteral("run"), run.run}, {QStringLiteral("rate_ipm"), m * 60},
                      {QStringLiteral("loss"), loss}};
        if (n)
            o.insert(QStringLiteral("corrected_ipm"), *n * 60);
        c.json.append(o);
    }
    return c;
}

// One use per call: the constructor sorts the runs, fit() does the rest. It keeps references to
// the options and to the caller's error text, so both must outlive it.
class Fitter {
public:
    Fitter(const ExperimentOptions &options, const QList<ExperimentRun> &runs,
           const std::optional<ExperimentBackground> &given, QString &error)
        : options_(options), model_(experimentModel(options.fitModel)), error_(error)
    {
        // samples_ and places_ grow together, and the same index in both means the same run. The
        // place is the one in the full list of runs, because the exclusions are keyed by it and
        // not by the place among the samples.
        PooledBackground pooled = poolBackground(options, runs, given, [this](const ExperimentRun &run, int place) {
            samples_.append(run);
            places_.append(place);
        });
        background_ = std::move(pooled.background);
        backgroundRuns_ = std::move(pooled.runs);
    }

    std::optional<QList<FitReport>> fit()
    {
        // Comes first because the steps below use model_ without testing it again.
        if (!model_)
            return fail(unknownModel(options_.fitModel));
        const ExperimentModel &model = *model_;
        QList<FitReport> reports;
        // A wrong --fix would spoil the fit of each run in the same way, so it ends the whole call
        // before any is tried.
        if (const QString problem = fixProblem(); !problem.isEmpty())
            return fail(problem);
        // Run-by-run models return a report for each sample, failed ones included. The others put
        // all samples into one report, and there a failure is the failure of the call.
        if (model.runByRun()) {
            if (samples_.isEmpty())
                return fail(
                    QStringLiteral("%1 fits the intervals of a sample run: the runs given hold none").arg(model.name));
            // Each run its own fit: one that fails says why and the others go on.
            for (int i = 0; i < samples_.size(); ++i)
                reports.append(model.shape == RunShape::Distribution ? poisson(samples_.at(i), places_.at(i))
                                                                     : overTime(samples_.at(i), places_.at(i)));
        } else {
            auto report = model.shape == RunShape::TwoSources ? deadTime() : overQuantity();
            if (!report)
                return std::nullopt;
            reports.append(*report);
        }
        // The correction is added to the finished reports as notes and extra keys, and leaves
        // their fitted figures alone.
        if (options_.deadTimeSeconds)
            for (FitReport &report : reports)
                if (report.error.isEmpty())
                    correctRates(report);
        return reports;
    }

private:
    // Gives back nullopt itself, so functions with different optional results can all end with
    // "return fail(...)".
    std::nullopt_t fail(const QString &text)
    {
        error_ = text;
        return std::nullopt;
    }

    // The model's parameters as --fix names them; its exponent (the inverse
    // square's n) may be fixed, at 2 or any other value, without
    // --free-exponent.
    QString fixProblem() const
    {
        // The names are checked before the values: a bound can only be looked up for a parameter
        // the model has.
        const QStringList &names = model_->parameters;
        for (const ExperimentOptions::Fixed &f : options_.fixed)
            if (!names.contains(f.name))
                return QStringLiteral("--fix: %1 has no parameter \"%2\"; its parameters are %3")
                    .arg(model_->name, f.name, names.join(QStringLiteral(", ")));
        // Only the values the fit will take are passed on, since a model's bounds may depend on
        // the values of its runs.
        QList<double> values;
        for (const ExperimentRun &run : samples_)
            if (run.value && inRange(*run.value))
                values << *run.value;
        return fixedValueProblem(options_, values);
    }

    // Naming the exponent in --fix also makes it a parameter of the problem; otherwise there would
    // be nothing for the fix to hold.
    bool freeExponent() const
    {
        const QString &exponent = model_->exponent;
        return options_.freeExponent
               || (!exponent.isEmpty()
                   && std::any_of(options_.fixed.begin(), options_.fixed.end(),
                                  [&](const ExperimentOptions::Fixed &f) { return f.name == exponent; }));
    }

    // The parameters the fit moves or holds: all but an exponent left at its value.
    int parametersInPlay() const
    {
        // A model with three parameters, one of them an exponent left alone, has two in play. With
        // the exponent named in --fix it has three, and overQuantity() takes the fixed one off
        // again.
        return int(model_->parameters.size()) - (model_->exponent.isEmpty() || freeExponent() ? 0 : 1);
    }

    // The fixed parameters shown as they were given.
    void showFixed(QList<FitFigure> &figures) const
    {
        // A figure that is not held keeps its own number; for a held one the user's text is kept,
        // so "2.0" is not shown as "2".
        for (FitFigure &f : figures)
            for (const ExperimentOptions::Fixed &given : options_.fixed)
                if (f.fixed && f.name == given.name)
                    f.fixedText = given.text;
    }

    std::optional<fit::Observation> backgroundObservation() const
    {
        if (!background_)
            return std::nullopt;
        // The whole background as one interval from 0 to its length, with the last flag marking it
        // as background and not as a sample.
        return fit::Observation{double(background_->count), 0, background_->minutes, 0, true};
    }

    // Where the background came from; in a fit, B is fitted to it with its
    // Poisson uncertainty.
    QString backgroundNote(bool fitted = true) const
    {
        // Also the note of a fit whose background was set aside; overQuantity() removes it again
        // for such models.
        if (!background_)
            return QStringLiteral("no background: B fitted with the rest");
        return QStringLiteral("background %1 pulses in %2 min (%3)%4")
            .arg(background_->count)
            .arg(background_->minutes, 0, 'f', 3)
            .arg(background_->source,
                 fitted ? QStringLiteral(", fitted with its Poisson uncertainty") : QString());
    }

    bool hasCount(const ExperimentRun &run)
    {
        if (run.count && run.minutes > 0)
            return true;
        // Writes error_ itself, so a caller that gets false returns nullopt at once and does not
        // call fail(), which would overwrite this text.
        error_ = QStringLiteral("%1 has no count to fit (%2)").arg(runName(run), run.outcome);
        return false;
    }

    // The fit of a problem, its figures left to the model; the report's error
    // says why when it could not be tried.
    FitReport finish(FitReport report, fit::Problem problem)
    {
        // The problem is a copy, so the fixes, the dead time and the start set here leave the
        // caller's problem as it was.
        for (const ExperimentOptions::Fixed &f : options_.fixed)
            problem.fix(f.name.toStdString(), f.value);
        if (options_.deadTimeSeconds)
            fit::applyDeadTime(problem, *options_.deadTimeSeconds);
        // While counting, the fit can start from earlier values. A list of another length belongs
        // to a different set of parameters and is ignored.
        if (options_.counting && options_.startFrom.size() == problem.start.size())
            problem.start = options_.startFrom;
        std::string why;
        fit::FitOptions fitOptions;
        // The goodness of fit is left out while counting and found once the options no longer say
        // so.
        fitOptions.goodness = !options_.counting;
        // The profile intervals cost five fits of the rest each: while a long
        // run counts (a poll a second) they are sought at every tenth interval.
        fitOptions.profile = !options_.counting || options_.profileWhileCounting || problem.data.size() <= 400
                             || problem.data.size() % 10 == 0;
        const auto result = fit::fitPoisson(problem, fitOptions, &why);
        // The report goes back with its runs and subject still set, so the reader can tell which
        // fit failed.
        if (!result) {
            report.error = QStringLiteral("%1, %2: %3").arg(report.model, report.subject, QString::fromStdString(why));
            return report;
        }
        takeFit(report, problem, *result);
        // Appended after the sample runs: code that takes the first run of a report as its sample
        // relies on this order.
        report.runs << backgroundRuns_;
        report.background = background_;
        // Put in front of the other notes; overQuantity() counts on finding it first when it has
        // to take it away.
        report.notes.prepend(backgroundNote());
        return report;
    }

    // A run that cannot be fitted: its report says why.
    static FitReport failed(const QString &model, const ExperimentRun &run, const QString &why)
    {
        // Unlike fail(), this leaves error_ untouched, so the reports of the other runs still
        // reach the caller.
        FitReport report;
        report.model = model;
        report.subject = runName(run);
        report.runs << run.run;
        report.error = why;
        return report;
    }

    // The intervals of the run at `place` that the fit takes: those not left
    // out, within the range (by their middle); how many were left out.
    std::vector<fit::Observation> selected(const std::vector<fit::Observation> &intervals, int place,
                                           int &leftOut) const
    {
        // An interval is known by its run's place and its index in the unfiltered list, so both
        // tests are made before anything is dropped. An interval from 2 to 3 min is judged at 2.5:
        // a range ending at 2.4 leaves it out whole.
        std::vector<fit::Observation> kept;
        leftOut = 0;
        for (size_t i = 0; i < intervals.size(); ++i) {
            const double middle = (intervals[i].begin + intervals[i].end) / 2;
            if (options_.excluded.contains({place, int(i)}) || !inRange(middle))
                ++leftOut;
            else
                kept.push_back(intervals[i]);
        }
        return kept;
    }

    bool inRange(double x) const
    {
        // Both ends belong to the range, and with no range given each value passes.
        return !options_.range || (x >= options_.range->first && x <= options_.range->second);
    }

    static QString leftOutText(int leftOut)
    {
        // Empty for none left out, so the callers can append it without a test.
        return leftOut > 0 ? QStringLiteral(", %1 left out").arg(leftOut) : QString();
    }

    // A run's intervals over time (the decays): the fit of the model's problem.
    FitReport overTime(const ExperimentRun &run, int place)
    {
        const ExperimentModel &model = *model_;
        const QString &name = model.name;
        // Told apart from a falling count below, because the remedy differs: this run was measured
        // without intervals.
        if (run.polls.empty())
            return failed(name, run, QStringLiteral("%1: %2 has no count lines of its intervals; measure it with --intervals")
                                         .arg(name, runName(run)));
        // The stretch after the last poll is wanted here: the model takes each interval with its
        // own length, so a short one does no harm.
        const auto all = intervalsOf(run, true);
        if (!all)
            return failed(name, run, QStringLiteral("%1: the count of %2 goes down between two polls: no counts of a run")
                                         .arg(name, runName(run)));
        int leftOut = 0;
        const std::vector<fit::Observation> intervals = selected(*all, place, leftOut);
        // Compared after the exclusions, since only the intervals that are left carry the fit.
        const size_t least = size_t(model.leastIntervals);
        if (intervals.size() < least)
            return failed(name, run, QStringLiteral("%1 needs at least %2 intervals of a run; %3 has %4")
                                         .arg(name)
                                         .arg(least)
                                         .arg(runName(run), QString::number(intervals.size())));
        FitReport report;
        report.model = name;
        report.subject = QStringLiteral("%1, %2 intervals%3")
                             .arg(runName(run), QString::number(intervals.size()), leftOutText(leftOut));
        report.runs << run.run;
        report.xTitle = QStringLiteral("time since the run's start, min");
        report.sampleLabel = run.label;
        // The same object goes to problem() before the fit and to reportFigures() after it, so the
        // figures are worked out for the setup that was fitted.
        const ModelFit modelFit{options_, intervals, backgroundObservation(), freeExponent()};
        QString why;
        // The model may refuse the data; its reason then becomes this run's error.
        const std::optional<fit::Problem> problem = model.problem(modelFit, why);
        if (!problem)
            return failed(name, run, why);
        FitReport done = finish(report, *problem);
        if (!done.error.isEmpty())
            return done;
        // Comes after finish(), because the figures are read from the fitted result, and before
        // showFixed(), which needs the parameters in the report.
        model.reportFigures(done, modelFit);
        showFixed(done.parameters);
        return done;
    }

    // A count a run against the varied quantity: the fit of the model's
    // problem, with the background or (a model that counts it with its
    // rate) without it.
    std::optional<FitReport> overQuantity()
    {
        const ExperimentModel &model = *model_;
        const QString &name = model.name;
        std::vector<fit::Observation> data;
        // Distinct values only: three runs at the same thickness add data but count as one value
        // in the test below.
        QSet<double> values;
        QString quantity;
        FitReport report;
        report.model = name;
        int leftOut = 0;
        for (const ExperimentRun &run : std::as_const(samples_)) {
            if (!run.value)
                return fail(QStringLiteral("%1: %2 has no value of a varied quantity; measure with --vary NAME=V1,V2,...")
                                .arg(name, runName(run)));
            // Left out before its quantity and count are looked at, so a run outside the range
            // cannot stop the fit for either.
            if (!inRange(*run.value)) {
                ++leftOut;
                continue;
            }
            // The first run taken sets the quantity; a mix would put different units on one axis.
            if (!quantity.isEmpty() && run.quantity != quantity)
                return fail(QStringLiteral("%1: the runs vary different quantities, \"%2\" and \"%3\"")
                                .arg(name, quantity, run.quantity));
            quantity = run.quantity;
            if (!hasCount(run))
                return std::nullopt;
            // The run becomes one interval from 0 to its length, with the varied value as x.
            data.push_back({double(*run.count), 0, run.minutes, *run.value, false});
            values.insert(*run.value);
            report.runs << run.run;
        }
        // One degree of freedom at least: a value more than the parameters
        // fitted, of which a background run measures B.
        const bool withBackground = model.fitsBackground && background_;
        // With three parameters in play, B among them, and none fixed, three values are enough
        // beside a background run and four are needed without one. Holding one parameter lowers
        // both by one.
        const int needed = parametersInPlay() - int(options_.fixed.size()) + (withBackground ? 0 : 1);
        if (values.size() < needed) {
            // Such a model's need does not depend on a background, so its message does not mention
            // one.
            if (!model.fitsBackground)
                return fail(QStringLiteral("%1 needs runs at %2 values of the varied quantity at least; the runs give %3")
                                .arg(name)
                                .arg(needed)
                                .arg(values.size()));
            return fail(QStringLiteral("%1 needs runs at %2 values of the varied quantity at least (%3); the runs give %4")
                            .arg(name)
                            .arg(needed)
                            .arg(background_ ? QStringLiteral("with a background") : QStringLiteral("without a background"))
                            .arg(values.size()));
        }
        report.subject = QStringLiteral("%1 runs at %2 values of %3%4")
                             .arg(data.size())
                             .arg(values.size())
                             .arg(nameOf(quantity), model.saysLeftOut ? leftOutText(leftOut) : QString());
        report.xTitle = axisTitle(quantity);
        if (!samples_.isEmpty())
            report.sampleLabel = samples_.first().label;
        // A background that the model counts into its rate must not enter the problem as an
        // observation of B as well.
        const std::optional<fit::Observation> measured =
            model.fitsBackground ? backgroundObservation() : std::nullopt;
        ModelFit modelFit{options_, data, measured, freeExponent(), quantity, unitOf(quantity)};
        // The lowest and highest value actually taken; a set has no order, so they are searched
        // for.
        if (!values.isEmpty()) {
            const auto [low, high] = std::minmax_element(values.begin(), values.end());
            modelFit.low = *low;
            modelFit.high = *high;
        }
        QString why;
        const std::optional<fit::Problem> problem = model.problem(modelFit, why);
        if (!problem)
            return fail(why);
        // A model that counts the background with its rate has none in its report.
        const std::optional<ExperimentBackground> background =
            model.fitsBackground ? background_ : std::exchange(background_, std::nullopt);
        // For a model without B, background_ is empty at this point, so finish() writes no
        // background into the report.
        FitReport done = finish(report, *problem);
        // Put back before the error test, so the member is whole again on either way out.
        background_ = background;
        // There is one report for all the runs, so its error is the error of the call.
        if (!done.error.isEmpty())
            return fail(done.error);
        // Such a model says in its own words where its background went.
        if (!model.fitsBackground)
            done.notes.removeFirst();
        model.reportFigures(done, modelFit);
        showFixed(done.parameters);
        done.extra.insert(QStringLiteral("quantity"), quantity);
        return done;
    }

    std::optional<FitReport> deadTime()
    {
        const QString &name = model_->name;
        // The order of the three runs is their only identification: nothing below reads their
        // labels.
        if (samples_.size() != 3 || !background_)
            return fail(QStringLiteral("%1 needs three sample runs in the order source 1, both sources, source 2 "
                                       "(--label A --label A+B --label B) and a background; the runs give %2 sample "
                                       "run(s) and %3 background")
                            .arg(name)
                            .arg(samples_.size())
                            .arg(background_ ? QStringLiteral("a") : QStringLiteral("no")));
        std::vector<fit::MeasuredRate> rates;
        FitReport report;
        report.model = name;
        // Four counts settle four unknowns, s1, s2, b and τ. No degree of freedom is left over, so
        // this report gets no χ² and does not pass through takeFit().
        report.method = QStringLiteral("two-source-exact");
        for (const ExperimentRun &run : std::as_const(samples_)) {
            if (!hasCount(run))
                return std::nullopt;
            // Seconds here, not minutes, so that τ comes out in seconds.
            rates.push_back({double(*run.count), run.minutes * 60});
            report.runs << run.run;
        }
        report.runs << backgroundRuns_;
        const fit::MeasuredRate b{double(background_->count), background_->minutes * 60};
        // No solution mostly points to runs in the wrong order, so the message lists the four
        // rates for the user to compare.
        const auto tau = fit::twoSourceDeadTime(rates[0], rates[1], rates[2], b);
        if (!tau)
            return fail(QStringLiteral("%1: these rates give no dead time (source 1 %2, both %3, source 2 %4, "
                                       "background %5 per second): the runs must come in the order source 1, both "
                                       "sources, source 2, and both together count more than either alone")
                            .arg(name)
                            .arg(rates[0].rate(), 0, 'f', 2)
                            .arg(rates[1].rate(), 0, 'f', 2)
                            .arg(rates[2].rate(), 0, 'f', 2)
                            .arg(b.rate(), 0, 'f', 3));
        QStringList numbers;
        for (const ExperimentRun &run : std::as_const(samples_))
            numbers << QString::number(run.run);
        report.subject = QStringLiteral("runs %1 (source 1, both, source 2)").arg(numbers.join(QStringLiteral(", ")));
        // Here the background enters an exact solution, so the note leaves out the words about its
        // being fitted.
        report.notes << backgroundNote(false);
        report.notes << QStringLiteral("exact solution of the two-source method (Knoll, ch. 4), σ propagated from the "
                                       "four counts");
        // From seconds to microseconds; σ and both interval ends take the same factor so that they
        // stay comparable.
        report.derived = {{QStringLiteral("dead time"), QStringLiteral("dead_time_us"),
                           QStringLiteral("dead_time_sigma_us"), QStringLiteral("µs"), tau->tau * 1e6,
                           tau->sigma * 1e6}};
        // In the order the likelihood expects, where a run's place decides which rate it is
        // compared with.
        const fit::Interval interval = twoSourceInterval({rates[0], rates[1], rates[2], b}, *tau);
        report.derived[0].interval = {interval.low * 1e6, interval.high * 1e6};
        report.derived[0].intervalKey = QStringLiteral("dead_time_interval_us");
        // Taken at the rate of both sources together, which is the highest of the runs and so has
        // the greatest loss.
        const double loss = fit::lossFraction(rates[1].rate(), tau->tau);
        report.extra.insert(QStringLiteral("loss_both"), loss);
        if (loss > 0.1)
            report.notes << QStringLiteral("both sources together lose %1 % of their pulses: above 10 %")
                                .arg(100 * loss, 0, 'f', 1);
        return report;
    }

    FitReport poisson(const ExperimentRun &run, int place)
    {
        const QString &name = model_->name;
        // The rest after the last poll is not asked for: it is cut off by the end of the run, and
        // this test needs intervals of one length.
        const auto all = intervalsOf(run, false);
        int leftOut = 0;
        const std::optional<std::vector<fit::Observation>> intervals =
            all ? std::optional(selected(*all, place, leftOut)) : std::nullopt;
        // Also the way out for a run whose count goes down, since intervalsOf() gives none for it.
        // It keeps the median below from being taken of an empty list.
        if (!intervals || intervals->empty())
            return failed(name, run,
                          QStringLiteral("%1: %2 has no counts of its intervals; measure it with --intervals")
                              .arg(name, runName(run)));
        std::vector<std::int64_t> counts;
        std::vector<TimedCount> timed;
        // Equal intervals only: one that took longer or shorter than the usual
        // (a late answer) by more than a tenth is left out.
        std::vector<double> lengths;
        for (const fit::Observation &o : *intervals)
            lengths.push_back(o.minutes());
        // The middle length and not the average, so a few very late answers do not shift what
        // counts as usual. For an even number it is the upper of the two in the middle.
        std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
        const double usual = lengths[lengths.size() / 2];
        for (const fit::Observation &o : *intervals) {
            // With a usual length of 1 min, intervals from about 0.9 to 1.1 min are kept. Counts
            // of unequal intervals would not share one Poisson mean.
            if (std::abs(o.minutes() - usual) > 0.1 * usual)
                continue;
            counts.push_back(std::int64_t(o.count));
            timed.push_back({std::int64_t(o.count), o.minutes()});
        }
        std::string why;
        // Works on the bare counts, while the dispersion test further down gets the same intervals
        // with their lengths.
        const auto g = fit::poissonGoodness(counts, &why);
        if (!g)
            return failed(name, run, QStringLiteral("%1, %2: %3").arg(name, runName(run), QString::fromStdString(why)));
        FitReport report;
        report.model = name;
        report.method = PoissonGoodness;
        report.subject = QStringLiteral("%1, %2 intervals%3")
                             .arg(runName(run), QString::number(g->intervals), leftOutText(leftOut));
        report.runs << run.run;
        report.xTitle = QStringLiteral("pulses in an interval");
        report.sampleLabel = run.label;
        // The σ of a Poisson mean over N intervals is √(mean/N): a mean of 4 over 100 intervals
        // has σ 0.2.
        report.parameters = {{QStringLiteral("mean"), QStringLiteral("mean"), QStringLiteral("mean_sigma"),
                              QStringLiteral("pulses"), g->mean, std::sqrt(g->mean / g->intervals)}};
        // The mean's 68.3 % interval: Garwood's exact one of the total count
        // over the number of intervals (the total is Poisson).
        const std::int64_t total = std::llround(g->mean * g->intervals);
        const CountInterval exact = poissonInterval(total, 0.682689492137);
        report.parameters[0].interval = {exact.lower / g->intervals, exact.upper / g->intervals};
        report.parameters[0].intervalKey = QStringLiteral("mean_interval");
        report.chi2 = g->chi2;
        report.ndf = g->ndf;
        report.pValue = g->pValue;
        // A histogram in the report also tells fitTable() to name the χ² without the λ.
        report.histogram = *g;
        report.intervalCounts = counts;
        report.notes << QStringLiteral("χ² goodness of fit over %1 classes, each expecting at least 5; variance %2 "
                                       "against the mean %3")
                            .arg(g->classes.size())
                            .arg(g->variance, 0, 'f', 2)
                            .arg(g->mean, 0, 'f', 2);
        report.extra.insert(QStringLiteral("test"), QStringLiteral("chi2-classes"));
        report.extra.insert(QStringLiteral("intervals"), g->intervals);
        report.extra.insert(QStringLiteral("variance"), g->variance);
        // A second opinion on the same counts. Where it cannot be made, the report stands without
        // its note and its keys.
        if (const auto d = dispersion(timed); d && d->chiSquare) {
            report.notes << QStringLiteral("dispersion test: χ² %1 with %2 degrees of freedom, 95 % interval %3 … %4: %5")
                                .arg(*d->chiSquare, 0, 'f', 1)
                                .arg(d->degreesOfFreedom)
                                .arg(d->lower, 0, 'f', 1)
                                .arg(d->upper, 0, 'f', 1)
                                .arg(d->passes ? QStringLiteral("passed") : QStringLiteral("failed"));
            report.extra.insert(QStringLiteral("dispersion_chi2"), *d->chiSquare);
            report.extra.insert(QStringLiteral("dispersion_ndf"), d->degreesOfFreedom);
            report.extra.insert(QStringLiteral("dispersion_passes"), d->passes);
        }
        return report;
    }

    // Each run's rate corrected for the dead time: n = m/(1 − mτ).
    void correctRates(FitReport &report) const
    {
        // The samples are filtered by this report's runs, because a run-by-run model has one
        // report for each of them.
        QList<ExperimentRun> runs;
        for (const ExperimentRun &run : std::as_const(samples_))
            if (report.runs.contains(run.run))
                runs.append(run);
        // Needs the dead time to be set; fit() tests that before it calls.
        const DeadTimeCorrection c = correctForDeadTime(runs, *options_.deadTimeSeconds);
        report.notes << c.lines;
        report.extra.insert(QStringLiteral("dead_time_correction_us"), *options_.deadTimeSeconds * 1e6);
        report.extra.insert(QStringLiteral("corrected"), c.json);
    }

    // References to the caller's objects: a Fitter must not be kept after the call that made it.
    const ExperimentOptions &options_;
    const ExperimentModel *model_; // none for a model the table does not know
    QString &error_;
    QList<ExperimentRun> samples_;
    QList<int> places_; // each sample's place among the runs given
    QList<qint64> backgroundRuns_;
    std::optional<ExperimentBackground> background_;
};

} // namespace

void takeFit(FitReport &report, const fit::Problem &problem, const fit::Result &result)
{
    report.method = PoissonMl;
    report.chi2 = result.chi2;
    report.ndf = result.ndf;
    report.pValue = result.pValue;
    // For the plain χ² distribution the report keeps the method it was constructed with; sets and
    // seed are filled in only where a bootstrap ran.
    if (!result.pMethod.empty() && result.pMethod != "chi2") {
        report.pMethod = QStringLiteral("parametric-bootstrap");
        report.pSets = result.pSets;
        report.pSeed = result.pSeed;
    }
    // Taken over even when the result is not meaningful: fitTable() then prints them as the
    // reason.
    for (const std::string &warning : result.warnings)
        report.warnings << QString::fromStdString(warning);
    report.meaningful = result.meaningful;
    // Problem and result stay in the report, so the model can work out its figures after the fit.
    report.problem = problem;
    report.result = result;
}

PooledBackground poolBackground(const ExperimentOptions &options, const QList<ExperimentRun> &runs,
                                const std::optional<ExperimentBackground> &given,
                                const std::function<void(const ExperimentRun &, int place)> &sample)
{
    PooledBackground pooled;
    qint64 count = 0;
    double minutes = 0;
    QStringList numbers;
    for (int place = 0; place < runs.size(); ++place) {
        const ExperimentRun &run = runs.at(place);
        // The index −1 stands for the run as a whole, sample or background; the indexes from 0
        // stand for its intervals.
        if (options.excluded.contains({place, -1}))
            continue;
        if (!run.background) {
            // Handed over in the order given. The two-source method depends on that order.
            sample(run, place);
            continue;
        }
        if (!run.count || !(run.minutes > 0))
            continue;
        // Counts and minutes are summed, not the rates averaged, so a longer run weighs more: 200
        // pulses in 10 min and 320 in 15 min make 520 in 25 min, or 20.8 a minute.
        count += *run.count;
        minutes += run.minutes;
        if (run.run > 0) {
            numbers << QString::number(run.run);
            pooled.runs << run.run;
        }
    }
    // The given background is used only when no background run had a count. With one that did, it
    // is ignored and not added.
    if (!(minutes > 0)) {
        pooled.background = given;
        return pooled;
    }
    // A background counted without a record has no run number.
    const QString source = numbers.isEmpty()       ? QStringLiteral("counted")
                           : numbers.size() == 1 ? QStringLiteral("run ") + numbers.first()
                                                 : QStringLiteral("runs ") + numbers.join(QStringLiteral(", "));
    pooled.background = ExperimentBackground{count, minutes, source};
    return pooled;
}

std::optional<std::vector<fit::Observation>> intervalsOf(const ExperimentRun &run, bool withTail)
{
    // The counter's answer to the start (a count of 0 a moment after it) and
    // any answer that came hard on the heels of another bound no interval of
    // their own: a boundary less than a tenth of the usual interval after the
    // last one is passed over, its pulses counted in the next interval.
    std::vector<double> gaps;
    // The first gap is measured from the start of the run, so an answer right after the start
    // shows up as a very short one.
    double previous = 0;
    for (const RunPoll &poll : run.polls) {
        gaps.push_back(poll.seconds - previous);
        previous = poll.seconds;
    }
    double usual = 0;
    if (!gaps.empty()) {
        std::vector<double> sorted = gaps;
        // The middle gap, so a few short or late answers do not move the threshold. Polls at 0.1,
        // 60, 120 and 180 s give a usual gap of 60 s and a threshold of 6 s: the answer at 0.1 s
        // is passed over, and the first interval runs from 0 to 60 s.
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        usual = sorted[sorted.size() / 2];
    }
    std::vector<fit::Observation> out;
    // The last boundary accepted, not the last poll seen. Each new interval starts here, so
    // intervals leave no gap in time and lose no pulses between them.
    double seconds = 0;
    qint64 count = 0;
    auto add = [&](double s, qint64 c) {
        // A count below the last boundary's cannot come from one running counter, and the whole
        // run is then refused.
        if (c < count)
            return false;
        if (s - seconds < 0.1 * usual)
            return true; // too close to the last boundary: its pulses go with the next
        out.push_back({double(c - count), seconds / 60, s / 60, 0, false});
        seconds = s;
        count = c;
        return true;
    };
    for (const RunPoll &poll : run.polls)
        if (!add(poll.seconds, poll.count))
            return std::nullopt;
    // The result at the end, when it came after the last poll.
    if (withTail && run.count && run.minutes * 60 > seconds + 0.5)
        if (!add(run.minutes * 60, *run.count))
            return std::nullopt;
    // An empty list means that nothing bounded an interval; a count that goes down gives none
    // instead. Callers word the two cases differently where it matters.
    return out;
}

std::optional<QList<FitReport>> fitExperiment(const ExperimentOptions &options, const QList<ExperimentRun> &runs,
                                              const std::optional<ExperimentBackground> &background, QString &error)
{
    // The Fitter lives only for this statement, so the references it holds stay valid throughout.
    return Fitter(options, runs, background, error).fit();
}

QByteArray deadTimeCorrections(const QList<ExperimentRun> &runs, double tau, bool json)
{
    // Lines and JSON are both made and one is used, so the two forms cannot name different runs.
    const DeadTimeCorrection c = correctForDeadTime(runs, tau);
    if (json) {
        const QJsonObject o{{QStringLiteral("type"), QStringLiteral("dead-time-correction")},
                            {QStringLiteral("dead_time_us"), tau * 1e6},
                            {QStringLiteral("corrected"), c.json}};
        return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    }
    QByteArray text = "\ncorrected for the dead time, non-paralysable n = m/(1 − mτ):\n";
    for (const QString &line : c.lines)
        text += "  " + line.toUtf8() + '\n';
    return text;
}

QString fixedValueProblem(const ExperimentOptions &options, const QList<double> &values)
{
    const ExperimentModel *model = experimentModel(options.fitModel);
    // Models without a problem of their own have no bounds to test here, and without a fixed value
    // there is nothing to test.
    if (!model || !model->problem || options.fixed.isEmpty())
        return {};
    // The model's problem on runs of one pulse where the bounds are known:
    // the intervals of a run, or a run at each value.
    std::vector<fit::Observation> data;
    // The bounds depend on the times or values and not on real pulses, so eight intervals of one
    // minute stand in for a run. This lets a fixed value be refused before anything is measured.
    if (model->shape == RunShape::Intervals)
        for (int i = 0; i < 8; ++i)
            data.push_back({1, double(i), double(i + 1), 0, false});
    else if (model->shape == RunShape::Quantity)
        for (const double v : values)
            data.push_back({1, 0, 1, v, false});
    // Models of the other shapes, or no values known yet: the check is skipped and not failed.
    if (data.empty())
        return {};
    // The same rule as the Fitter's freeExponent(), repeated because this function also works
    // without a Fitter. The two must agree, or the check would run on other parameters than the
    // fit.
    const bool freeExponent =
        options.freeExponent || (!model->exponent.isEmpty() && std::any_of(options.fixed.begin(), options.fixed.end(),
                                                                            [&](const ExperimentOptions::Fixed &f) {
                                                                                return f.name == model->exponent;
                                                                            }));
    QString why;
    std::optional<fit::Problem> problem = model->problem(ModelFit{options, data, std::nullopt, freeExponent}, why);
    if (!problem)
        return {};
    for (const ExperimentOptions::Fixed &f : options.fixed)
        problem->fix(f.name.toStdString(), f.value);
    // All values are fixed before the test, so they are judged together.
    const std::string bounds = problem->boundsProblem();
    return bounds.empty() ? QString() : QStringLiteral("--fix: ") + QString::fromStdString(bounds);
}

bool fitMeansSomething(const FitReport &report)
{
    // A fit that ran can still give figures that mean nothing, so the absence of an error is not
    // enough.
    return report.error.isEmpty() && report.meaningful;
}

namespace {

// "p = 0.41", or "p < 1e-300" where it underflows.
QString pText(double p)
{
    return p == 0 ? QStringLiteral("p < 1e-300") : QStringLiteral("p = %1").arg(p, 0, 'g', 3);
}

// How p was found, in words.
QString pMethodText(const FitReport &report)
{
    // Any other method, an unset one included, is described as the χ² distribution.
    if (report.pMethod == QLatin1String("parametric-bootstrap"))
        return QStringLiteral("parametric bootstrap, %1 sets, seed %2").arg(report.pSets).arg(report.pSeed);
    return QStringLiteral("χ² distribution");
}

// Whether the interval says more than ±σ: an end more than 10 % of σ away
// from value ± σ.
bool asymmetric(const FitFigure &f)
{
    if (!f.interval.found())
        return false;
    const double up = f.interval.high - f.value, down = f.value - f.interval.low;
    // An interval without a usable σ, one that is zero or not a number, is the only measure of
    // spread there is, so it is shown.
    if (!(f.sigma > 0))
        return true;
    // With σ 0.05, an upper side of 0.06 is off by 0.01, more than the 0.005 allowed, so the two
    // ends are written out. An infinite end passes the limit too.
    return std::abs(up - f.sigma) > 0.1 * f.sigma || std::abs(down - f.sigma) > 0.1 * f.sigma;
}

// An end's distance from the value: "+0.06", "+∞", and "−0" for an end on
// the value itself (B = 0 with its interval from its bound 0).
QString signedEnd(const QChar sign, double distance, int decimals)
{
    // Without this case an end on the value would be rounded like the others and show as a row of
    // zeros.
    if (distance == 0)
        return sign + QStringLiteral("0");
    return sign + (std::isinf(distance) ? QStringLiteral("∞") : roundedTo(distance, decimals));
}

} // namespace

int figureDecimals(const FitFigure &f)
{
    if (!asymmetric(f))
        return decimalsFor(f.sigma);
    const double none = std::numeric_limits<double>::infinity();
    double nearer = none;
    // Ends on the value itself and infinite ones are passed over, as neither says how many places
    // are needed. For +∞ and −0.3 the places come from 0.3; with no usable end σ decides.
    for (const double end : {f.interval.high - f.value, f.value - f.interval.low})
        if (end > 0 && end < nearer)
            nearer = end;
    return decimalsFor(nearer < none ? nearer : f.sigma);
}

QString figureText(const FitFigure &f)
{
    QString text;
    // The order of the cases matters: a held value shows no spread, and an interval is preferred
    // to a σ that is not a number, so the third case is left with figures that have neither.
    if (f.fixed)
        text = (f.fixedText.isEmpty() ? QString::number(f.value, 'g', 6) : f.fixedText);
    else if (asymmetric(f)) {
        // The value to the place of the nearer end's two digits: "2.55 (+0.06 −0.05)".
        const double up = f.interval.high - f.value, down = f.value - f.interval.low;
        const int decimals = figureDecimals(f);
        text = QStringLiteral("%1 (%2 %3)")
                   .arg(roundedTo(f.value, decimals), signedEnd(u'+', up, decimals), signedEnd(u'−', down, decimals));
    } else if (std::isnan(f.sigma)) {
        // On its bound without an interval sought (while a long run counts):
        // no σ to show.
        text = QString::number(f.value, 'g', 6);
    } else
        text = plusMinus(f.value, f.sigma);
    if (!f.unit.isEmpty())
        text += u' ' + f.unit;
    // The remarks come after the unit, so the number and its unit stay together.
    if (f.fixed)
        text += QStringLiteral(" (fixed)");
    else if (std::isnan(f.sigma) && !f.interval.found())
        text += QStringLiteral(" (on its bound)");
    return text;
}

namespace {

// The table's lines for a terminal: a label or a name from the record or the
// command line may hold control characters, a line feed among them.
QByteArray tableText(const QStringList &lines)
{
    QString text;
    // Each line is treated on its own and the line feed added afterwards, so the table's own line
    // ends are not touched.
    for (const QString &line : lines)
        text += cli::terminalText(line) + u'\n';
    return text.toUtf8();
}

} // namespace

QByteArray fitTable(const FitReport &report)
{
    QStringList lines;
    lines << QStringLiteral("fit %1: %2").arg(report.model, report.subject);
    // A failed fit has no method, figures or χ² to show, so the table ends here.
    if (!report.error.isEmpty()) {
        lines << QStringLiteral("  no fit: ") + report.error;
        return tableText(lines);
    }
    // The Poisson test's χ² is Pearson's, over the histogram's classes.
    if (report.method == PoissonMl && !report.histogram)
        lines << QStringLiteral("  Poisson maximum likelihood (Baker–Cousins χ²_λ), σ from the inverse Hessian");
    if (report.method == PoissonGoodness)
        lines << QStringLiteral("  χ² goodness of fit to Poisson(mean), classes merged to expect at least 5 each; "
                                "the mean by maximum likelihood");
    for (const QString &note : report.notes)
        lines << QStringLiteral("  ") + note;
    if (!report.meaningful) {
        // The figures mean nothing: none is shown, only why.
        lines << QStringLiteral("  no meaningful result: ") + report.warnings.join(QStringLiteral("; "));
        return tableText(lines);
    }
    for (const QString &warning : report.warnings)
        lines << QStringLiteral("  warning: ") + warning;
    // The names are padded to 17 places on the right, which puts the figures in one column; the χ²
    // line uses the same width.
    auto row = [&](const FitFigure &f) { lines << QStringLiteral("  %1 %2").arg(f.name, -17).arg(figureText(f)); };
    for (const FitFigure &f : report.parameters)
        row(f);
    for (const FitFigure &f : report.derived)
        row(f);
    // Left out where the report has no χ², as for the two-source dead time.
    if (report.chi2)
        lines << QStringLiteral("  %1 %2/%3, %4 (%5)")
                     .arg(report.histogram ? QStringLiteral("χ²/ndf") : QStringLiteral("χ²_λ/ndf"),
                          -17)
                     .arg(*report.chi2, 0, 'f', 1)
                     .arg(report.ndf)
                     .arg(pText(report.pValue), pMethodText(report));
    return tableText(lines);
}

namespace {

// An interval as JSON: [low, high], an end without bound as null.
QJsonArray intervalJson(const fit::Interval &i)
{
    // JSON cannot hold an infinite number, so an open end is written as null and the array still
    // has two places.
    const auto end = [](double v) { return std::isfinite(v) ? QJsonValue(v) : QJsonValue(); };
    return {end(i.low), end(i.high)};
}

} // namespace

QByteArray fitJson(const FitReport &report)
{
    // The model's extra keys go in first, so that a standard key written later replaces one of the
    // same name and not the other way round.
    QJsonObject o = report.extra;
    o.insert(QStringLiteral("type"), QStringLiteral("fit"));
    o.insert(QStringLiteral("model"), report.model);
    QJsonArray runs;
    for (const qint64 run : report.runs)
        runs.append(run);
    o.insert(QStringLiteral("runs"), runs);
    o.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(report.warnings));
    // Type, model, runs and warnings are in by now, so a failed fit can still be matched to its
    // run.
    if (!report.error.isEmpty()) {
        o.insert(QStringLiteral("error"), report.error);
        return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    }
    o.insert(QStringLiteral("method"), report.method);
    o.insert(QStringLiteral("meaningful"), report.meaningful);
    // A fit whose figures mean nothing gives none.
    if (report.meaningful)
        for (const QList<FitFigure> *figures : {&report.parameters, &report.derived})
            for (const FitFigure &f : *figures) {
                o.insert(f.key, f.value);
                o.insert(f.sigmaKey, f.sigma);
                // A held parameter gets a flag in place of an interval. The flag is for parameters
                // only; a derived figure goes on to the interval test.
                if (f.fixed && figures == &report.parameters)
                    o.insert(f.key + QStringLiteral("_fixed"), true);
                else if (f.interval.found() && !f.intervalKey.isEmpty())
                    o.insert(f.intervalKey, intervalJson(f.interval));
            }
    // χ² and ndf are given even when the figures mean nothing, since they describe the data
    // against the model; p and its method are then left out.
    if (report.chi2) {
        o.insert(QStringLiteral("chi2"), *report.chi2);
        o.insert(QStringLiteral("ndf"), report.ndf);
        if (report.meaningful) {
            o.insert(QStringLiteral("p_value"), report.pValue);
            o.insert(QStringLiteral("p_method"), report.pMethod);
            // Sets and seed belong to a bootstrap and allow it to be repeated; the χ² distribution
            // has neither.
            if (report.pMethod != QLatin1String("chi2")) {
                o.insert(QStringLiteral("p_sets"), report.pSets);
                // QJsonValue takes signed 64-bit integers, hence the cast.
                o.insert(QStringLiteral("p_seed"), qint64(report.pSeed));
            }
        }
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}
