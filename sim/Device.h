#pragma once
#include "Options.h"
#include "Pulses.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One request the counter found in the bytes it received (or a run of bytes
// that are none), with its answers. The simulator logs `rx`, then sends the
// answers, each one write, unless a fault says otherwise.
struct Exchange {
    // The log's text after "rx ": the request ("$I", "GET deviceId",
    // "<GETCPS>>"), led by "write " for one that writes or acts and by
    // "unknown " for one the counter does not know; "hex 78 0d" for bytes
    // that are no request.
    std::string rx;
    std::vector<std::string> answers;
    // Log lines for the counts the answers carry ("report cps 12"), logged
    // only when the answers go out as they are.
    std::vector<std::string> reports;
};

// What a counter sends on its own at the end of a second.
struct Push {
    std::string bytes; // empty: the second's line was lost on the way
    std::string note;  // its log line: "report second 17 pulses 12", "drop second 18 pulses 9"
};

// A counter behind the line, speaking its protocol.
class Device {
public:
    virtual ~Device() = default;
    virtual std::vector<Exchange> receive(std::string_view bytes, SimClock::time_point now) = 0;
    // When the counter next has something to do on its own.
    virtual std::optional<SimClock::time_point> nextTick() const { return std::nullopt; }
    virtual std::vector<Push> tick(SimClock::time_point /*now*/) { return {}; }
};

std::unique_ptr<Device> makeDevice(const Options &options, std::uint64_t seed, SimClock::time_point start);

// Whether the seconds of `options` lose this one's line ("--drop-seconds",
// "--drop-every").
bool droppedSecond(const Options &options, std::uint64_t second);
