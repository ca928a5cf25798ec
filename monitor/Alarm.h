#pragma once
// The alarm of unattended monitoring, built as a monitoring network builds
// it: false alarms stated per station and year, a background that a rise
// cannot move, two tests against it, a clearing that a standing rise cannot
// pass, and the counter's health judged beside them (CounterHealth).
//
// False alarms. N a station-year (AlarmSettings::falseAlarmsPerYear, 1 by
// default) whatever the interval: with n = 365.25 days / interval intervals
// a year, each of the two tests gets N/(2n) per interval, and each of the
// three health tests N/(3n) false faults.
//
// The background: B pulses over T minutes, learned in a stated period and
// then held. It is learned from the intervals after the start (or
// --relearn) until it holds HeldAfterMinutes (a day) and HeldAfterPulses
// (the rate within 2 % at 2σ), and held from then on: a rise of any size and
// length, a step or a ramp, never moves it. While it is learned an interval
// teaches an hour later (LearnDelayMinutes), if the alarm has not been raised
// and no fault has been on since: the first intervals of a rise or of a
// failing counter, before a test has found it, are thrown away with it. The
// tests judge from LearnIntervals intervals and LearnPulses pulses on
// (learned without the delay), against what has been learned so far.
//
// Its bounds: μ·(1 ± z/√B) with z = BoundSigmas, the rate's uncertainty
// after B pulses. The rise tests take the upper bound and the health tests
// the lower, so each keeps its false-alarm rate for every true background
// within the bounds, however few pulses were learned.
//
// The slow test, a sustained rise: the one-sided CUSUM of the Poisson
// log-likelihood ratio of a rise by DesignRise ρ = 1.25 (E. S. Page,
// "Continuous inspection schemes", Biometrika 41 (1954) 100; J. M. Lucas,
// "Counted data CUSUMs", Technometrics 27 (1985) 129),
//     S_i = max(0, S_(i−1) + g_i·ln ρ − μ_hi·(ρ − 1)),   μ_hi = t·B/T·(1 + z/√B),
// passed at S ≥ h = ln(1/α_s). While the true rate is at most μ_hi the
// increments' e^X have a mean of at most 1, so the mean run to a false
// alarm is at least e^h = 1/α_s intervals (G. Lorden, "Procedures for
// reacting to a change in distribution", Ann. Math. Stat. 42 (1971) 1897).
// The sum stands still at a rate of κ = (ρ − 1)/ln ρ = 1.12 times μ_hi.
//
// The fast test, a large rise in one interval: the count is above the
// Poisson quantile of α_f at κ·μ_hi, so it is a rise beyond chance and one of
// the size the slow test is built for (cf. the Poisson decision threshold of
// ISO 11929-1:2019, 3.12, which takes κ = 1). At background it is passed in
// a share α_f of the intervals or less; at high counts, where one interval
// shows a rise of a few per cent, such rises do not raise an alarm that the
// clearing would take back.
//
// The clearing: on evidence as strong as the raising, against the rise that
// was seen. While raised, the counts since the raise give the level's lower
// bound λ_lo = (G − 3√G)/M (G pulses against M expected, from
// RiseSeenPulses on), and the alarm clears when the CUSUM of the
// log-likelihood ratio of "the background" against "the background × λ_c",
// λ_c the highest λ_lo since the raise within [λ_f, DesignRise],
//     C_i = max(0, C_(i−1) + μ·(λ_c − 1) − g_i·ln λ_c),
// has reached h, and the last clearAfter intervals were each at or below the
// guard (the 1 % quantile of the background). A rise that stands at λ_c or
// above clears falsely no more often than the background raises a false
// alarm (Lorden again): a step or a ramp stays raised, one message on and one
// off. After a rise has ended the alarm clears after about
// h/(λ_c − 1 − ln λ_c) pulses of background (h/0.027, 500 to 600 pulses,
// after a rise of 25 % or more). λ_f is the smallest rise the station rules
// out that way within ClearMinutes of background, from 2 % (high counts,
// where one interval already shows a rise of a few per cent, and the slow
// test may raise the alarm on one) to ClearRise, 10 % (low counts, where
// clearing a false alarm then takes h/0.0047 pulses: 5 h at 10 cpm). While
// raised the slow sum is held at h at most.
//
// The delay. The expected number of intervals from a step to the alarm
// (expectedDelay) is the slow test's average run length by Siegmund's
// approximation (D. Siegmund, Sequential Analysis, Springer 1985, ch. 2)
// for increments X of mean m and variance v,
//     L = (e^(θ·b) − θ·b − 1)/(−θ·m),   b = h + 1.166·√v,
// the boundary moved for the overshoot, θ ≠ 0 the root of the increments'
// cumulant log E[e^(θX)] (θ = −2m/v for normal increments, which gives the
// better known form), taken with the fast test's chance p an interval:
// (1 − (1 − p)^L)/p.
//
// Faults. An interval in which a health test is on is neither judged nor
// learned: the alarm keeps its state through a dead, stuck or failing
// counter and goes on when the fault is over. The interval that ends a
// silence is not judged either: a counter whose reading stood still may
// hand over all it counted meanwhile in it.
#include "monitor/CounterHealth.h"

#include <QJsonObject>
#include <QtGlobal>

#include <array>
#include <deque>
#include <optional>

struct AlarmSettings {
    double intervalSeconds = 60;   // the station's interval
    double falseAlarmsPerYear = 1; // both tests together; also the health tests' false faults
    // Finer controls: a test's rate per interval in place of its share of the year's.
    std::optional<double> fastRate;
    std::optional<double> slowRate;
    int clearAfter = 3; // intervals at or below the guard before the alarm clears
};

class Alarm {
public:
    static constexpr int LearnIntervals = 10;
    static constexpr qint64 LearnPulses = 100;
    static constexpr double HeldAfterMinutes = 1440;
    static constexpr qint64 HeldAfterPulses = 10000;
    // An interval teaches when this much time has followed it without a test passed.
    static constexpr double LearnDelayMinutes = 60;
    static constexpr double GuardRate = 0.01;
    static constexpr double DesignRise = 1.25;
    static constexpr double ClearRise = 1.10;
    static constexpr double LeastClearRise = 1.02;
    static constexpr double ClearMinutes = 120;
    static constexpr qint64 RiseSeenPulses = 100;
    static constexpr double BoundSigmas = 2;
    static constexpr double SecondsPerYear = 365.25 * 86400;
    // The rises whose delays the station states.
    static constexpr std::array<double, 4> StatedRises{1.10, 1.25, 1.50, 2.00};

    explicit Alarm(const AlarmSettings &settings);

    enum class Test { None, Fast, Slow };
    struct Verdict {
        std::optional<qint64> threshold; // the fast test's; none while learning
        std::optional<qint64> guard;
        std::optional<double> backgroundIpm;
        std::optional<double> slowSum; // S after this interval; none before the tests judge
        bool active = false;           // the alarm's state after this interval
        bool changed = false;          // raised or cleared by this interval
        bool taught = false;           // the interval goes into the background (an hour later)
        bool heldNow = false;          // the background is held from this interval on
        Test raisedBy = Test::None;    // the test that found this interval above the background
        Fault fault = Fault::None;     // the counter's fault after this interval
        bool faultChanged = false;
    };
    // Judges one interval's count over its seconds and learns from it.
    Verdict assess(qint64 count, double seconds);
    // Forgets the background, the alarm and the faults: learning begins again.
    void relearn();

    bool active() const { return active_; }
    Fault fault() const { return health_.fault(); }
    const CounterHealth &health() const { return health_; }
    // The tests judge (the background holds LearnIntervals and LearnPulses).
    bool judging() const;
    // The background is held: learning is over.
    bool held() const { return held_; }
    std::optional<double> backgroundIpm() const;
    qint64 backgroundPulses() const { return sumCount_; }
    double backgroundMinutes() const { return sumMinutes_; }
    // z/√B: the background's relative bound.
    double backgroundBound() const;
    const AlarmSettings &settings() const { return settings_; }
    double falseRate() const { return falseRate_; }
    double slowFalseRate() const { return slowFalseRate_; }
    // h = ln(1/α_s), the slow test's and the clearing's limit.
    double slowLimit() const { return slowLimit_; }
    double slowSum() const { return slowSum_; }

    // The expected number of intervals (of the station's length) from a
    // step to rise × the background to the alarm; none before the tests judge.
    std::optional<double> expectedDelay(double rise) const;

    // The learned background and the tests' sums, to continue from after a
    // restart; restore() takes what state() gave (false, and nothing
    // changed, for anything else).
    QJsonObject state() const;
    bool restore(const QJsonObject &state);

    // Siegmund's approximation of the average run length, in steps, of the
    // CUSUM of g·weight − reference to the limit, for g Poisson of the mean.
    static double runLength(double mean, double weight, double reference, double limit);

private:
    struct Thresholds {
        qint64 minutesKey = -1; // the interval's length in ms
        qint64 count = -1;      // the background they were found for
        double backgroundMinutes = 0;
        qint64 threshold = 0;
        qint64 guard = 0;
        double clearFloor = ClearRise; // λ_f
    };
    CounterHealth::Expected expected(double minutes) const;
    double upperMean(double minutes) const;
    qint64 fastThreshold(double minutes) const;
    const Thresholds &thresholdsFor(double minutes);
    bool judgeRise(qint64 count, double minutes, const Thresholds &thresholds, Verdict &verdict);
    void judgeClearing(qint64 count, double minutes, const Thresholds &thresholds, Verdict &verdict);
    double clearingFloor() const;
    void learn(qint64 count, double minutes, bool raised, Verdict &verdict);
    void forgetDelayed();

    AlarmSettings settings_;
    double falseRate_;
    double slowFalseRate_;
    double slowLimit_;
    CounterHealth health_;
    bool active_ = false;
    int quiet_ = 0;
    double slowSum_ = 0;
    double clearSum_ = 0;
    qint64 raisedCount_ = 0;    // the pulses since the raise
    double raisedExpected_ = 0; // and the background's over that time
    double raisedLevel_ = 0;    // the highest lower bound of the level since the raise
    bool held_ = false;
    qint64 sumCount_ = 0;
    double sumMinutes_ = 0;
    int intervals_ = 0;
    // The intervals of the last hour that wait to teach.
    std::deque<std::pair<qint64, double>> delayed_;
    double delayedMinutes_ = 0;
    Thresholds thresholds_;
};
