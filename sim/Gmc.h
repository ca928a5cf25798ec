#pragma once
// A GQ GMC counter, as its serial protocol is published: GQ-RFC1201 (GMC-280,
// GMC-300, GMC-320; Ver 1.40, Jan 2015) and GQ-RFC1801 (GMC-500, GMC-600;
// Ver 1.00, Apr 2018). Commands "<NAME[parameters]>>", parameters as raw
// bytes; answers raw bytes, counts MSB first.
#include "Device.h"

#include <string>

// Finds the commands in the received stream. A "<" starts one and ">>" ends
// it, except that commands with parameters of a fixed size (SPIR, WCFG, KEY,
// SETDATE…, SETTIME…, SETDATETIME) take that many bytes first, since a
// parameter may be ">" itself. A "<" before a command's name is whole starts
// a new one; what is no command is junk.
class GmcScanner {
public:
    explicit GmcScanner(bool rfc1801) : rfc1801_(rfc1801) {}
    struct Item {
        bool isCommand;
        std::string bytes; // the whole command with "<" and ">>", or junk
    };
    std::vector<Item> feed(std::string_view chunk);

private:
    std::optional<std::size_t> parameterBytes(std::string_view name) const;

    bool rfc1801_;
    std::string pending_;             // from the "<" on
    std::optional<std::size_t> size_; // the whole command's, once its name is known
};

class GmcDevice : public Device {
public:
    GmcDevice(const Options &options, std::uint64_t seed, SimClock::time_point start);
    std::vector<Exchange> receive(std::string_view bytes, SimClock::time_point now) override;
    std::optional<SimClock::time_point> nextTick() const override { return tally_.nextSecond(); }
    std::vector<Push> tick(SimClock::time_point now) override;

private:
    Exchange command(const std::string &bytes, SimClock::time_point now);
    std::optional<std::string> read(std::string_view name, std::string_view parameters, Exchange &exchange);
    std::string countBytes(std::uint64_t value) const;
    std::string cpsBytes(std::uint64_t value, std::uint64_t &sent) const;

    const Options &options_;
    const GmcModel &model_;
    PulseSource pulses_;
    Tally tally_;
    GmcScanner scanner_;
    bool heartbeat_ = false;
};
