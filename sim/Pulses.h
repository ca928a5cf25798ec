#pragma once
#include "Options.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

using SimClock = std::chrono::steady_clock;

// The tube's pulses: a Poisson process at the source's rate and the
// background, the source decaying from the simulator's start, a dead time,
// and the source's rate taken from the setting in its file.
class PulseSource {
public:
    PulseSource(double ratePerMinute, SourceOptions source, std::uint64_t seed, SimClock::time_point origin);

    // The source's rate per minute for the setting now in its file.
    double sourceRate() const;
    // From now on the source counts at the rate of the setting now in its file.
    void takeSetting();
    // The pulses counted from `from` to `to`.
    std::uint64_t draw(SimClock::time_point from, SimClock::time_point to);

private:
    std::uint64_t pulses(double fromMs, double toMs);
    double totalPerMs(double atMs) const;

    SourceOptions source_;
    std::mt19937_64 random_;
    SimClock::time_point origin_;
    double baseRatePerMinute_;
    double sourcePerMs_;          // the source's rate for the current setting
    double ratePerMs_;            // with the background
    double lastPulseMs_ = -1e300; // the last counted pulse, for the dead time
};

// What a counter that counts on its own counted, second by second from its
// start: the whole count, the second going on, and the last minute's
// seconds. With a fixed count every second counts exactly that many, all at
// the second's end. The setting is read again at each step.
class Tally {
public:
    Tally(PulseSource &pulses, std::optional<std::uint64_t> fixedPerSecond, SimClock::time_point start);

    struct Second {
        std::uint64_t number; // 1 for the first second after the start
        std::uint64_t pulses;
    };
    // Counts up to `now`; gives the seconds completed on the way, oldest first.
    std::vector<Second> advance(SimClock::time_point now);

    std::uint64_t total() const { return total_; } // since the start, the second going on too
    std::uint64_t completed() const { return completed_; }
    // The pulses of the last n completed seconds (at most the last 60).
    std::uint64_t lastSeconds(std::size_t n) const;
    std::uint64_t highestSecond() const { return highest_; }
    SimClock::time_point nextSecond() const;

private:
    PulseSource &pulses_;
    std::optional<std::uint64_t> fixed_;
    SimClock::time_point start_;
    SimClock::time_point countedUntil_;
    std::uint64_t completed_ = 0;
    std::uint64_t current_ = 0; // the second going on
    std::uint64_t total_ = 0;
    std::uint64_t highest_ = 0;
    std::deque<std::uint64_t> minute_; // the last 60 completed seconds, newest last
};

// a + b, held at the largest value instead of wrapping.
std::uint64_t saturatedSum(std::uint64_t a, std::uint64_t b);
