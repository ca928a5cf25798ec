#include "statistics/Rate.h"

#include <cstdlib>

long long pulsesPerMinute(std::int32_t count, int minutes)
{
    // Ties to even is symmetric about zero: round the magnitude, then restore the sign.
    const long long magnitude = std::llabs(static_cast<long long>(count));
    const long long q = magnitude / minutes;
    const long long r = magnitude % minutes;
    const long long rounded = (2 * r > minutes || (2 * r == minutes && q % 2 == 1)) ? q + 1 : q;
    return count < 0 ? -rounded : rounded;
}
