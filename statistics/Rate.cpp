#include "statistics/Rate.h"

#include <cstdlib>

qint64 pulsesPerMinute(qint32 count, int minutes)
{
    // Ties to even is symmetric about zero: round the magnitude, then restore the sign.
    const qint64 magnitude = std::llabs(qint64(count));
    const qint64 q = magnitude / minutes;
    const qint64 r = magnitude % minutes;
    const qint64 rounded = (2 * r > minutes || (2 * r == minutes && q % 2 == 1)) ? q + 1 : q;
    return count < 0 ? -rounded : rounded;
}
