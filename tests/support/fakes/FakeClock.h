#pragma once
#include "base/Clock.h"

#include <functional>
#include <vector>

// Virtual time: timers fire when the test advances the clock, in order of their
// due times; a blocking wait moves time on without letting anything run, and
// what fell due meanwhile runs once the current handler has returned. Ticks
// missed while busy are delivered once, as Qt's precise timers do.
class FakeClock : public Clock {
public:
    ~FakeClock() override;
    qint64 nowMs() const override { return now_; }
    void sleep(int ms) override { now_ += ms; }
    std::unique_ptr<TimerEngine> createTimer() override;

    void advance(qint64 ms) { runUntil(now_ + ms); }
    void runUntil(qint64 time);
    // Runs an action at a virtual time (for example bytes arriving on the line).
    void at(qint64 time, std::function<void()> action);

    // Which of two timers due at the same moment fires first.
    bool lastScheduledFirst = false;
    // Lets the creation of timers fail, as when the system has none left.
    bool refuseTimers = false;

    struct Slot;

private:
    friend class FakeTimerEngine;
    qint64 now_ = 0;
    quint64 sequence_ = 0;
    std::vector<Slot *> slots_;
};
