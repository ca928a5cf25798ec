#pragma once
#include "base/Timer.h"
#include "counter/MeasuringCounter.h"
#include "measure/Options.h"
#include "experiment/RunReport.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class ErrorSink;

// Where the session's results go: the table or JSON lines.
class SessionOutput {
public:
    virtual ~SessionOutput() = default;
    virtual void connected(const QString &port, const QByteArray &identification) = 0;
    virtual void background(const Background &background) = 0;
    virtual void run(const RunReport &run) = 0;
    virtual void series(const SeriesReport &series) = 0;
    // The tube's dose-rate factor, µSv/h for one count a minute, told before
    // the first run when it was given; without it nothing is in µSv/h.
    virtual void doseFactor(double usvPerCpm) { (void)usvPerCpm; }
};

// What the session stands on: the clock and the device under the counter,
// where failures and results go, and the operator's terminal.
struct SessionPlatform {
    Clock &clock;
    SerialDeviceFactory makeDevice;
    ErrorSink &errors;
    SessionOutput &output;
    // Asks the operator a question and calls back once answered; none: nothing is asked.
    std::function<void(const QString &question, std::function<void()> answered)> ask;
    // The length of a minute. Tests shorten it; the wire's 5-second polls stay.
    qint64 minuteMs = 60000;
};

// The lab's whole job: connect, count the background if asked, then the
// sample runs, each reported and recorded as it ends, and at the end the
// series statistics. OnFinished says how it ended, with the exit code.
class MeasuringSession {
public:
    MeasuringSession(const MeasureOptions &options, const SessionPlatform &platform);
    ~MeasuringSession();

    // Opens the port and starts; a background from a record is read first.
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
    bool finished() const { return finished_; }

private:
    void connected();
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

    MeasureOptions options_;
    SessionPlatform platform_;
    MeasuringCounter counter_;
    std::unique_ptr<MeasurementRecord> record_;
    bool recordFailed_ = false;
    bool resultFailed_ = false; // a run's result was no count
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
