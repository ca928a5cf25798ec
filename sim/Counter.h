#pragma once
#include "Options.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using SimClock = std::chrono::steady_clock;

// Finds the two-byte commands "$I", "$i", "$R" and "$S" anywhere in the
// received byte stream. A "$" starts a command; a "$" followed by anything
// else is junk and scanning goes on with that byte, so "$$I" still holds "$I".
// A "$" at the end of a chunk waits for the next chunk.
class CommandScanner {
public:
    struct Item {
        bool isCommand;
        std::string bytes;  // the command ("$I") or a run of junk bytes
    };
    std::vector<Item> feed(std::string_view chunk);

private:
    bool dollarPending_ = false;
};

// The counter behind the line: counting state, Poisson pulses, replies.
class Counter {
public:
    Counter(std::string id, double ratePerMinute, std::optional<std::uint64_t> fixedCount,
            std::uint64_t seed, SourceOptions source = {}, SimClock::time_point origin = SimClock::now());

    // The reply texts (without line framing) for one command letter.
    std::vector<std::string> handle(char command, SimClock::time_point now);
    bool counting() const { return counting_; }

    // The source's rate per minute for the setting now in its file.
    double sourceRate() const;

private:
    void advance(SimClock::time_point now);
    void pulses(double fromMs, double toMs);
    double totalPerMs(double atMs) const;
    std::string countText() const;

    std::string id_;
    double ratePerMs_;
    std::optional<std::uint64_t> fixedCount_;
    std::mt19937_64 random_;
    bool counting_ = false;
    std::uint64_t count_ = 0;
    SimClock::time_point countedUntil_{};
    SourceOptions source_;
    SimClock::time_point origin_;
    double baseRatePerMinute_;
    double sourcePerMs_ = 0;    // the source's rate for the current setting
    double lastPulseMs_ = -1e300; // the last counted pulse, for the dead time
};

// A reply text as it goes on the wire: "\n" text "\r", or text "\r\n" for a
// counter configured with the wrong line ends.
std::string frameReply(std::string_view text, bool crlf);
