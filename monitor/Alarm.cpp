#include "monitor/Alarm.h"

#include "statistics/Detection.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

// The per-interval rate of a share of the year's false alarms.
double perInterval(const AlarmSettings &settings, double share)
{
    const double intervals = Alarm::SecondsPerYear / std::max(1.0, settings.intervalSeconds);
    return std::clamp(settings.falseAlarmsPerYear * share / intervals, 1e-300, 0.5);
}

// The rate, relative to the reference, at which the slow test's sum stands still.
const double Standing = (Alarm::DesignRise - 1) / std::log(Alarm::DesignRise);

// The smallest k with P(N > k) ≤ rate for N Poisson of the mean, stepped
// from a threshold found for a mean close by (an interval a few ms longer
// or shorter, a background a little changed), or found anew.
qint64 quantileNear(double mean, double rate, qint64 hint)
{
    if (hint < 0)
        return poissonDecisionThreshold(mean, rate);
    qint64 k = hint;
    for (int step = 0; poissonTailAbove(mean, k) > rate; ++step, ++k)
        if (step > 8)
            return poissonDecisionThreshold(mean, rate);
    for (int step = 0; k > 0 && poissonTailAbove(mean, k - 1) <= rate; ++step, --k)
        if (step > 8)
            return poissonDecisionThreshold(mean, rate);
    return k;
}

} // namespace

Alarm::Alarm(const AlarmSettings &settings)
    : settings_(settings), falseRate_(settings.fastRate.value_or(perInterval(settings, 0.5))),
      slowFalseRate_(settings.slowRate.value_or(perInterval(settings, 0.5))),
      slowLimit_(std::log(1 / slowFalseRate_)), health_(perInterval(settings, 1.0 / 3))
{
}

double Alarm::runLength(double mean, double weight, double reference, double limit)
{
    // The increment X = g·w − r for g Poisson of the mean: its mean, its
    // variance, and the root θ* ≠ 0 of its cumulant κ(θ) = mean·(e^(θw) − 1) − θr.
    const double m = mean * weight - reference;
    const double v = mean * weight * weight;
    if (!(v > 0))
        return m > 0 ? std::max(1.0, std::ceil(limit / m)) : INFINITY;
    const double b = limit + 1.166 * std::sqrt(v);
    if (std::abs(m) < 1e-12 * (std::abs(reference) + 1))
        return std::max(1.0, b * b / v);
    const auto cumulant = [&](double theta) { return mean * std::expm1(theta * weight) - theta * reference; };
    // The root lies on the other side of 0 from the mean, near −2m/v; the
    // cumulant is negative between 0 and the root.
    double near = 0;
    double far = -2 * m / v;
    while (cumulant(far) < 0 && std::abs(far) < 1e6)
        far *= 2;
    for (int i = 0; i < 100; ++i) {
        const double mid = (near + far) / 2;
        (cumulant(mid) < 0 ? near : far) = mid;
    }
    const double theta = (near + far) / 2;
    if (theta == 0)
        return std::max(1.0, b * b / v);
    const double steps = (std::expm1(theta * b) - theta * b) / (-theta * m);
    return std::max(1.0, steps);
}

bool Alarm::judging() const
{
    return intervals_ >= LearnIntervals && sumCount_ >= LearnPulses && sumMinutes_ > 0;
}

std::optional<double> Alarm::backgroundIpm() const
{
    if (!judging())
        return std::nullopt;
    return double(sumCount_) / sumMinutes_;
}

double Alarm::backgroundBound() const
{
    return sumCount_ > 0 ? BoundSigmas / std::sqrt(double(sumCount_)) : INFINITY;
}

double Alarm::upperMean(double minutes) const
{
    return double(sumCount_) / sumMinutes_ * minutes * (1 + backgroundBound());
}

qint64 Alarm::fastThreshold(double minutes) const
{
    return poissonDecisionThreshold(Standing * upperMean(minutes), falseRate_);
}

CounterHealth::Expected Alarm::expected(double minutes) const
{
    CounterHealth::Expected e;
    if (!judging())
        return e;
    e.known = true;
    e.mean = double(sumCount_) / sumMinutes_ * minutes;
    e.low = e.mean * std::max(0.0, 1 - backgroundBound());
    e.high = e.mean * (1 + backgroundBound());
    return e;
}

void Alarm::relearn()
{
    *this = Alarm(settings_);
}

const Alarm::Thresholds &Alarm::thresholdsFor(double minutes)
{
    const qint64 key = qRound64(minutes * 60000);
    Thresholds &t = thresholds_;
    if (t.minutesKey != key || t.count != sumCount_ || t.backgroundMinutes != sumMinutes_) {
        const bool found = t.minutesKey >= 0;
        t.threshold = quantileNear(Standing * upperMean(minutes), falseRate_, found ? t.threshold : -1);
        t.guard = quantileNear(double(sumCount_) / sumMinutes_ * minutes, GuardRate, found ? t.guard : -1);
        if (t.count != sumCount_ || t.backgroundMinutes != sumMinutes_)
            t.clearFloor = clearingFloor();
        t.minutesKey = key;
        t.count = sumCount_;
        t.backgroundMinutes = sumMinutes_;
    }
    return t;
}

void Alarm::forgetDelayed()
{
    delayed_.clear();
    delayedMinutes_ = 0;
}

bool Alarm::judgeRise(qint64 count, double minutes, const Thresholds &thresholds, Verdict &verdict)
{
    slowSum_ = std::max(0.0, slowSum_ + double(count) * std::log(DesignRise) - upperMean(minutes) * (DesignRise - 1));
    if (count > thresholds.threshold)
        verdict.raisedBy = Test::Fast;
    else if (slowSum_ >= slowLimit_)
        verdict.raisedBy = Test::Slow;
    quiet_ = count <= thresholds.guard ? quiet_ + 1 : 0;
    bool raised = false;
    if (!active_) {
        if (verdict.raisedBy != Test::None) {
            active_ = true;
            raised = true;
            verdict.changed = true;
            clearSum_ = 0;
            quiet_ = 0;
            raisedCount_ = 0;
            raisedExpected_ = 0;
            raisedLevel_ = 0;
        }
    } else {
        judgeClearing(count, minutes, thresholds, verdict);
    }
    if (active_)
        slowSum_ = std::min(slowSum_, slowLimit_);
    return raised;
}

double Alarm::clearingFloor() const
{
    // KL(λ) = λ − 1 − ln λ per pulse of background: the smallest λ whose
    // ratio reaches h within ClearMinutes.
    const double pulses = double(sumCount_) / sumMinutes_ * ClearMinutes;
    const auto enough = [&](double rise) { return (rise - 1 - std::log(rise)) * pulses >= slowLimit_; };
    if (enough(LeastClearRise))
        return LeastClearRise;
    if (!enough(ClearRise))
        return ClearRise;
    double low = LeastClearRise;
    double high = ClearRise;
    for (int i = 0; i < 40; ++i)
        (enough((low + high) / 2) ? high : low) = (low + high) / 2;
    return high;
}

void Alarm::judgeClearing(qint64 count, double minutes, const Thresholds &thresholds, Verdict &verdict)
{
    // The rise seen since the raise, at its lower bound, is what the
    // background must be shown against.
    const double mean = double(sumCount_) / sumMinutes_ * minutes;
    raisedCount_ += count;
    raisedExpected_ += mean;
    // Its lower bound from RiseSeenPulses on, at three σ: a level the
    // counts since the raise show for sure, not one chance gave a few of them.
    if (raisedCount_ >= RiseSeenPulses) {
        const double seen = (double(raisedCount_) - 3 * std::sqrt(double(raisedCount_))) / raisedExpected_;
        raisedLevel_ = std::max(raisedLevel_, seen);
    }
    const double rise = std::clamp(raisedLevel_, thresholds.clearFloor, DesignRise);
    clearSum_ = std::max(0.0, clearSum_ + mean * (rise - 1) - double(count) * std::log(rise));
    if (clearSum_ >= slowLimit_ && quiet_ >= settings_.clearAfter) {
        active_ = false;
        verdict.changed = true;
        slowSum_ = 0;
        clearSum_ = 0;
    }
}

void Alarm::learn(qint64 count, double minutes, bool raised, Verdict &verdict)
{
    if (held_)
        return;
    if (raised || active_)
        return forgetDelayed(); // what waited to teach belongs to the rise
    verdict.taught = true;
    if (!verdict.threshold) {
        // Learning the first pulses the tests need: at once.
        sumCount_ += count;
        sumMinutes_ += minutes;
        ++intervals_;
        return;
    }
    delayed_.emplace_back(count, minutes);
    delayedMinutes_ += minutes;
    while (!delayed_.empty() && delayedMinutes_ - delayed_.front().second >= LearnDelayMinutes) {
        const auto [taught, taughtMinutes] = delayed_.front();
        delayed_.pop_front();
        delayedMinutes_ -= taughtMinutes;
        sumCount_ += taught;
        sumMinutes_ += taughtMinutes;
        ++intervals_;
    }
    if (sumMinutes_ >= HeldAfterMinutes && sumCount_ >= HeldAfterPulses) {
        held_ = true;
        verdict.heldNow = true;
        forgetDelayed();
    }
}

Alarm::Verdict Alarm::assess(qint64 count, double seconds)
{
    Verdict verdict;
    const double minutes = seconds / 60.0;
    verdict.active = active_;
    verdict.fault = health_.fault();
    if (!(minutes > 0) || count < 0)
        return verdict;
    const bool judged = judging();
    const Fault before = health_.fault();
    verdict.fault = health_.assess(count, minutes, expected(minutes));
    verdict.faultChanged = verdict.fault != before;
    const Thresholds *thresholds = nullptr;
    if (judged) {
        thresholds = &thresholdsFor(minutes);
        verdict.backgroundIpm = backgroundIpm();
        verdict.threshold = thresholds->threshold;
        verdict.guard = thresholds->guard;
    }
    // The interval that ends a silence may hold what the counter held back
    // while its count stood still: it is not judged either.
    if (verdict.fault != Fault::None || before == Fault::NoPulses) {
        // Neither judged nor learned: the alarm stays as it was, and the
        // intervals that led to the fault are not learned either.
        forgetDelayed();
        if (judged)
            verdict.slowSum = slowSum_;
        return verdict;
    }
    bool raised = false;
    if (judged) {
        raised = judgeRise(count, minutes, *thresholds, verdict);
        verdict.slowSum = slowSum_;
    }
    verdict.active = active_;
    learn(count, minutes, raised, verdict);
    return verdict;
}

std::optional<double> Alarm::expectedDelay(double rise) const
{
    if (!judging())
        return std::nullopt;
    const double minutes = settings_.intervalSeconds / 60.0;
    const double mean = double(sumCount_) / sumMinutes_ * minutes;
    const double slow =
        runLength(rise * mean, std::log(DesignRise), upperMean(minutes) * (DesignRise - 1), slowLimit_);
    // The fast test's chance an interval.
    const double p = poissonTailAbove(rise * mean, fastThreshold(minutes));
    if (!(p > 1e-12))
        return slow;
    return std::max(1.0, (1 - std::pow(1 - p, slow)) / p);
}

QJsonObject Alarm::state() const
{
    QJsonArray delayed;
    for (const auto &[count, minutes] : delayed_)
        delayed.append(QJsonArray{double(count), minutes});
    return QJsonObject{{QLatin1String("v"), 1},
                       {QLatin1String("pulses"), double(sumCount_)},
                       {QLatin1String("minutes"), sumMinutes_},
                       {QLatin1String("intervals"), intervals_},
                       {QLatin1String("held"), held_},
                       {QLatin1String("delayed"), delayed},
                       {QLatin1String("active"), active_},
                       {QLatin1String("quiet"), quiet_},
                       {QLatin1String("slow_sum"), slowSum_},
                       {QLatin1String("clear_sum"), clearSum_},
                       {QLatin1String("raised_pulses"), double(raisedCount_)},
                       {QLatin1String("raised_expected"), raisedExpected_},
                       {QLatin1String("raised_level"), raisedLevel_},
                       {QLatin1String("health"), health_.state()}};
}

bool Alarm::restore(const QJsonObject &o)
{
    const auto number = [&](const char *key) { return o.value(QLatin1String(key)).toDouble(-1); };
    for (const char *key : {"pulses", "minutes", "intervals", "quiet", "slow_sum", "clear_sum", "raised_pulses",
                            "raised_expected", "raised_level"})
        if (number(key) < 0)
            return false;
    if (o.value(QLatin1String("v")).toInt() != 1 || !o.value(QLatin1String("health")).isObject()
        || !o.value(QLatin1String("delayed")).isArray())
        return false;
    Alarm restored(settings_);
    restored.sumCount_ = qint64(number("pulses"));
    restored.sumMinutes_ = number("minutes");
    restored.intervals_ = int(number("intervals"));
    restored.held_ = o.value(QLatin1String("held")).toBool();
    for (const QJsonValue &entry : o.value(QLatin1String("delayed")).toArray()) {
        const QJsonArray pair = entry.toArray();
        const double minutes = pair.at(1).toDouble(-1);
        if (pair.size() != 2 || pair.at(0).toDouble(-1) < 0 || !(minutes > 0))
            return false;
        restored.delayed_.emplace_back(qint64(pair.at(0).toDouble()), minutes);
        restored.delayedMinutes_ += minutes;
    }
    restored.active_ = o.value(QLatin1String("active")).toBool();
    restored.quiet_ = int(number("quiet"));
    restored.slowSum_ = number("slow_sum");
    restored.clearSum_ = number("clear_sum");
    restored.raisedCount_ = qint64(number("raised_pulses"));
    restored.raisedExpected_ = number("raised_expected");
    restored.raisedLevel_ = number("raised_level");
    restored.health_.restore(o.value(QLatin1String("health")).toObject());
    *this = restored;
    return true;
}
