#pragma once
// A session of runs on the counter, for every front end that counts: connect,
// count the background if asked, then the sample runs (the operator asked to
// set each value of a varied quantity, to put each sample in place), each run
// reported and recorded as it ends, and at the end the series statistics.
#include "base/Timer.h"
#include "counter/MeasuringCounter.h"
#include "experiment/ExperimentOptions.h"
#include "experiment/RunReport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class ErrorSink;
class MeasurementRecord;

// What a session counts: its runs, their minutes, the background, the varied
// quantity, and where the runs are recorded.
struct SessionPlan {
    QString port;        // 8-bit text, one character a byte, as the console keeps port names
    int minutes = 0;     // 1 to 300
    int runs = 1;        // sample runs
    std::optional<double> precisionPercent;
    std::optional<int> backgroundMinutes;
    QString backgroundFrom; // a record's messungen.csv
    std::optional<qint64> backgroundRun;
    QStringList labels;
    bool record = true;
    QString recordDirectory; // empty: the working directory
    int handshakeTimeoutSeconds = 30;
    ExperimentOptions experiment;
    std::optional<double> usvPerCpm; // the tube's dose-rate factor: µSv/h shown only with it
    counter::CounterSetup counter;   // the counter's family and the line's speed
};

// What the operator is asked to do before a run, and the words geiger-measure asks it in.
struct SessionQuestion {
    enum class Kind {
        RemoveSample, // before the background
        PlaceSample,  // before the first run of a sample
        SetValue,     // before the first run at a value of the varied quantity
    };
    Kind kind = Kind::PlaceSample;
    int backgroundMinutes = 0; // RemoveSample: the background's counting time
    QString sample;            // the sample's label; empty: unnamed
    bool placeSample = false;  // SetValue: the sample is put in place too (after the background, a new sample)
    QString quantity;          // SetValue: the quantity's name, its value as given and its unit
    QString value;
    QString unit;

    // "Put "soil A" in place, then press Enter."
    QString text() const;
};

// Where the session's results go: the table or JSON lines.
class SessionOutput {
public:
    virtual ~SessionOutput() = default;
    virtual void connected(const QString &port, const QByteArray &identification) = 0;
    virtual void background(const Background &background) = 0;
    virtual void run(const RunReport &run) = 0;
    virtual void series(const SeriesReport &series) = 0;
    // The tube's dose-rate factor, µSv/h for one count a minute, told before
    // the first run when it was given or the counter said its tube's
    // sensitivity (source: where it came from, empty when given); without
    // it nothing is in µSv/h.
    virtual void doseFactor(double usvPerCpm, const QString &source) { (void)usvPerCpm, (void)source; }
    // What the counter says of its tube's dead time (s, an upper bound),
    // told before the first run of a dead-time experiment.
    virtual void counterDeadTime(double seconds) { (void)seconds; }
    // Each count line of the run going on, as it came: the run with its polls so far.
    virtual void poll(const RunReport &current) { (void)current; }
};

// What the session stands on: the clock and the device under the counter,
// where failures and results go, and the operator's terminal.
struct SessionPlatform {
    Clock &clock;
    SerialDeviceFactory makeDevice;
    ErrorSink &errors;
    SessionOutput &output;
    // Asks the operator a question and calls back once answered; none: nothing is asked.
    std::function<void(const SessionQuestion &question, std::function<void()> answered)> ask;
    // The length of a minute. Tests shorten it; the wire's 5-second polls stay.
    qint64 minuteMs = 60000;
};

// The lab's whole job: connect, count the background if asked, then the
// sample runs, each reported and recorded as it ends, and at the end the
// series statistics. OnFinished says how it ended, with geiger-measure's exit
// code. On a counter of its own the session connects it and ends with it; on
// one given (a window that keeps its counter between sessions) it counts on
// the connection it finds and leaves the counter as it was at the end.
class MeasuringSession {
public:
    MeasuringSession(const SessionPlan &plan, const SessionPlatform &platform);
    MeasuringSession(const SessionPlan &plan, const SessionPlatform &platform, MeasuringCounter &counter);
    ~MeasuringSession();

    // Opens the port and starts, or starts at once on a given counter that is
    // connected; a background from a record is read first.
    void begin();
    // Ctrl-C: a running run is stopped with "$S" and recorded as aborted.
    // A second interruption before the counter has answered ends at once.
    void interrupt();

    // Called once, with the exit code.
    std::function<void(int code)> OnFinished;
    // Told the progress line's text whenever it changes (each second and each count).
    std::function<void(const QString &text)> OnProgress;

    const QList<RunReport> &runs() const { return runs_; }
    const std::optional<Background> &backgroundReference() const { return background_; }
    const QList<SeriesReport> &series() const { return series_; }
    const QByteArray &identification() const { return counter_.identification(); }
    counter::Protocol protocol() const { return counter_.protocol(); }
    // The dose-rate factor the session counts with: given, or from the counter's tube.
    const std::optional<double> &usvPerCpm() const { return usvPerCpm_; }
    bool finished() const { return finished_; }
    // The run going on, with its polls so far, and the time since its start.
    bool counting() const { return counter_.running(); }
    const RunReport &current() const { return current_; }
    // The record's file of runs the session writes to; empty without a record.
    QString recordPath() const;
    qint64 runElapsedMs() const { return counter_.elapsedMs(); }

private:
    void connected();
    void tubeFigures();
    void next();
    void startRun(bool background);
    void runOver(const MeasuringCounter::RunOver &over);
    // The steps of a run's end: the time its rate is over, its count from
    // the result line, its row for the record.
    void settleTime(RunReport &r, const MeasuringCounter::RunOver &over);
    void readCount(RunReport &r);
    RunRow recordRow(const RunReport &r, const MeasuringCounter::RunOver &over) const;
    void recordPoll(qint64 ms, const QByteArray &line);
    void endOfSeries();
    void finish(int code);
    void progress();
    QString sampleLabel(int index) const;
    // The value of the varied quantity for sample run `index` (1, 2, ...): none without --vary.
    std::optional<int> valueIndex(int index) const;
    double minutesOf(qint64 ms) const;

    void wire();

    SessionPlan options_;
    SessionPlatform platform_;
    std::unique_ptr<MeasuringCounter> ownCounter_; // none on a counter given
    MeasuringCounter &counter_;
    std::unique_ptr<MeasurementRecord> record_;
    bool recordFailed_ = false;
    bool resultFailed_ = false; // a run's result was no count
    std::optional<double> usvPerCpm_;
    TTimer progressTimer_;

    std::optional<Background> background_;
    bool backgroundCounted_ = false; // counted in this session
    std::optional<qint64> backgroundRecordRun_; // the background's run in a record
    int samplesDone_ = 0;
    QList<RunReport> runs_;
    QList<SeriesReport> series_;
    RunReport current_;
    bool interrupted_ = false;
    qint64 beginMs_ = 0;
    bool finished_ = false;
    QObject context_; // what queued calls run on; goes with the session
};
