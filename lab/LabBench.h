#pragma once
// The counter on the lab's bench: one conversation (MeasuringCounter) kept
// while the window is open. It opens the port and follows the handshake as
// the console does (the probe, the watchdog probing every 5 s until "Reset"
// and the identification come), lends the counter to each session, and after
// the link went away tries the port every 5 s until the counter answers again.
#include "base/Timer.h"
#include "counter/MeasuringCounter.h"
#include "serial/SerialDevice.h"

#include <QByteArray>
#include <QString>

#include <functional>

class Clock;
class ErrorSink;

class LabBench {
public:
    enum class State {
        Closed,     // no port open: none chosen, or it could not be opened
        Connecting, // the port is open, the handshake not yet answered
        NoAnswer,   // the watchdog has probed again without an answer
        Connected,  // "Reset" and the identification came
        Lost,       // the link went away; the port is tried again every 5 s
    };

    LabBench(Clock &clock, SerialDeviceFactory makeDevice, ErrorSink &errors);
    ~LabBench();

    // Opens the port and probes the counter. A port that cannot be opened is
    // reported with the reason (the program holding it, the device missing).
    void connectTo(const QString &port);
    // The counter's family and the line's speed: a port chosen is probed
    // anew in its protocol. Not while a session counts.
    void setCounter(const counter::CounterSetup &setup);
    const counter::CounterSetup &counterSetup() const { return counter_.setup(); }
    const QString &port() const { return port_; }
    State state() const { return state_; }
    const QByteArray &identification() const { return counter_.identification(); }

    // The counter, for a session that counts on it; what the session set on it
    // is taken back with sessionOver().
    MeasuringCounter &counter() { return counter_; }
    void sessionOver();

    std::function<void()> OnStateChanged;

    static constexpr int RetryMs = 5000;

private:
    void wire();
    void setState(State state);
    void lost();
    void retry();

    Clock &clock_;
    ErrorSink &errors_;
    MeasuringCounter counter_;
    TTimer retry_;
    QString port_;
    State state_ = State::Closed;
};
