/*
 * Keeps a clock's engine in step with an enabled flag and an interval: each setter stores a
 * changed value and calls update(), which stops the engine and starts it again if both allow.
 */
#include "base/Timer.h"

#include "base/Failure.h"

TTimer::TTimer(Clock &clock, int interval, bool enabled)
    : engine_(clock.createTimer()), interval_(interval), enabled_(false)
{
    engine_->onTimeout = [this] {
        if (OnTimer)
            OnTimer();
    };
    setEnabled(enabled);
}

void TTimer::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    update();
}

void TTimer::setInterval(int interval)
{
    if (interval == interval_)
        return;
    interval_ = interval;
    update();
}

void TTimer::update()
{
    engine_->stop();
    // With an interval of 0 or less enabled_ stays true, so a later positive interval starts the
    // timer.
    if (!enabled_ || interval_ <= 0)
        return;
    if (!engine_->start(interval_)) {
        // Cleared first, so that a later setEnabled(true) tries again instead of returning as
        // unchanged.
        enabled_ = false;
        throw EFailure(QString::fromUtf8("Nicht genügend Timer verfügbar"), QStringLiteral("EOutOfResources"));
    }
}
