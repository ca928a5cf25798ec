#include "lab/LabSession.h"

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
    liveStart_.clear();
    changed(false);
    modified_ = false;
}

void LabSession::setFitChoices(const LabExperiment &experiment)
{
    const ExperimentKind kind = experiment_.kind;
    experiment_ = experiment;
    experiment_.kind = kind;
    changed(!runs_.isEmpty());
}

void LabSession::setRuns(const QList<ExperimentRun> &runs)
{
    runs_ = runs;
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
    runs_.append(experimentRuns({run}));
    changed();
}

void LabSession::poll(const RunReport &current)
{
    live_ = experimentRuns({current}).first();
    live_->count.reset(); // no result yet: the intervals so far
    changed(false);
}

void LabSession::dropLive()
{
    if (!live_)
        return;
    live_.reset();
    liveStart_.clear();
    changed(false);
}

void LabSession::changed(bool modifies)
{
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
    if (live_)
        return int(runs_.size());
    for (qsizetype i = runs_.size() - 1; i >= 0; --i)
        if (!runs_.at(i).background)
            return int(i);
    return std::nullopt;
}

std::optional<ExperimentBackground> LabSession::background() const
{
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
    const ExperimentRun &run = *shown < runs_.size() ? runs_.at(*shown) : *live_;
    // As the fits take them: a decay's last interval ends with the result.
    const auto intervals = intervalsOf(run, experiment_.kind == ExperimentKind::Decay);
    if (!intervals)
        return points;
    for (int i = 0; i < int(intervals->size()); ++i) {
        LabPoint p{*shown, i, intervals->at(i), run.run};
        p.live = *shown == runs_.size();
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
        if (!r.count || !(r.minutes > 0))
            continue;
        LabPoint p{place, -1, {double(*r.count), 0, r.minutes, r.value.value_or(0), r.background}, r.run, r.background};
        p.x = r.value ? *r.value : (r.background ? 0 : ++sample);
        p.excluded = excluded_.contains({place, -1});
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
        if (experiment_.inIntervals())
            task.runs.append(*live_);
    }
    return task;
}

LabSession::FitOutcome LabSession::fitOf(const FitTask &task)
{
    FitOutcome outcome;
    outcome.revision = task.revision;
    if (task.options.fitModel.isEmpty())
        return outcome;
    QString error;
    const auto reports = fitExperiment(task.options, task.runs, std::nullopt, error);
    if (!reports || reports->isEmpty()) {
        outcome.error = error;
        return outcome;
    }
    // A decay's or a Poisson test's report for each run: the shown one's.
    const FitReport &report = reports->last();
    if (!report.error.isEmpty())
        outcome.error = report.error;
    else
        outcome.fit = report;
    return outcome;
}

bool LabSession::takeFit(const FitOutcome &outcome)
{
    return accept(outcome);
}

bool LabSession::accept(const FitOutcome &outcome) const
{
    if (outcome.revision != revision_)
        return false;
    fitted_ = true;
    fit_ = outcome.fit;
    fitError_ = outcome.error;
    if (live_ && fit_ && fit_->result && fit_->meaningful)
        liveStart_ = fit_->result->value;
    liveFitPolls_ = live_ ? qsizetype(live_->polls.size()) : 0;
    return true;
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
    return polls >= liveFitPolls_ && polls - liveFitPolls_ < polls / 200;
}

void LabSession::refit() const
{
    accept(fitOf(fitTask()));
}

const std::optional<FitReport> &LabSession::fit() const
{
    if (!fitted_ && !fitPending() && !liveFitHolds())
        refit();
    return fit_;
}

const QString &LabSession::fitError() const
{
    if (!fitted_ && !fitPending() && !liveFitHolds())
        refit();
    return fitError_;
}
