#include "Pulses.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

std::uint64_t saturatedSum(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

PulseSource::PulseSource(double ratePerMinute, SourceOptions source, std::uint64_t seed, SimClock::time_point origin)
    : source_(std::move(source)), random_(seed), origin_(origin), baseRatePerMinute_(ratePerMinute),
      sourcePerMs_(ratePerMinute / 60'000.0), ratePerMs_(sourcePerMs_ + source_.backgroundPerMinute / 60'000.0)
{
}

double PulseSource::sourceRate() const
{
    if (source_.settingPath.empty())
        return baseRatePerMinute_;
    std::ifstream file(source_.settingPath);
    std::string setting;
    std::getline(file, setting);
    while (!setting.empty() && std::isspace(static_cast<unsigned char>(setting.back())))
        setting.pop_back();
    while (!setting.empty() && std::isspace(static_cast<unsigned char>(setting.front())))
        setting.erase(setting.begin());
    for (const auto &[name, rate] : source_.rateFor)
        if (name == setting)
            return rate;
    if (source_.law == SourceOptions::Law::None || setting.empty())
        return baseRatePerMinute_;
    char *end = nullptr;
    const double x = std::strtod(setting.c_str(), &end);
    if (end == setting.c_str() || *end != '\0' || !std::isfinite(x))
        return baseRatePerMinute_;
    if (source_.law == SourceOptions::Law::Absorption)
        return baseRatePerMinute_ * std::exp(-source_.lawParameter * x);
    const double distance = x + source_.lawParameter;
    return distance > 0 ? baseRatePerMinute_ / (distance * distance) : baseRatePerMinute_;
}

void PulseSource::takeSetting()
{
    if (source_.settingPath.empty())
        return;
    sourcePerMs_ = sourceRate() / 60'000.0;
    ratePerMs_ = sourcePerMs_ + source_.backgroundPerMinute / 60'000.0;
}

// The true rate, source and background, at a time since the origin.
double PulseSource::totalPerMs(double atMs) const
{
    double source = sourcePerMs_;
    if (source_.halfLifeMinutes)
        source *= std::exp2(-atMs / (*source_.halfLifeMinutes * 60'000.0));
    return source + source_.backgroundPerMinute / 60'000.0;
}

// Pulses are a Poisson process, so the number in any interval is Poisson
// distributed with mean rate × length, independently of earlier intervals.
// Drawing it when a count is asked for gives the same counts as a timer per
// pulse, without waking up for each pulse.
std::uint64_t PulseSource::draw(SimClock::time_point from, SimClock::time_point to)
{
    if (to <= from)
        return 0;
    if (source_.halfLifeMinutes || source_.deadTimeSeconds > 0) {
        const auto sinceOrigin = [this](SimClock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - origin_).count();
        };
        return pulses(sinceOrigin(from), sinceOrigin(to));
    }
    const double ms = std::chrono::duration<double, std::milli>(to - from).count();
    const double mean = ratePerMs_ * ms;
    if (mean <= 0)
        return 0;
    return std::poisson_distribution<std::uint64_t>(mean)(random_);
}

// A decaying source, a dead time or both. Without a dead time the number of
// pulses in the interval is Poisson with the integral of the rate as its
// mean. With one, the true pulses are drawn one by one (the decaying rate by
// thinning: arrivals at the interval's highest rate, each kept with the
// probability rate/highest), and a pulse within τ of the last counted one is
// lost without extending the dead period (non-paralysable).
std::uint64_t PulseSource::pulses(double fromMs, double toMs)
{
    if (source_.deadTimeSeconds <= 0) {
        double mean = source_.backgroundPerMinute / 60'000.0 * (toMs - fromMs);
        const double k = std::log(2.0) / (*source_.halfLifeMinutes * 60'000.0);
        mean += sourcePerMs_ * (std::exp(-k * fromMs) - std::exp(-k * toMs)) / k;
        return mean > 0 ? std::poisson_distribution<std::uint64_t>(mean)(random_) : 0;
    }
    const double highest = totalPerMs(fromMs); // the rate only falls
    if (highest <= 0)
        return 0;
    const double deadMs = source_.deadTimeSeconds * 1000;
    std::exponential_distribution<double> gap(highest);
    std::uniform_real_distribution<double> keep(0, highest);
    std::uint64_t counted = 0;
    for (double t = fromMs + gap(random_); t < toMs; t += gap(random_)) {
        if (source_.halfLifeMinutes && keep(random_) >= totalPerMs(t))
            continue;
        if (t - lastPulseMs_ < deadMs)
            continue;
        lastPulseMs_ = t;
        ++counted;
    }
    return counted;
}

Tally::Tally(PulseSource &pulses, std::optional<std::uint64_t> fixedPerSecond, SimClock::time_point start)
    : pulses_(pulses), fixed_(fixedPerSecond), start_(start), countedUntil_(start)
{
}

SimClock::time_point Tally::nextSecond() const
{
    return start_ + std::chrono::seconds(completed_ + 1);
}

std::vector<Tally::Second> Tally::advance(SimClock::time_point now)
{
    pulses_.takeSetting();
    std::vector<Second> done;
    const auto count = [this](SimClock::time_point until) {
        if (!fixed_) {
            const std::uint64_t n = pulses_.draw(countedUntil_, until);
            current_ = saturatedSum(current_, n);
            total_ = saturatedSum(total_, n);
        }
        countedUntil_ = std::max(countedUntil_, until);
    };
    for (auto end = nextSecond(); end <= now; end = nextSecond()) {
        count(end);
        if (fixed_) {
            current_ = *fixed_;
            total_ = saturatedSum(total_, *fixed_);
        }
        ++completed_;
        done.push_back({completed_, current_});
        highest_ = std::max(highest_, current_);
        minute_.push_back(current_);
        if (minute_.size() > 60)
            minute_.pop_front();
        current_ = 0;
    }
    count(now);
    return done;
}

std::uint64_t Tally::lastSeconds(std::size_t n) const
{
    std::uint64_t sum = 0;
    for (auto it = minute_.rbegin(); it != minute_.rend() && n > 0; ++it, --n)
        sum = saturatedSum(sum, *it);
    return sum;
}
