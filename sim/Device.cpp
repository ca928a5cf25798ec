/*
 * Builds the counter for the protocol chosen and tells whether a second's line is lost on the way.
 */
#include "Device.h"

#include "Counter.h"
#include "CpsLines.h"
#include "Gmc.h"
#include "RadPro.h"

#include <algorithm>

std::unique_ptr<Device> makeDevice(const Options &options, std::uint64_t seed, SimClock::time_point start)
{
    switch (options.protocol) {
    case Protocol::RadPro:
        return std::make_unique<RadProDevice>(options, seed, start);
    case Protocol::Gmc:
        return std::make_unique<GmcDevice>(options, seed, start);
    case Protocol::CpsLines:
        return std::make_unique<CpsLinesDevice>(options, seed, start);
    case Protocol::Native:
        break;
    }
    return std::make_unique<NativeDevice>(options, seed, start);
}

bool droppedSecond(const Options &options, std::uint64_t second)
{
    // The test for 0 comes first, since 0 means no periodic loss and % by zero is undefined; 5
    // loses seconds 5, 10 and so on.
    return (options.dropEvery > 0 && second % options.dropEvery == 0)
        || std::find(options.dropSeconds.begin(), options.dropSeconds.end(), second) != options.dropSeconds.end();
}
