#include "CpsLines.h"

#include "WireLog.h"

#include <cmath>
#include <numeric>

namespace {

// The kit's averages as its description gives them: the last 60 seconds
// (SLOW); the last 5 when those exceed the threshold of 1000 cpm (FAST); one
// second times 60 when it held more than the 8-bit sample buffer takes (INST).
constexpr std::size_t longPeriod = 60;
constexpr std::size_t shortPeriod = 5;
constexpr std::uint64_t fastThreshold = 1000;
constexpr std::uint64_t sampleMax = 255;

} // namespace

CpsLinesDevice::CpsLinesDevice(const Options &options, std::uint64_t seed, SimClock::time_point start)
    : options_(options), pulses_(options.ratePerMinute, options.source, seed, start),
      tally_(pulses_, options.fixedCount, start)
{
}

// It takes no commands: whatever comes is junk to it.
std::vector<Exchange> CpsLinesDevice::receive(std::string_view bytes, SimClock::time_point)
{
    return {{"hex " + hexBytes(bytes), {}, {}}};
}

std::vector<Push> CpsLinesDevice::tick(SimClock::time_point now)
{
    std::vector<Push> pushes;
    for (const auto &second : tally_.advance(now)) {
        // The kit counted the second whether or not its line arrives.
        std::string text = line(second.pulses);
        const std::string number =
            "second " + std::to_string(second.number) + " pulses " + std::to_string(second.pulses);
        if (droppedSecond(options_, second.number))
            pushes.push_back({"", "drop " + number});
        else
            pushes.push_back({std::move(text), "report " + number});
    }
    return pushes;
}

std::string CpsLinesDevice::line(std::uint64_t cps)
{
    samples_.push_back(std::min(cps, sampleMax));
    if (samples_.size() > longPeriod)
        samples_.pop_front();
    const auto fastSum = std::accumulate(samples_.end() - std::ptrdiff_t(std::min(shortPeriod, samples_.size())),
                                         samples_.end(), std::uint64_t(0));
    const std::uint64_t fastCpm = fastSum * (60 / shortPeriod);
    std::uint64_t cpm = std::accumulate(samples_.begin(), samples_.end(), std::uint64_t(0));
    const char *mode = "SLOW";
    if (cps > sampleMax) {
        cpm = cps * 60;
        mode = "INST";
    } else if (fastCpm > fastThreshold) {
        cpm = fastCpm;
        mode = "FAST";
    }
    // The dose in hundredths, cut off as the kit's integer arithmetic does.
    const auto hundredths = std::uint64_t(std::floor(double(cpm) * 100.0 / options_.tubeSensitivity + 1e-9));
    return "CPS, " + std::to_string(cps) + ", CPM, " + std::to_string(cpm) + ", uSv/hr, "
        + std::to_string(hundredths / 100) + "." + (hundredths % 100 < 10 ? "0" : "")
        + std::to_string(hundredths % 100) + ", " + mode + "\r\n";
}
