/*
 * Keeps timers and one-shot actions as slots in one list and runs them by scanning that list for
 * the earliest due time; the sequence number settles ties. A timer engine enters its own slot when
 * built and takes it out when destroyed, so the clock must outlive its engines.
 */
#include "FakeClock.h"

#include <algorithm>
#include <memory>

struct FakeClock::Slot {
    qint64 due = 0;
    quint64 sequence = 0;
    bool active = false;
    int interval = 0;
    bool oneShot = false; // an action of at(), owned by the clock
    std::function<void()> action;
};

class FakeTimerEngine : public TimerEngine {
public:
    explicit FakeTimerEngine(FakeClock &clock) : clock_(clock)
    {
        slot_.action = [this] {
            if (onTimeout)
                onTimeout();
        };
        clock_.slots_.push_back(&slot_);
    }
    ~FakeTimerEngine() override { std::erase(clock_.slots_, &slot_); }
    bool start(int intervalMs) override
    {
        if (clock_.refuseTimers)
            return false;
        slot_.active = true;
        slot_.interval = intervalMs;
        slot_.due = clock_.now_ + intervalMs;
        slot_.sequence = ++clock_.sequence_;
        return true;
    }
    void stop() override { slot_.active = false; }

private:
    FakeClock &clock_;
    FakeClock::Slot slot_;
};

FakeClock::~FakeClock()
{
    for (Slot *slot : slots_)
        if (slot->oneShot)
            delete slot;
}

std::unique_ptr<TimerEngine> FakeClock::createTimer()
{
    return std::make_unique<FakeTimerEngine>(*this);
}

void FakeClock::at(qint64 time, std::function<void()> action)
{
    auto *slot = new Slot{time, ++sequence_, true, 0, true, std::move(action)};
    slots_.push_back(slot);
}

void FakeClock::runUntil(qint64 time)
{
    for (;;) {
        Slot *next = nullptr;
        for (Slot *slot : slots_) {
            if (!slot->active || slot->due > std::max(time, now_))
                continue;
            if (!next || slot->due < next->due
                || (slot->due == next->due && (lastScheduledFirst ? slot->sequence > next->sequence
                                                                  : slot->sequence < next->sequence)))
                next = slot;
        }
        if (!next || next->due > time)
            break;
        now_ = std::max(now_, next->due);
        if (next->oneShot) {
            // The slot leaves the list before its action runs and is freed afterwards, so the
            // action may call at() or destroy timers without upsetting the scan, which starts
            // afresh each round.
            std::erase(slots_, next);
            std::unique_ptr<Slot> once(next);
            once->action();
            continue;
        }
        next->due += next->interval;
        // With an interval of 100, a tick due at 200 but run at 350 would next be due at 300,
        // already past; it is set to 450 instead, so the missed tick is not made up.
        if (next->due <= now_)
            next->due = now_ + next->interval;
        next->sequence = ++sequence_;
        next->action();
    }
    now_ = std::max(now_, time);
}
