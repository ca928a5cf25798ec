#pragma once
#include "base/Clock.h"

#include <functional>
#include <memory>

// A message-driven timer of the GUI thread. Enabling a timer that already runs,
// or giving it the interval it already has, does not restart its period.
class TTimer {
public:
    TTimer(Clock &clock, int interval = 1000, bool enabled = false);

    bool Enabled() const { return enabled_; }
    // Fails with "Nicht genügend Timer verfügbar" when no timer can be created.
    void setEnabled(bool enabled);
    int Interval() const { return interval_; }
    void setInterval(int interval);

    std::function<void()> OnTimer;

private:
    void update();

    std::unique_ptr<TimerEngine> engine_;
    int interval_;
    bool enabled_;
};
