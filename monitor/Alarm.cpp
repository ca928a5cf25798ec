#include "monitor/Alarm.h"

#include <cmath>

std::optional<double> Alarm::backgroundIpm() const
{
    if (int(window_.size()) < LearnIntervals || !(sumMinutes_ > 0))
        return std::nullopt;
    return double(sumCount_) / sumMinutes_;
}

Alarm::Verdict Alarm::assess(qint64 count, double seconds)
{
    Verdict verdict;
    const double minutes = seconds / 60.0;
    verdict.backgroundIpm = backgroundIpm();
    if (verdict.backgroundIpm && minutes > 0) {
        const qint64 threshold = poissonDecisionThreshold(*verdict.backgroundIpm * minutes, falseRate_);
        verdict.threshold = threshold;
        if (count > threshold) {
            verdict.changed = !active_;
            active_ = true;
            below_ = 0;
        } else if (active_ && ++below_ >= clearAfter_) {
            active_ = false;
            verdict.changed = true;
            below_ = 0;
        }
    }
    verdict.active = active_;
    // Only intervals without alarm teach the background; the one that clears
    // it was below the threshold and does.
    if (!active_ && minutes > 0) {
        window_.emplace_back(count, minutes);
        sumCount_ += count;
        sumMinutes_ += minutes;
        if (int(window_.size()) > WindowIntervals) {
            sumCount_ -= window_.front().first;
            sumMinutes_ -= window_.front().second;
            window_.pop_front();
        }
    }
    return verdict;
}
