/*
 * Turns each interval's count into three running sums of log evidence, for silence, low rate and
 * repeats, all held against one limit, and names the fault that ranks first. assess() drives it:
 * the silent sum is updated first, since a pulse that ends a silence also clears the low-rate
 * sums, and the count is stored last, because the repeat test needs the one before it. state() and
 * restore() carry the sums through JSON.
 */
#include "monitor/CounterHealth.h"

#include <algorithm>
#include <cmath>

namespace {

double poissonLogPmf(qint64 n, double mean)
{
    // Written so that NaN lands here too; log(0) is never taken.
    if (!(mean > 0))
        return n == 0 ? 0 : -INFINITY;
    return double(n) * std::log(mean) - mean - std::lgamma(double(n) + 1);
}

} // namespace

const char *faultName(Fault fault)
{
    switch (fault) {
    case Fault::NoPulses:
        return "no pulses";
    case Fault::Stuck:
        return "stuck";
    case Fault::RateLow:
        return "rate low";
    case Fault::None:
        break;
    }
    return "";
}

Fault faultNamed(const QString &name)
{
    for (const Fault fault : {Fault::NoPulses, Fault::Stuck, Fault::RateLow})
        if (name == QLatin1String(faultName(fault)))
            return fault;
    return Fault::None;
}

// For a falseRate of 0.001 the limit is ln 1000, about 6.91.
CounterHealth::CounterHealth(double falseRate) : falseRate_(falseRate), limit_(std::log(1 / falseRate)) {}

Fault CounterHealth::fault() const
{
    // Silence has no flag of its own: it is on for as long as the sum stands at the limit.
    if (silent_ >= limit_)
        return Fault::NoPulses;
    if (repeatOn_)
        return Fault::Stuck;
    if (lowOn_)
        return Fault::RateLow;
    return Fault::None;
}

void CounterHealth::reset()
{
    *this = CounterHealth(falseRate_);
}

Fault CounterHealth::assess(qint64 count, double minutes, const Expected &expected)
{
    // At 0.5 a minute and a limit of 6.91, the fourteenth silent minute (7.0) raises the fault.
    const double silentMean = expected.known ? expected.low : LeastBackgroundIpm * minutes;
    if (count == 0) {
        silent_ += silentMean;
        silentMinutes_ += minutes;
    } else {
        if (silent_ >= limit_) {
            // The silence was the fault; the rate after it is judged afresh.
            low_ = 0;
            lowBack_ = 0;
            lowOn_ = false;
        }
        silent_ = 0;
        silentMinutes_ = 0;
    }
    // Without a known background the low-rate sums and flag stay as they were.
    if (expected.known)
        judgeLow(count, expected);
    judgeRepeat(count);
    previous_ = count;
    return fault();
}

void CounterHealth::judgeLow(qint64 count, const Expected &expected)
{
    const double logRatio = std::log(LowRatio);
    // With low = 20, a count of 10 adds 10 - 6.93 = 3.07, and a count of 20 takes off 3.86.
    low_ = std::max(0.0, low_ + expected.low * (1 - LowRatio) + double(count) * logRatio);
    if (!lowOn_) {
        if (low_ >= limit_) {
            lowOn_ = true;
            lowBack_ = 0;
        }
        return;
    }
    low_ = std::min(low_, limit_);
    // Back at the background rather than at LowRatio of it.
    lowBack_ = std::max(0.0, lowBack_ - double(count) * logRatio - expected.mean * (1 - LowRatio));
    if (lowBack_ >= limit_) {
        lowOn_ = false;
        low_ = 0;
        lowBack_ = 0;
    }
}

void CounterHealth::judgeRepeat(qint64 count)
{
    if (!previous_)
        return;
    double step = std::log(RepeatShare);
    if (count == *previous_) {
        // The largest probability any Poisson mean gives the count: at the
        // count itself. A repeat of 0 says nothing (the silent test judges
        // those).
        const double p = std::exp(poissonLogPmf(count, double(count)));
        // A repeated 4 has p = 0.195 and adds ln(4.71), about 1.55; for 0, p is 1 and the step is
        // 0.
        step = std::log(RepeatShare + (1 - RepeatShare) / p);
    }
    repeat_ = std::max(0.0, repeat_ + step);
    if (!repeatOn_) {
        repeatOn_ = repeat_ >= limit_;
        return;
    }
    // Capped so that a long run of repeats clears as soon as a short one; each differing count
    // takes off about 2.3.
    repeat_ = std::min(repeat_, limit_);
    if (repeat_ == 0)
        repeatOn_ = false;
}

QJsonObject CounterHealth::state() const
{
    QJsonObject o{{QLatin1String("silent"), silent_},
                  {QLatin1String("silent_min"), silentMinutes_},
                  {QLatin1String("low"), low_},
                  {QLatin1String("low_back"), lowBack_},
                  {QLatin1String("low_on"), lowOn_},
                  {QLatin1String("repeat"), repeat_},
                  {QLatin1String("repeat_on"), repeatOn_}};
    if (previous_)
        o.insert(QLatin1String("previous"), double(*previous_));
    return o;
}

void CounterHealth::restore(const QJsonObject &o)
{
    // Keys that are missing then leave a sum at 0 and previous_ empty; the limit stays this
    // object's own.
    reset();
    silent_ = std::max(0.0, o.value(QLatin1String("silent")).toDouble());
    silentMinutes_ = std::max(0.0, o.value(QLatin1String("silent_min")).toDouble());
    low_ = std::max(0.0, o.value(QLatin1String("low")).toDouble());
    lowBack_ = std::max(0.0, o.value(QLatin1String("low_back")).toDouble());
    lowOn_ = o.value(QLatin1String("low_on")).toBool();
    repeat_ = std::max(0.0, o.value(QLatin1String("repeat")).toDouble());
    repeatOn_ = o.value(QLatin1String("repeat_on")).toBool();
    if (const QJsonValue p = o.value(QLatin1String("previous")); p.isDouble())
        previous_ = qint64(p.toDouble());
}
