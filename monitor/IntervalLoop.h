#pragma once
#include "base/Timer.h"
#include "counter/CounterDriver.h"
#include "monitor/MonitoringFile.h"
#include "serial/SerialDevice.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

class Clock;
class ErrorSink;
class MeasuringCounter;

// What the interval loop runs on: the clock, the serial device, where
// failures go and the wall clock for the rows' times.
struct MonitorPlatform {
    Clock &clock;
    SerialDeviceFactory makeDevice;
    ErrorSink &errors;
    std::function<QDateTime()> utcNow;
};

// Counting without end, read at the end of every interval. The counter is
// started once with "$S" and asked with "$I" at each interval's end; its count
// is cumulative since the start, so an interval's count is the difference of
// two readings. A link that goes away ends the interval without a count
// ("link lost"); the port is then tried every 5 s and, once the counter has
// answered the handshake, counting starts again ("restarted"). stop() ends
// the counting with "$S" and keeps the shorter last interval ("stopped").
// A counter found counting at the start (the monitor before was killed) is
// stopped by the start's "$S" and started again; what it counted since the
// last kept reading becomes an interval of its own ("gap"), so no pulse is
// lost. Counters of other families count from the start of counting as
// their drivers give it; one that counts in seconds of its own gives each
// interval the seconds it summed, and the seconds it did not send are
// flagged "missed seconds", never guessed.
class IntervalLoop {
public:
    IntervalLoop(QString port, qint64 intervalMs, qint64 handshakeTimeoutMs, qint64 lastSeq, MonitorPlatform platform,
                 counter::CounterSetup counter = {});
    ~IntervalLoop();

    // The last interval an earlier run kept: its end and the counter's count
    // then. A counter found counting at the start is then read as having
    // counted on since, and the gap becomes an interval of its own ("gap").
    void resumeAfter(const QDateTime &end, qint64 cumulative);
    void begin();
    void stop();
    const QByteArray &identification() const { return identification_; }
    // What the counter says of its tube's sensitivity (cpm per µSv/h), once connected.
    std::optional<double> tubeSensitivity() const;

    // Each interval, with its sequence number, times, count and flags.
    std::function<void(const IntervalRow &)> OnInterval;
    // Counting has begun, the first time or again after a lost link.
    std::function<void()> OnCounting;
    // The loop is over, with geiger-measure's exit code.
    std::function<void(int code)> OnFinished;
    // What the log should say that is no failure.
    std::function<void(const QString &)> OnNote;

    static constexpr int RetryMs = 5000;

private:
    enum class State { Idle, Connecting, Counting, Waiting, Stopping, Finished };

    void connectCounter();
    void connected();
    void countLine(const QByteArray &line);
    void tick();
    void lost();
    void retryLater();
    void runOver(const std::optional<QByteArray> &result);
    void emitInterval(std::optional<qint64> cumulative, const QDateTime &end, qint64 endMs, const QString &flag);
    void emitGap(qint64 cumulative);
    void finish(int code);
    void detach();

    QString port_;
    counter::CounterSetup setup_;
    qint64 intervalMs_;
    qint64 handshakeTimeoutMs_;
    qint64 seq_;
    MonitorPlatform platform_;
    std::unique_ptr<MeasuringCounter> counter_;
    TTimer tick_;
    TTimer answerWait_;
    TTimer retry_;

    State state_ = State::Idle;
    bool everCounted_ = false;
    bool portMissingSaid_ = false;
    QByteArray identification_;
    bool awaitingBase_ = false;
    bool restartSent_ = false;
    bool awaitingRead_ = false;
    bool lateWaitGiven_ = false;
    bool restarted_ = false;
    std::optional<qint64> lastCumulative_;
    qint64 lastCountedMs_ = 0; // a counter of its own seconds: at the last reading
    qint64 lastMissed_ = 0;
    qint64 intervalStartMs_ = 0;
    QDateTime intervalStart_;
    qint64 readMs_ = 0;
    QDateTime readAt_;
    std::optional<std::pair<QDateTime, qint64>> resume_; // end, cumulative
};
