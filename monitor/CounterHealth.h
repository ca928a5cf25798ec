#pragma once
// The counter's health, judged from its counts against the learned
// background: a counter that has gone silent, one that repeats a count, and
// one whose rate has fallen far below its background are a fault of the
// counter, not a change of the radiation. Each is a sequential test of the
// counts' likelihood ratio against a healthy counter's Poisson counts, so each
// has a false-fault rate stated as the alarm's tests have theirs:
//
// No pulses. The pulses the background makes expected over the counts of 0
// in a row, E = Σ μ_i. A healthy counter gives a run that long with
// probability e^(−E); the fault is on once E ≥ h = ln(1/α), and over at the
// first pulse (the rate after it judged afresh). The run's likelihood ratio, e^(E) while it lasts, is a
// martingale of mean 1 under Poisson counts, so a run starting at a given
// interval passes h with probability α at most.
//
// Repeats. A counter stuck on one count answers it again and again. The
// alternative "the count repeats the last one with probability 1 − η, or is
// Poisson" gives the likelihood ratio
//     X = ln(η + (1 − η)·[g = g_prev] / p(g)),
// and its CUSUM Q = max(0, Q + X) is on at h and over when it is back at 0.
// p(g) is the largest probability any Poisson mean gives g (at the mean g),
// so E[e^X] ≤ 1 whatever the true rate: a rise of the radiation is never
// taken for a stuck counter.
//
// Rate low. The one-sided CUSUM of the Poisson likelihood ratio of a fall to
// LowRatio of the background (E. S. Page, Biometrika 41 (1954) 100; J. M.
// Lucas, Technometrics 27 (1985) 129):
//     L = max(0, L + μ_lo·(1 − r) + g·ln r),
// on at L ≥ h; over once the CUSUM of the reverse ratio ("back at the
// background, not at r of it") has reached h.
//
// Each of these CUSUMs is a likelihood ratio whose expectation under a
// healthy counter is at most 1 given the past, so its mean run to a false
// fault is at least e^h = 1/α intervals (G. Lorden, Ann. Math. Stat. 42
// (1971) 1897; for ratios that change with the past, by way of the
// Shiryaev-Roberts statistic, which the CUSUM never precedes). The tests
// take the background's lower bound (no pulses, rate low), so an uncertain
// background does not make false faults either.
#include <QJsonObject>
#include <QtGlobal>

#include <optional>

enum class Fault { None, NoPulses, Stuck, RateLow };

// "no pulses", "stuck", "rate low"; empty for none.
const char *faultName(Fault fault);
// The fault named so; None for any other text.
Fault faultNamed(const QString &name);

class CounterHealth {
public:
    static constexpr double LowRatio = 0.5;
    static constexpr double RepeatShare = 0.1; // η
    // The least background a Geiger tube counts (cosmic rays alone give a few
    // a minute in the smallest): what the silent test expects until the
    // background is learned.
    static constexpr double LeastBackgroundIpm = 0.5;

    // What a healthy counter gives over the interval, in pulses: the learned
    // background's mean and its bounds; none known while it is learned.
    struct Expected {
        bool known = false;
        double mean = 0;
        double low = 0;
        double high = 0;
    };

    // falseRate: each test's false faults per interval.
    explicit CounterHealth(double falseRate);

    // Judges one interval's count; the fault after it (the first of no
    // pulses, stuck, rate low that is on).
    Fault assess(qint64 count, double minutes, const Expected &expected);
    Fault fault() const;
    // Every test at rest: nothing suspect since it was last at 0.
    bool atRest() const { return silent_ == 0 && low_ == 0 && repeat_ == 0 && fault() == Fault::None; }
    void reset();

    double limit() const { return limit_; }
    double falseRate() const { return falseRate_; }
    // The pulses expected over the run of counts of 0 that ends with the last interval.
    double silentExpected() const { return silent_; }
    double silentMinutes() const { return silentMinutes_; }

    QJsonObject state() const;
    void restore(const QJsonObject &state);

private:
    void judgeLow(qint64 count, const Expected &expected);
    void judgeRepeat(qint64 count);

    double falseRate_;
    double limit_;
    double silent_ = 0;
    double silentMinutes_ = 0;
    double low_ = 0;
    double lowBack_ = 0;
    bool lowOn_ = false;
    double repeat_ = 0;
    bool repeatOn_ = false;
    std::optional<qint64> previous_;
};
