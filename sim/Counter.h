#pragma once
// The console's own counter: two-byte commands, answers framed by LF and CR.
#include "Device.h"
#include "Options.h"
#include "Pulses.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

private:
    void advance(SimClock::time_point now);
    std::string countText() const;

    std::string id_;
    std::optional<std::uint64_t> fixedCount_;
    PulseSource pulses_;
    bool counting_ = false;
    std::uint64_t count_ = 0;
    SimClock::time_point countedUntil_{};
};

// The console's counter as a device on the line.
class NativeDevice : public Device {
public:
    NativeDevice(const Options &options, std::uint64_t seed, SimClock::time_point start);
    std::vector<Exchange> receive(std::string_view bytes, SimClock::time_point now) override;

private:
    Counter counter_;
    CommandScanner scanner_;
    bool crlf_;
};

// A reply text as it goes on the wire: "\n" text "\r", or text "\r\n" for a
// counter configured with the wrong line ends.
std::string frameReply(std::string_view text, bool crlf);
