#pragma once
// The alarm of unattended monitoring. Each interval's count is compared with
// the station's learned background: the mean rate b of the last intervals
// without alarm (at most WindowIntervals of them, at least LearnIntervals
// before an alarm can be raised). Under "background only" the count N over t
// minutes is Poisson with mean μ = b·t; the decision threshold is the smallest
// k with P(N > k | μ) ≤ α, the upper α quantile of that Poisson distribution
// (Boost.Math's Poisson CDF; see e.g. ISO 11929-1:2019, 3.12, for the decision
// threshold as the quantile of the distribution under the null hypothesis).
// An interval whose count exceeds it raises the alarm, so a station without a
// source raises a false alarm in a fraction α of its intervals. The alarm
// clears with hysteresis, after clearAfter intervals in a row at or below the
// threshold. Intervals under alarm do not teach the background. The learned
// mean's own uncertainty is left out: with LearnIntervals of 10 background
// counts it raises the false-alarm rate above α; it falls as the window fills.
#include "statistics/Detection.h"

#include <QtGlobal>

#include <deque>
#include <optional>

class Alarm {
public:
    static constexpr int WindowIntervals = 1440;
    static constexpr int LearnIntervals = 10;

    Alarm(double falseRate, int clearAfter) : falseRate_(falseRate), clearAfter_(clearAfter) {}

    struct Verdict {
        std::optional<qint64> threshold; // none while learning
        std::optional<double> backgroundIpm;
        bool active = false;  // the alarm's state after this interval
        bool changed = false; // raised or cleared by this interval
    };
    // Judges one interval's count over its seconds and learns from it.
    Verdict assess(qint64 count, double seconds);
    bool active() const { return active_; }
    std::optional<double> backgroundIpm() const;

private:
    double falseRate_;
    int clearAfter_;
    bool active_ = false;
    int below_ = 0;
    std::deque<std::pair<qint64, double>> window_; // count, minutes
    qint64 sumCount_ = 0;
    double sumMinutes_ = 0;
};
