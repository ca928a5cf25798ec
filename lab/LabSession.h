#pragma once
// One experiment at the lab's bench, without widgets: the runs counted (or
// opened from a record), the run going on, the points of the table and the
// graph with those the student left out of the fit, the fit's range and the
// fit itself. The runs of a decay or a Poisson test are fitted each on its
// own: several of them (a class's groups) are shown together, one of them
// the current run whose points the table lists, side by side in the class's
// table and, when asked, fitted jointly. The group and a note for the
// report go with the session. The record stays as it is: what is left out is
// kept here, never there. What the result box says is in ResultText, the
// file in SessionFile.
#include "experiment/ClassResults.h"
#include "experiment/Experiment.h"
#include "experiment/Session.h"
#include "lab/Experiments.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

// A row of the table, a point of the graph.
struct LabPoint {
    int place = 0;     // the run's place among the session's runs (0, 1, ...)
    int interval = -1; // the interval of that run; -1: the run's own count
    fit::Observation observation;
    qint64 run = 0;       // the run's number in the record; 0 when not recorded
    bool background = false;
    bool live = false;     // of the run going on
    bool excluded = false; // left out of the fit by the student
    bool outside = false;  // outside the fit's range
    // Where it stands on the x axis: the interval's middle in minutes, or the
    // varied value, or the run's place (1, 2, ...) for a series.
    double x = 0;
};

class LabSession : public SessionOutput {
public:
    explicit LabSession(LabExperiment experiment = {});

    const LabExperiment &experiment() const { return experiment_; }
    // Another experiment: a session of its own, without runs.
    void restart(const LabExperiment &experiment);
    // The fit's options changed (fixed values, two half-lives, the axis): the runs stay.
    void setFitChoices(const LabExperiment &experiment);

    const QList<ExperimentRun> &runs() const { return runs_; }
    // The runs of a session opened from its file or a record.
    void setRuns(const QList<ExperimentRun> &runs);
    const std::optional<ExperimentRun> &live() const { return live_; }
    // The record the runs were written to or read from: its messungen.csv.
    const QString &recordPath() const { return recordPath_; }
    void setRecordPath(const QString &path) { recordPath_ = path; }

    // What the session of runs tells: each poll, each finished run.
    void connected(const QString &port, const QByteArray &identification) override;
    void background(const Background &background) override;
    void run(const RunReport &run) override;
    void series(const SeriesReport &series) override;
    void poll(const RunReport &current) override;
    void counterDeadTime(double seconds) override;
    // The run going on ended without a report (the session ended under it).
    void dropLive();
    const QByteArray &counterIdentification() const { return identification_; }
    void setCounterIdentification(const QByteArray &identification) { identification_ = identification; }
    // The counter's protocol the runs were counted in ("native", "radpro", …); empty when not known.
    const QString &counterProtocol() const { return protocol_; }
    void setCounterProtocol(const QString &protocol) { protocol_ = protocol; }

    // What the counter said of its tube's dead time (s, an upper bound: a
    // Rad Pro's) in a dead-time experiment; none when it said nothing.
    std::optional<double> tubeDeadTime() const { return tubeDeadTime_; }
    void setTubeDeadTime(std::optional<double> seconds) { tubeDeadTime_ = seconds; }

    // The table's rows: for a decay or the Poisson test the intervals of the
    // current run with the background runs, else one row a run.
    QList<LabPoint> points() const;
    // The current run, whose intervals the table shows and whose fit fit()
    // is: the run going on, else the one chosen (setCurrentPlace) while it
    // is shown, else the last sample run shown (the last of all when none is).
    std::optional<int> shownPlace() const;
    void setCurrentPlace(int place);
    // The sample runs' places, in order (a decay's or a Poisson test's
    // several runs); a run is shown, and fitted, unless left out whole
    // (setExcluded(place, -1, true)).
    QList<int> samplePlaces() const;
    bool runShown(int place) const { return !excluded_.contains({place, -1}); }
    void setExcluded(int place, int interval, bool excluded);
    const QSet<QPair<int, int>> &excluded() const { return excluded_; }
    const std::optional<std::pair<double, double>> &range() const { return range_; }
    // The background runs not left out, counted together; none without one.
    std::optional<ExperimentBackground> background() const;
    void setRange(const std::optional<std::pair<double, double>> &range);

    // The fit of the points kept: the report of the shown run (decays, the
    // Poisson test) or of all runs; none with the reason in fitError() when
    // the points do not make a fit yet.
    const std::optional<FitReport> &fit() const;
    const QString &fitError() const;
    // The fit of the sample run at a place, made with the others' (decays,
    // the Poisson test); none for a run not fitted (yet).
    std::optional<FitReport> fitAt(int place) const;
    // Every fit made: each shown run's own in order, or the one of all runs.
    QList<FitReport> fits() const;
    // The class's results of the runs shown, each fitted on its own: two at
    // least; none otherwise, or while their fits are being made.
    std::optional<ClassResults> classOfRuns() const;
    // The joint fit of the runs shown (a decay's, asked for by the
    // experiment's joint), and why there is none.
    const std::optional<FitReport> &joint() const;
    const QString &jointError() const;

    // The fits without the run going on (the one at its end with its p,
    // that of a session opened, after a click) may take seconds: with
    // fitsElsewhere set, fit() does not make them but leaves them pending
    // for the caller, who makes fitOf(fitTask()) where it likes and hands the
    // outcome back with takeFit(). The fits of the run going on are made here.
    struct FitTask {
        ExperimentOptions options;
        QList<ExperimentRun> runs;
        quint64 revision = 0;
        bool partial = false; // the run going on alone: the others keep their fits
    };
    struct FitOutcome {
        QList<std::pair<int, FitReport>> fits; // each by its run's place; -1: the fit of all runs
        QString error;                         // why no fit could be made at all
        std::optional<FitReport> joint;
        QString jointError;
        quint64 revision = 0;
        bool partial = false;
    };
    void setFitsElsewhere(bool elsewhere) { fitsElsewhere_ = elsewhere; }
    bool fitPending() const { return fitsElsewhere_ && !fitted_ && !live_; }
    FitTask fitTask() const;
    static FitOutcome fitOf(const FitTask &task);
    // False when the points changed since the task was taken: the fit is of other points.
    bool takeFit(const FitOutcome &outcome);

    // The runs of another session (a record's, a file's) added after these,
    // with what it left out; a run already here is not added twice. False
    // with the reason in error for runs of another experiment.
    bool addRuns(const LabSession &other, QString &error);

    // The student or group, and a note, for the report.
    const QString &group() const { return group_; }
    void setGroup(const QString &group);
    const QString &note() const { return note_; }
    void setNote(const QString &note);

    // Whether the runs, what is left out or the range changed since the
    // session was opened or saved (markSaved).
    bool modified() const { return modified_; }
    void markSaved() { modified_ = false; }

    // Told whenever the points or the fit may have changed.
    std::function<void()> OnChanged;

private:
    void changed(bool modifies = true);
    // The fit shown for the current run, from the fits made.
    void pick() const;
    void refit() const;
    bool liveFitHolds() const;
    static constexpr qsizetype LiveFitEveryPollUpTo = 400;
    bool accept(const FitOutcome &outcome) const;
    QList<LabPoint> intervalPoints() const;
    QList<LabPoint> runPoints() const;
    bool leftOut(const LabPoint &point) const;

    LabExperiment experiment_;
    QList<ExperimentRun> runs_;
    std::optional<ExperimentRun> live_;
    QString recordPath_;
    QByteArray identification_;
    QString protocol_;
    QSet<QPair<int, int>> excluded_;
    std::optional<std::pair<double, double>> range_;
    std::optional<int> current_;
    std::optional<double> tubeDeadTime_;
    QString group_;
    QString note_;

    quint64 revision_ = 0;        // counts the changes of the points
    bool modified_ = false;
    bool fitsElsewhere_ = false;
    mutable bool fitted_ = false; // the fit below is that of the points as they are
    mutable std::optional<FitReport> fit_; // the current run's
    mutable QString fitError_;
    mutable QList<std::pair<int, FitReport>> fits_;
    mutable QString wholeError_;
    mutable std::optional<FitReport> joint_;
    mutable QString jointError_;
    // The last fit of the run going on: where its next fit starts, and how
    // many polls it had.
    mutable std::vector<double> liveStart_;
    mutable qsizetype liveFitPolls_ = 0;
};
