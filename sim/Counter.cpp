#include "Counter.h"

#include <cmath>
#include <fstream>
#include <limits>

std::vector<CommandScanner::Item> CommandScanner::feed(std::string_view chunk)
{
    std::vector<Item> items;
    std::string junk;
    auto flushJunk = [&] {
        if (!junk.empty())
            items.push_back({false, std::move(junk)});
        junk.clear();
    };

    for (char byte : chunk) {
        if (dollarPending_) {
            dollarPending_ = false;
            if (byte == 'I' || byte == 'i' || byte == 'R' || byte == 'S') {
                flushJunk();
                items.push_back({true, std::string{'$', byte}});
                continue;
            }
            junk += '$';  // not a command after all; look at this byte afresh
        }
        if (byte == '$')
            dollarPending_ = true;
        else
            junk += byte;
    }
    flushJunk();
    return items;
}

Counter::Counter(std::string id, double ratePerMinute, std::optional<std::uint64_t> fixedCount,
                 std::uint64_t seed, SourceOptions source, SimClock::time_point origin)
    : id_(std::move(id)), ratePerMs_(ratePerMinute / 60'000.0), fixedCount_(fixedCount),
      random_(seed), source_(std::move(source)), origin_(origin), baseRatePerMinute_(ratePerMinute)
{
    sourcePerMs_ = ratePerMs_;
    ratePerMs_ += source_.backgroundPerMinute / 60'000.0;
}

double Counter::sourceRate() const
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

// The true rate, source and background, at a time since the origin.
double Counter::totalPerMs(double atMs) const
{
    double source = sourcePerMs_;
    if (source_.halfLifeMinutes)
        source *= std::exp2(-atMs / (*source_.halfLifeMinutes * 60'000.0));
    return source + source_.backgroundPerMinute / 60'000.0;
}

std::vector<std::string> Counter::handle(char command, SimClock::time_point now)
{
    advance(now);
    switch (command) {
    case 'R':
        return {"Reset", id_};
    case 'S':
        counting_ = !counting_;
        if (counting_) {
            count_ = 0;
            countedUntil_ = now;
            // The operator has made the setting for this run.
            sourcePerMs_ = sourceRate() / 60'000.0;
            ratePerMs_ = sourcePerMs_ + source_.backgroundPerMinute / 60'000.0;
        }
        return {countText()};
    case 'I':
    case 'i':
        return {countText()};
    default:
        return {};
    }
}

// Pulses are a Poisson process, so the number in any interval is Poisson
// distributed with mean rate × length, independently of earlier intervals.
// Drawing it when a count is asked for gives the same counts as a timer per
// pulse, without waking up for each pulse.
void Counter::advance(SimClock::time_point now)
{
    if (!counting_ || now <= countedUntil_) {
        return;
    }
    if (source_.halfLifeMinutes || source_.deadTimeSeconds > 0) {
        const auto sinceOrigin = [this](SimClock::time_point t) {
            return std::chrono::duration<double, std::milli>(t - origin_).count();
        };
        pulses(sinceOrigin(countedUntil_), sinceOrigin(now));
        countedUntil_ = now;
        return;
    }
    double ms = std::chrono::duration<double, std::milli>(now - countedUntil_).count();
    countedUntil_ = now;
    double mean = ratePerMs_ * ms;
    if (mean <= 0)
        return;
    std::poisson_distribution<std::uint64_t> pulses(mean);
    std::uint64_t n = pulses(random_);
    count_ = n > std::numeric_limits<std::uint64_t>::max() - count_
        ? std::numeric_limits<std::uint64_t>::max()
        : count_ + n;
}

// A decaying source, a dead time or both. Without a dead time the number of
// pulses in the interval is Poisson with the integral of the rate as its
// mean. With one, the true pulses are drawn one by one (the decaying rate by
// thinning: arrivals at the interval's highest rate, each kept with the
// probability rate/highest), and a pulse within τ of the last counted one is
// lost without extending the dead period (non-paralysable).
void Counter::pulses(double fromMs, double toMs)
{
    if (source_.deadTimeSeconds <= 0) {
        double mean = source_.backgroundPerMinute / 60'000.0 * (toMs - fromMs);
        const double k = std::log(2.0) / (*source_.halfLifeMinutes * 60'000.0);
        mean += sourcePerMs_ * (std::exp(-k * fromMs) - std::exp(-k * toMs)) / k;
        if (mean > 0)
            count_ += std::poisson_distribution<std::uint64_t>(mean)(random_);
        return;
    }
    const double highest = totalPerMs(fromMs); // the rate only falls
    if (highest <= 0)
        return;
    const double deadMs = source_.deadTimeSeconds * 1000;
    std::exponential_distribution<double> gap(highest);
    std::uniform_real_distribution<double> keep(0, highest);
    for (double t = fromMs + gap(random_); t < toMs; t += gap(random_)) {
        if (source_.halfLifeMinutes && keep(random_) >= totalPerMs(t))
            continue;
        if (t - lastPulseMs_ < deadMs)
            continue;
        lastPulseMs_ = t;
        ++count_;
    }
}

std::string Counter::countText() const
{
    return std::to_string(fixedCount_ ? *fixedCount_ : count_);
}

std::string frameReply(std::string_view text, bool crlf)
{
    std::string reply;
    reply.reserve(text.size() + 2);
    if (!crlf)
        reply += '\n';
    reply += text;
    reply += crlf ? "\r\n" : "\r";
    return reply;
}
