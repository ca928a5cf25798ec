#pragma once
// A counter running Rad Pro firmware, as its USB protocol is published
// (Gissio/radpro, docs/comm.md): 115200 8N1, ASCII requests and answers each
// ending "\r\n", answers "OK …" or "ERROR".
#include "Device.h"

#include <random>
#include <string>

class RadProDevice : public Device {
public:
    RadProDevice(const Options &options, std::uint64_t seed, SimClock::time_point start);
    std::vector<Exchange> receive(std::string_view bytes, SimClock::time_point now) override;

private:
    Exchange request(const std::string &line, SimClock::time_point now);
    std::optional<std::string> get(const std::vector<std::string_view> &words, Exchange &exchange,
                                   SimClock::time_point now);

    std::string id_;
    std::uint32_t pulseCountStart_;
    double sensitivity_;
    double deadTime_;
    SimClock::time_point start_;
    PulseSource pulses_;
    Tally tally_;
    std::mt19937_64 random_;
    std::string line_; // received since the last line end
};
