#pragma once
// The alarm of unattended monitoring, built as a monitoring network builds
// it: a background learned only from intervals that are not suspect, two
// tests against it, each with its false-alarm rate stated, and a hysteresis
// that does not flap.
//
// The background. B pulses over T minutes from the last WindowIntervals
// intervals that taught it. An interval teaches only when the alarm is off,
// its count is at or below the guard (the exact test's threshold at the
// false-alarm rate GuardRate, 1 %, below the alarm's own) and the slow test's
// sum is below half its limit: a rise that does not yet alarm is not learned
// either, so a sustained rise never becomes the new normal. The background is
// learned again only when the operator says so (--relearn); the window of
// 1440 intervals is the time constant for slow changes that stay below the
// guard. No test judges before the background has LearnIntervals intervals
// and LearnPulses pulses (100: the learned rate within about 10 %).
//
// The fast test, one interval. Under "background only" the interval's count
// g over t minutes and B over T are both Poisson with one rate; given
// g + B the count g is binomial with p = t/(t + T) (J. Przyborowski and
// H. Wilenski, Biometrika 31 (1940) 313, as statistics/Detection decides a
// detection). The alarm is raised when P(G ≥ g | g + B) ≤ α: the threshold
// is the largest count with a tail above α. This keeps the false-alarm rate
// at α or below per interval whatever the learned background's own
// uncertainty (a background of 25 pulses does not make a threshold as though
// it were the rate's true value). For large B it tends to the Poisson
// decision threshold of ISO 11929-1:2019, 3.12.
//
// The slow test, a sustained small rise. The one-sided CUSUM of the Poisson
// log-likelihood ratio of a rise by DesignRise (E. S. Page, "Continuous
// inspection schemes", Biometrika 41 (1954) 100; J. M. Lucas, "Counted data
// CUSUMs", Technometrics 27 (1985) 129):
//     S_i = max(0, S_(i−1) + g_i·ln ρ − μ_0·(ρ − 1)),   μ_0 = t·B/T
// raising the alarm at S ≥ h = ln(1/α_s). The average run length to a false
// alarm is then at least e^h = 1/α_s intervals (G. Lorden, Ann. Math. Stat.
// 42 (1971) 1897), a false-alarm rate of α_s per interval or less. It treats
// the learned rate as exact, so it runs only once the background holds
// SlowLearnPulses pulses (2500: the rate within 2 %, small beside the rise
// of 25 % it looks for).
//
// The hysteresis. The alarm clears after clearAfter intervals in a row that
// are quiet: the count at or below the guard and the slow sum below h/2.
// While the alarm is on, the slow sum is held at h at most, so it comes back
// within a few intervals of the rise's end and never decides the clearing
// alone.
#include <QtGlobal>

#include <deque>
#include <optional>

class Alarm {
public:
    static constexpr int WindowIntervals = 1440;
    static constexpr int LearnIntervals = 10;
    static constexpr qint64 LearnPulses = 100;
    static constexpr qint64 SlowLearnPulses = 2500;
    static constexpr double GuardRate = 0.01;
    static constexpr double DesignRise = 1.25;

    // falseRate: the fast test's α per interval; slowFalseRate: the slow
    // test's α_s per interval.
    Alarm(double falseRate, double slowFalseRate, int clearAfter);

    enum class Test { None, Fast, Slow };
    struct Verdict {
        std::optional<qint64> threshold; // the fast test's; none while learning
        std::optional<qint64> guard;
        std::optional<double> backgroundIpm;
        std::optional<double> slowSum; // S after this interval; none before the slow test runs
        bool active = false;           // the alarm's state after this interval
        bool changed = false;          // raised or cleared by this interval
        bool taught = false;           // the interval went into the background
        Test raisedBy = Test::None;    // the test that found this interval above the background
    };
    // Judges one interval's count over its seconds and learns from it.
    Verdict assess(qint64 count, double seconds);
    // Forgets the background and the alarm: learning begins again.
    void relearn();

    bool active() const { return active_; }
    std::optional<double> backgroundIpm() const;
    qint64 backgroundPulses() const { return sumCount_; }
    double falseRate() const { return falseRate_; }
    double slowFalseRate() const { return slowFalseRate_; }
    // h = ln(1/α_s).
    double slowLimit() const { return slowLimit_; }

    // The largest count over t minutes not above a background of B pulses
    // over T minutes at the false-alarm rate: P(G ≥ threshold + 1 | ...) ≤ rate.
    static qint64 threshold(qint64 backgroundCount, double backgroundMinutes, double minutes, double rate);

private:
    bool judging() const;
    void teach(qint64 count, double minutes);

    double falseRate_;
    double slowFalseRate_;
    double slowLimit_;
    int clearAfter_;
    bool active_ = false;
    int quiet_ = 0;
    double slowSum_ = 0;
    std::deque<std::pair<qint64, double>> window_; // count, minutes
    qint64 sumCount_ = 0;
    double sumMinutes_ = 0;
};
