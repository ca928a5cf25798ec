/*
 * Holds an experiment's runs, the marks and range that leave points out, and the fits made of
 * them. A change goes through changed(), which makes the fits stale, gives the session a new
 * revision and calls OnChanged. fitTask() copies what a fit needs, fitOf() computes it from that
 * copy, and accept() stores the outcome if the revision still matches; fit() and fitError() do all
 * three themselves when no fit is pending. Places index runs_, and a run going on has the place
 * just past its end.
 */
#include "lab/LabSession.h"

#include "experiment/JointFit.h"

#include <QHash>

#include <algorithm>
#include <cmath>

LabSession::LabSession(LabExperiment experiment) : experiment_(std::move(experiment)) {}

void LabSession::restart(const LabExperiment &experiment)
{
    experiment_ = experiment;
    runs_.clear();
    live_.reset();
    excluded_.clear();
    range_.reset();
    current_.reset();
    tubeDeadTime_.reset();
    liveStart_.clear();
    fits_.clear();
    joint_.reset();
    // The new revision makes accept() refuse a fit begun for the old runs. changed() can set
    // modified_ but not clear it, so that follows by hand. The identification stays, and later
    // runs still carry it.
    changed(false);
    modified_ = false;
}

void LabSession::setFitChoices(const LabExperiment &experiment)
{
    const ExperimentKind kind = experiment_.kind;
    experiment_ = experiment;
    // The runs were counted as this kind, and points and fits are read by it, so new choices must
    // not change it.
    experiment_.kind = kind;
    changed(!runs_.isEmpty());
}

void LabSession::setRuns(const QList<ExperimentRun> &runs)
{
    runs_ = runs;
    // Fits are kept by place, and a place may now hold another run. The marks in excluded_ are not
    // touched and apply to the new runs at the same places.
    fits_.clear();
    joint_.reset();
    changed();
}

void LabSession::connected(const QString &, const QByteArray &identification)
{
    identification_ = identification;
}

void LabSession::background(const Background &) {}

void LabSession::series(const SeriesReport &) {}

void LabSession::run(const RunReport &run)
{
    live_.reset();
    current_.reset(); // the run just ended is the current one
    ExperimentRun counted = experimentRuns({run}).first();
    counted.counter = QString::fromLatin1(identification_);
    // The run gets the very place it had while going on, so its last live fit already stands under
    // the right place until the next one is made.
    runs_.append(counted);
    changed();
}

void LabSession::counterDeadTime(double seconds)
{
    tubeDeadTime_ = seconds;
}

void LabSession::poll(const RunReport &current)
{
    live_ = experimentRuns({current}).first();
    live_->count.reset(); // no result yet: the intervals so far
    // A poll does not count as a modification to save, but it does raise the revision: a fit still
    // under way for the poll before is refused.
    changed(false);
}

void LabSession::dropLive()
{
    if (!live_)
        return;
    live_.reset();
    // The start values belong to the run dropped; the next run's first fit must not begin from
    // them.
    liveStart_.clear();
    changed(false);
}

void LabSession::changed(bool modifies)
{
    // This marks the fits stale without deleting them, so a caller can be shown the last one while
    // the next is pending.
    fitted_ = false;
    // Unique among all sessions: a fit made for another session (one shown
    // before) is never taken for this one's.
    static quint64 revisions = 0;
    revision_ = ++revisions;
    modified_ = modified_ || modifies;
    if (OnChanged)
        OnChanged();
}

void LabSession::setExcluded(int place, int interval, bool excluded)
{
    // An interval of -1 stands for the whole run. Without a real change there is no new revision,
    // and so no needless fit.
    if (excluded == excluded_.contains({place, interval}))
        return;
    if (excluded)
        excluded_.insert({place, interval});
    else
        excluded_.remove({place, interval});
    changed();
}

void LabSession::setRange(const std::optional<std::pair<double, double>> &range)
{
    if (range == range_)
        return;
    range_ = range;
    changed();
}

std::optional<int> LabSession::shownPlace() const
{
    // This place is no valid index into runs_; callers test it against the size before they look
    // the run up.
    if (live_)
        return int(runs_.size());
    // The run chosen, unless it is left out: then the last shown.
    if (current_ && *current_ >= 0 && *current_ < runs_.size() && !runs_.at(*current_).background
        && runShown(*current_))
        return current_;
    // The first pass takes the last sample run that is shown, the second the last one at all, so a
    // session with every run left out still has one to display.
    for (const bool shownOnly : {true, false})
        for (qsizetype i = runs_.size() - 1; i >= 0; --i)
            if (!runs_.at(i).background && (!shownOnly || runShown(int(i))))
                return int(i);
    return std::nullopt;
}

void LabSession::setCurrentPlace(int place)
{
    if (place < 0 || place >= runs_.size() || runs_.at(place).background || shownPlace() == place)
        return;
    // While a run goes on, shownPlace() keeps answering with that one, and run() clears this
    // choice at its end. changed() is not called: the revision stays, and a fit under way remains
    // usable.
    current_ = place;
    // Another run's points and fit, made already: nothing to fit anew.
    if (fitted_)
        pick();
    if (OnChanged)
        OnChanged();
}

QList<int> LabSession::samplePlaces() const
{
    QList<int> places;
    for (int place = 0; place < runs_.size(); ++place)
        if (!runs_.at(place).background)
            places << place;
    return places;
}

std::optional<ExperimentBackground> LabSession::background() const
{
    // Background runs are pooled by adding counts and minutes: 100 in 10 min and 50 in 5 min give
    // 150 in 15 min. With no usable run the minutes stay 0 and there is no background.
    ExperimentBackground b{0, 0, QStringLiteral("counted")};
    for (int place = 0; place < runs_.size(); ++place) {
        const ExperimentRun &r = runs_.at(place);
        if (r.background && r.count && r.minutes > 0 && !excluded_.contains({place, -1})) {
            b.count += *r.count;
            b.minutes += r.minutes;
        }
    }
    return b.minutes > 0 ? std::optional(b) : std::nullopt;
}

bool LabSession::leftOut(const LabPoint &point) const
{
    return point.excluded || point.outside;
}

QList<LabPoint> LabSession::intervalPoints() const
{
    QList<LabPoint> points;
    for (int place = 0; place < runs_.size(); ++place) {
        const ExperimentRun &r = runs_.at(place);
        if (!r.background || !r.count)
            continue;
        LabPoint p{place, -1, {double(*r.count), 0, r.minutes, 0, true}, r.run, true};
        p.excluded = excluded_.contains({place, -1});
        points.append(p);
    }
    const std::optional<int> shown = shownPlace();
    if (!shown)
        return points;
    // The live run may be dereferenced here, since shownPlace() gives the size of runs_ only while
    // there is one.
    const ExperimentRun &run = *shown < runs_.size() ? runs_.at(*shown) : *live_;
    // As the fits take them: a decay's last interval ends with the result.
    const auto intervals = intervalsOf(run, experiment_.kind == ExperimentKind::Decay);
    if (!intervals)
        return points;
    for (int i = 0; i < int(intervals->size()); ++i) {
        LabPoint p{*shown, i, intervals->at(i), run.run};
        p.live = *shown == runs_.size();
        // The middle decides about the range, ends included: an interval from 1 to 2 counts as
        // 1.5.
        p.x = (p.observation.begin + p.observation.end) / 2;
        p.excluded = excluded_.contains({*shown, i});
        p.outside = range_ && (p.x < range_->first || p.x > range_->second);
        points.append(p);
    }
    return points;
}

QList<LabPoint> LabSession::runPoints() const
{
    QList<LabPoint> points;
    int sample = 0;
    for (int place = 0; place < runs_.size(); ++place) {
        const ExperimentRun &r = runs_.at(place);
        // Written as a negation so that minutes that are not a number are refused as well.
        if (!r.count || !(r.minutes > 0))
            continue;
        LabPoint p{place, -1, {double(*r.count), 0, r.minutes, r.value.value_or(0), r.background}, r.run, r.background};
        // A run without a value gets its number among the samples, a background 0. Runs left out
        // are numbered too, so marking one does not move the others.
        p.x = r.value ? *r.value : (r.background ? 0 : ++sample);
        p.excluded = excluded_.contains({place, -1});
        // The range is one of the varied quantity, so runs placed by their number alone are not
        // cut by it.
        p.outside = !r.background && r.value && range_ && (p.x < range_->first || p.x > range_->second);
        points.append(p);
    }
    return points;
}

QList<LabPoint> LabSession::points() const
{
    return experiment_.inIntervals() ? intervalPoints() : runPoints();
}

LabSession::FitTask LabSession::fitTask() const
{
    // The task owns copies of the runs and the revision they belong to, so the session may change
    // while the fit is made.
    FitTask task{experiment_.options(), runs_, revision_};
    task.options.excluded = excluded_;
    task.options.range = range_;
    // While a run goes on the fit follows it at every poll: its p (a bootstrap
    // where counts are small) waits for the run's end, and each fit starts
    // where the last one ended.
    task.options.counting = live_.has_value();
    if (live_) {
        task.options.startFrom = liveStart_;
        task.options.profileWhileCounting = true; // beyond 400 intervals only now and then (liveFitHolds)
        task.options.joint = false; // at the run's end
        // Outside these kinds the live run is not added, and the fit is of the finished runs.
        if (experiment_.inIntervals()) {
            // The run going on alone: the runs shown beside it keep their fits.
            for (const int place : samplePlaces())
                task.options.excluded.insert({place, -1});
            task.partial = true;
            task.runs.append(*live_);
        }
    }
    return task;
}

LabSession::FitOutcome LabSession::fitOf(const FitTask &task)
{
    FitOutcome outcome;
    outcome.revision = task.revision;
    outcome.partial = task.partial;
    // No model means an outcome without fits and without an error.
    if (task.options.fitModel.isEmpty())
        return outcome;
    QString error;
    const auto reports = fitExperiment(task.options, task.runs, std::nullopt, error);
    if (!reports || reports->isEmpty()) {
        outcome.error = error;
        return outcome;
    }
    // A decay's or a Poisson test's report for each sample run fitted, in
    // their order; the other models' one report of all runs.
    const ExperimentModel *model = experimentModel(task.options.fitModel);
    if (model && model->runByRun()) {
        // Reports carry no place, so the sample runs not left out are listed in order and paired
        // with them: for a background, a run, one left out and another run, the places are 1 and
        // 3.
        QList<int> places;
        for (int place = 0; place < task.runs.size(); ++place)
            if (!task.runs.at(place).background && !task.options.excluded.contains({place, -1}))
                places << place;
        for (qsizetype i = 0; i < reports->size() && i < places.size(); ++i)
            outcome.fits.append({places.at(i), reports->at(i)});
    } else {
        // Place -1 stands for a fit of all runs together; pick() and fits() look for it.
        outcome.fits.append({-1, reports->last()});
    }
    // A joint fit needs at least two runs that were fitted singly.
    if (task.options.joint && !task.options.counting && outcome.fits.size() > 1) {
        QString why;
        outcome.joint = fitJointDecay(task.options, task.runs, std::nullopt, why);
        outcome.jointError = why;
    }
    return outcome;
}

bool LabSession::takeFit(const FitOutcome &outcome)
{
    return accept(outcome);
}

bool LabSession::accept(const FitOutcome &outcome) const
{
    // The runs, marks or choices changed after the task was taken, so its result no longer
    // describes them.
    if (outcome.revision != revision_)
        return false;
    fitted_ = true;
    if (outcome.partial) {
        // A partial outcome holds the live run alone: its report is replaced or added, while the
        // other runs' fits and the joint fit stay.
        for (const auto &[place, report] : outcome.fits) {
            const auto at = std::find_if(fits_.begin(), fits_.end(), [place = place](const auto &f) { return f.first == place; });
            if (at != fits_.end())
                at->second = report;
            else
                fits_.append({place, report});
        }
    } else {
        fits_ = outcome.fits;
        joint_ = outcome.joint;
        jointError_ = outcome.jointError;
    }
    wholeError_ = outcome.error;
    pick();
    // A fit that failed or is not meaningful leaves the last good start values in place.
    if (live_ && fit_ && fit_->result && fit_->meaningful)
        liveStart_ = fit_->result->value;
    liveFitPolls_ = live_ ? qsizetype(live_->polls.size()) : 0;
    return true;
}

void LabSession::pick() const
{
    fit_.reset();
    // The error of the whole fit stands unless the shown run has a report, whose own error or
    // result then takes over.
    fitError_ = wholeError_;
    const std::optional<int> place = shownPlace();
    const bool byRun = experiment_.inIntervals();
    for (const auto &[at, report] : std::as_const(fits_))
        if (byRun ? place && at == *place : at == -1) {
            if (report.error.isEmpty())
                fit_ = report;
            else
                fitError_ = report.error;
            return;
        }
}

std::optional<FitReport> LabSession::fitAt(int place) const
{
    fit(); // made, where the session makes its fits itself
    for (const auto &[at, report] : std::as_const(fits_))
        if (at == place)
            return report;
    return std::nullopt;
}

QList<FitReport> LabSession::fits() const
{
    fit();
    // Fits of live runs are appended as they come, so the list may be out of order.
    QList<std::pair<int, FitReport>> sorted = fits_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<FitReport> reports;
    // Leaves out the run going on, whose place is not below the size, and runs not shown; the
    // report at -1 passes.
    for (const auto &[place, report] : std::as_const(sorted))
        if (place < runs_.size() && (place < 0 || runShown(place)))
            reports << report;
    return reports;
}

std::optional<ClassResults> LabSession::classOfRuns() const
{
    if (!experiment_.inIntervals())
        return std::nullopt;
    const ClassResults results = classResults(fits(), runs_);
    if (!isClass(results))
        return std::nullopt;
    return results;
}

const std::optional<FitReport> &LabSession::joint() const
{
    fit();
    return joint_;
}

const QString &LabSession::jointError() const
{
    fit();
    return jointError_;
}

bool LabSession::addRuns(const LabSession &other, QString &error)
{
    if (other.experiment().kind != experiment_.kind) {
        error = QCoreApplication::translate("Results", "These runs are of another experiment: open them on their own.");
        return false;
    }
    // A run already here (the same run of the record, begun at the same time) is not added twice.
    const auto here = [this](const ExperimentRun &r) {
        // A run without a number in the record cannot be recognised and is taken as new. The test
        // also sees runs appended in the loop below, so a run that stands twice in the other
        // session comes in once.
        return std::any_of(runs_.begin(), runs_.end(), [&](const ExperimentRun &mine) {
            return r.run > 0 && mine.run == r.run && mine.start == r.start && mine.count == r.count;
        });
    };
    QHash<int, int> placeOf;
    for (int place = 0; place < other.runs().size(); ++place) {
        const ExperimentRun &r = other.runs().at(place);
        if (here(r))
            continue;
        // Marks must follow their runs: with three runs here, the other's run 1 may land at place
        // 3, and its mark {1, 4} becomes {3, 4}. Marks of runs passed over are dropped.
        placeOf.insert(place, int(runs_.size()));
        runs_.append(r);
    }
    for (const QPair<int, int> &e : other.excluded())
        if (placeOf.contains(e.first))
            excluded_.insert({placeOf.value(e.first), e.second});
    if (recordPath_.isEmpty())
        recordPath_ = other.recordPath();
    if (identification_.isEmpty())
        identification_ = other.counterIdentification();
    changed();
    return true;
}

void LabSession::setGroup(const QString &group)
{
    if (group == group_)
        return;
    group_ = group;
    // The group does not enter the fits, so the revision stays and OnChanged is not called.
    modified_ = true;
}

void LabSession::setNote(const QString &note)
{
    if (note == note_)
        return;
    note_ = note;
    modified_ = true;
}

bool LabSession::liveFitHolds() const
{
    // A poll more among 2,000 moves the fit by a hair: beyond 400 intervals
    // the fit of the run going on (with its profile intervals) is made again
    // once the run has grown by a 200th, at 2,000 intervals every tenth poll;
    // the points between are drawn at once, against the last fit.
    if (!live_ || !fit_ || !fitError_.isEmpty() || liveFitPolls_ <= LiveFitEveryPollUpTo)
        return false;
    const qsizetype polls = qsizetype(live_->polls.size());
    // The division is whole: after a fit at 449 polls, 450 polls allow a growth below 2 and keep
    // it, 451 do not. Fewer polls than at the last fit mean another run, which needs its own.
    return polls >= liveFitPolls_ && polls - liveFitPolls_ < polls / 200;
}

void LabSession::refit() const
{
    accept(fitOf(fitTask()));
}

const std::optional<FitReport> &LabSession::fit() const
{
    // With a fit pending or still good enough, the last one is returned though stale; otherwise it
    // is made here, and the caller waits for it.
    if (!fitted_ && !fitPending() && !liveFitHolds())
        refit();
    return fit_;
}

const QString &LabSession::fitError() const
{
    // The same condition as in fit(), so that both answer from the same outcome whichever is asked
    // first.
    if (!fitted_ && !fitPending() && !liveFitHolds())
        refit();
    return fitError_;
}
