#pragma once
#include <QtGlobal>
#include <functional>
#include <memory>

// One timer of the clock: fires onTimeout every interval until stopped.
class TimerEngine {
public:
    virtual ~TimerEngine() = default;
    // Starts a full interval from now (restarting a running one). False when the
    // platform could not create the timer.
    virtual bool start(int intervalMs) = 0;
    virtual void stop() = 0;
    std::function<void()> onTimeout;
};

// Every timer and every blocking wait of the console goes through one clock:
// real time in the program, virtual time in tests.
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a clock that never goes back and, in the program, also
    // runs while the machine is suspended.
    virtual qint64 nowMs() const = 0;
    // A blocking wait of the GUI thread: nothing else runs meanwhile.
    virtual void sleep(int ms) = 0;
    virtual std::unique_ptr<TimerEngine> createTimer() = 0;
};

// The program's clock: precise Qt timers and real sleeps.
class QtClock : public Clock {
public:
    QtClock();
    qint64 nowMs() const override;
    void sleep(int ms) override;
    std::unique_ptr<TimerEngine> createTimer() override;

private:
    qint64 origin_;
};
