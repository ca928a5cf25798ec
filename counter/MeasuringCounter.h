#pragma once
#include "base/Timer.h"
#include "serial/ComDataPacket.h"
#include "serial/ComPort.h"
#include "serial/SerialDevice.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

class Clock;
class ErrorSink;

// The counter as geiger-measure drives it, with nothing on the screen: the
// port and its framing, the connection probe with its watchdog, and timed
// runs on the wire as the console's window makes them ("$S", "$I" every 5 s,
// "$S" at the end; the next count line is the result). Everything runs on the
// clock, so a run of any length can be followed on virtual time.
class MeasuringCounter {
public:
    MeasuringCounter(Clock &clock, const SerialDeviceFactory &makeDevice, ErrorSink &errors);
    ~MeasuringCounter();

    // Opens the port (its failure escapes as the port raised it), sends the
    // startup probe and waits for "Reset" and the identification line; the
    // watchdog repeats the probe every 5 s until "Reset" comes. OnConnected or,
    // after handshakeTimeoutMs, OnNoHandshake follows.
    void connect(const QString &portName, qint64 handshakeTimeoutMs);
    const QString &portName() const { return port_.Port(); }
    const QByteArray &identification() const { return identification_; }

    enum class Stop { Time, Precision, Abort, LinkLost };
    // "time", "precision", "abort", "link lost": as the record and the outputs name them.
    static QString stopName(Stop stop);
    struct RunOver {
        Stop stop = Stop::Time;
        qint64 elapsedMs = 0;             // from the start's "$S" to the stop's
        std::optional<QByteArray> result; // the count line after the stop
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

    // How long the stop's answer may take.
    static constexpr int ResultWaitMs = 5000;

private:
    enum class State { Closed, Connecting, Ready, Running, AwaitingResult, Failed };

    void line(const QByteArray &line);
    void watchdogTick();
    void pollTick();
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
    TTimer watchdog_;
    TTimer handshakeDeadline_;
    TTimer poll_;
    TTimer end_;
    TTimer resultWait_;

    State state_ = State::Closed;
    bool resetSeen_ = false;
    QByteArray identification_;

    qint64 startMs_ = 0;
    qint64 durationMs_ = 0;
    std::optional<double> precision_;
    bool polled_ = false;
    QByteArray lastCount_;
    RunOver over_;
};
