#pragma once
// A counter that prints a line a second and takes no commands, as the
// MightyOhm Geiger counter kit's firmware documents its output (its
// description, mightyohm.com/geiger): 9600 8N1,
// "CPS, #####, CPM, #####, uSv/hr, ###.##, SLOW|FAST|INST" and CR LF.
#include "Device.h"

#include <deque>

class CpsLinesDevice : public Device {
public:
    CpsLinesDevice(const Options &options, std::uint64_t seed, SimClock::time_point start);
    std::vector<Exchange> receive(std::string_view bytes, SimClock::time_point now) override;
    std::optional<SimClock::time_point> nextTick() const override { return tally_.nextSecond(); }
    std::vector<Push> tick(SimClock::time_point now) override;

private:
    std::string line(std::uint64_t cps);

    const Options &options_;
    PulseSource pulses_;
    Tally tally_;
    std::deque<std::uint64_t> samples_; // the kit's sample buffer: a minute of seconds, 8 bits each
};
