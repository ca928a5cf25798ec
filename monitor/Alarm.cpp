#include "monitor/Alarm.h"

#include "statistics/Detection.h"

#include <algorithm>
#include <cmath>

Alarm::Alarm(double falseRate, double slowFalseRate, int clearAfter)
    : falseRate_(falseRate), slowFalseRate_(slowFalseRate), slowLimit_(std::log(1 / slowFalseRate)),
      clearAfter_(clearAfter)
{
}

qint64 Alarm::threshold(qint64 backgroundCount, double backgroundMinutes, double minutes, double rate)
{
    // The smallest count detected, by bisection on the exact test's tail,
    // which falls as the count grows; the threshold is one below it.
    const auto detected = [&](qint64 g) {
        return detectsAboveBackground(g, minutes, backgroundCount, backgroundMinutes, rate);
    };
    qint64 low = 0; // never detected: P(G ≥ 0) = 1
    qint64 high = std::max<qint64>(1, qint64(double(backgroundCount) * minutes / backgroundMinutes) + 1);
    while (!detected(high)) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const qint64 mid = low + (high - low) / 2;
        (detected(mid) ? high : low) = mid;
    }
    return high - 1;
}

bool Alarm::judging() const
{
    return int(window_.size()) >= LearnIntervals && sumCount_ >= LearnPulses && sumMinutes_ > 0;
}

std::optional<double> Alarm::backgroundIpm() const
{
    if (!judging())
        return std::nullopt;
    return double(sumCount_) / sumMinutes_;
}

void Alarm::relearn()
{
    active_ = false;
    quiet_ = 0;
    slowSum_ = 0;
    window_.clear();
    sumCount_ = 0;
    sumMinutes_ = 0;
}

void Alarm::teach(qint64 count, double minutes)
{
    window_.emplace_back(count, minutes);
    sumCount_ += count;
    sumMinutes_ += minutes;
    if (int(window_.size()) > WindowIntervals) {
        sumCount_ -= window_.front().first;
        sumMinutes_ -= window_.front().second;
        window_.pop_front();
    }
}

Alarm::Verdict Alarm::assess(qint64 count, double seconds)
{
    Verdict verdict;
    const double minutes = seconds / 60.0;
    verdict.active = active_;
    if (!(minutes > 0))
        return verdict;
    if (!judging()) {
        // Learning: every interval teaches until the tests can judge.
        teach(count, minutes);
        verdict.taught = true;
        return verdict;
    }
    verdict.backgroundIpm = backgroundIpm();
    const qint64 threshold = Alarm::threshold(sumCount_, sumMinutes_, minutes, falseRate_);
    const qint64 guard = Alarm::threshold(sumCount_, sumMinutes_, minutes, GuardRate);
    verdict.threshold = threshold;
    verdict.guard = guard;
    bool slowAbove = false;
    if (sumCount_ >= SlowLearnPulses) {
        const double mean = *verdict.backgroundIpm * minutes;
        slowSum_ = std::max(0.0, slowSum_ + double(count) * std::log(DesignRise) - mean * (DesignRise - 1));
        slowAbove = slowSum_ >= slowLimit_;
    }
    if (count > threshold)
        verdict.raisedBy = Test::Fast;
    else if (slowAbove)
        verdict.raisedBy = Test::Slow;
    const bool quiet = count <= guard && slowSum_ < slowLimit_ / 2;
    if (verdict.raisedBy != Test::None) {
        verdict.changed = !active_;
        active_ = true;
        quiet_ = 0;
    } else if (active_) {
        quiet_ = quiet ? quiet_ + 1 : 0;
        if (quiet_ >= clearAfter_) {
            active_ = false;
            verdict.changed = true;
            quiet_ = 0;
        }
    }
    if (active_)
        slowSum_ = std::min(slowSum_, slowLimit_);
    if (sumCount_ >= SlowLearnPulses)
        verdict.slowSum = slowSum_;
    verdict.active = active_;
    if (!active_ && quiet) {
        teach(count, minutes);
        verdict.taught = true;
    }
    return verdict;
}
