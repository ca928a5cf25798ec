#pragma once
#include "base/Timer.h"
#include "counter/CounterDriver.h"
#include "serial/ComDataPacket.h"
#include "serial/ComPort.h"
#include "serial/SerialDevice.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class ErrorSink;

// The counter as geiger-measure drives it, with nothing on the screen: the
// port and its framing, the connection probe with its watchdog, and timed
// runs on the wire as the console's window makes them ("$S", "$I" every 5 s,
// "$S" at the end; the next count line is the result). Everything runs on the
// clock, so a run of any length can be followed on virtual time. Counters of
// other families are spoken to by their drivers (counter::CounterDriver)
// and give the same events: the identification, a count line at each poll
// (the pulses since the start, in decimal) and the result.
class MeasuringCounter {
public:
    MeasuringCounter(Clock &clock, const SerialDeviceFactory &makeDevice, ErrorSink &errors,
                     const counter::CounterSetup &setup = {});
    ~MeasuringCounter();

    // The family and speed of the next connection; not while a run goes on.
    void setCounter(const counter::CounterSetup &setup);
    const counter::CounterSetup &setup() const { return setup_; }
    counter::Protocol protocol() const { return setup_.protocol; }

    // Opens the port (its failure escapes as the port raised it), sends the
    // startup probe and waits for "Reset" and the identification line; the
    // watchdog repeats the probe every 5 s until "Reset" comes. OnConnected or,
    // after handshakeTimeoutMs, OnNoHandshake follows.
    void connect(const QString &portName, qint64 handshakeTimeoutMs);
    const QString &portName() const { return port_.Port(); }
    const QByteArray &identification() const { return identification_; }

    // What the counter says about its tube (Rad Pro), where it says it.
    std::optional<double> tubeSensitivity() const { return driver_->tubeSensitivity(); } // cpm per µSv/h
    std::optional<double> tubeDeadTime() const { return driver_->tubeDeadTime(); }       // s, an upper bound
    // Counters that count in seconds of their own: the time the last count
    // is over and the seconds missed since the start; none and 0 for others.
    std::optional<qint64> countedMs() const { return driver_->countedMs(); }
    qint64 missedSeconds() const { return driver_->missedSeconds(); }
    // For messages: what the handshake missed, what a reading is.
    QString noAnswerText() const { return driver_->probeText(); }
    QString readText() const { return driver_->readText(); }

    // Refused: the counter's answers cannot be the run's count (the start
    // found it counting and it did not start from 0 again; the count stayed
    // at 0 while polls answered).
    enum class Stop { Time, Precision, Abort, LinkLost, Refused };
    // "time", "precision", "abort", "link lost", "refused": as the record and the outputs name them.
    static QString stopName(Stop stop);
    struct RunOver {
        Stop stop = Stop::Time;
        qint64 elapsedMs = 0;             // from the start's "$S" to the stop's; the seconds counted where the counter counts its own
        std::optional<QByteArray> result; // the count line after the stop
        qint64 missedSeconds = 0;         // seconds of its own the counter did not send
        QString refusal;                  // Refused: what happened
    };

    // Starts a run: "$S", a poll every 5 s, "$S" after durationMs. With a
    // precision, the run stops at the first poll answer whose count has a
    // relative 1σ uncertainty (100/√N %) at or below it.
    void start(qint64 durationMs, std::optional<double> precisionPercent = std::nullopt);
    // Counting without end, for monitoring: "$S" now and no polls or end of
    // its own; read() asks for the count with "$I" whenever the caller wants
    // it, and the answer comes to OnCount as a poll's does. abort() ends it
    // with "$S" as any run.
    void startCounting();
    void read();
    // "$S" once more while counting without end: for a counter that was
    // counting already, which the start's "$S" stopped (its answer was not 0).
    void restartCounting();
    // The period of the polls during a run: counter::PollIntervalMs unless
    // set otherwise, between runs.
    void setPollIntervalMs(int ms) { poll_.setInterval(ms); }
    // Stops a running run early with "$S"; its result still comes.
    void abort();
    // Connected: the counter has answered the handshake, and no run goes on.
    bool ready() const { return state_ == State::Ready; }
    // From the start until the result (or the loss).
    bool running() const { return state_ == State::Running || state_ == State::AwaitingResult; }
    qint64 elapsedMs() const;
    // The last count line while running, as received.
    const QByteArray &lastCountLine() const { return lastCount_; }

    std::function<void()> OnConnected;
    std::function<void()> OnNoHandshake;
    // The watchdog has probed again: the counter has not answered the last probe.
    std::function<void()> OnProbeUnanswered;
    // Each count line received while a run goes on, with the time since its
    // start; the result is not one of them.
    std::function<void(qint64 ms, const QByteArray &line)> OnCount;
    // The run's end: its result, or none when the link failed or the counter
    // did not answer the stop within the result wait.
    std::function<void(const RunOver &)> OnRunOver;
    // The link failed (the port went away, a send failed): told once, after
    // OnRunOver for a run it cut short. The failure itself goes to the error sink.
    std::function<void()> OnLinkFailed;
    // What the operator should know that is no failure (the counter found
    // counting and started again).
    std::function<void(const QString &text)> OnNote;

    // How long the stop's answer may take.
    static constexpr int ResultWaitMs = 5000;

private:
    enum class State { Closed, Connecting, Ready, Running, AwaitingResult, Failed };

    void makeDriver();
    void identified(const QByteArray &identification);
    void countLine(const QByteArray &line);
    // The first count of a timed run: true when it was taken as the counter
    // found counting (started again, or the run refused).
    bool startAnswered(const QByteArray &line);
    void refuse(const QString &why);
    std::optional<QString> zeroRunProblem(const QByteArray &result) const;
    void watchdogTick();
    void pollTick();
    void beginRun(bool timed);
    void stopRun(Stop why);
    void finishRun(std::optional<QByteArray> result);
    void linkFailed();
    // Sends a command; false when the send failed (reported, and the link taken as failed).
    bool send(const QByteArray &command);
    // Runs a handler of a timer or of the port: what it throws is reported.
    void handle(const std::function<void()> &handler);

    Clock &clock_;
    ErrorSink &errors_;
    TComPort port_;
    TComDataPacket framing_;
    counter::CounterSetup setup_;
    std::unique_ptr<counter::CounterDriver> driver_;
    TTimer watchdog_;
    TTimer handshakeDeadline_;
    TTimer poll_;
    TTimer end_;
    TTimer resultWait_;

    State state_ = State::Closed;
    QByteArray identification_;

    qint64 startMs_ = 0;
    qint64 durationMs_ = 0;
    std::optional<double> precision_;
    bool polled_ = false;
    QByteArray lastCount_;
    RunOver over_;
    // The start's answer and what came after it, for a counter found counting.
    bool timedRun_ = false;
    bool awaitingStart_ = false;
    bool startedAgain_ = false;
    qint32 foundCount_ = 0; // what the start's "$S" stopped it at
    std::optional<qint32> startCount_;
    qint32 highestCount_ = 0;
    int pollAnswers_ = 0;
};
