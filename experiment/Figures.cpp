/*
 * Turns numbers into display text: σ alone decides the decimals, and value and σ are both rounded
 * to that place; remaining times are formatted separately.
 */
#include "experiment/Figures.h"

#include <algorithm>
#include <cmath>

int decimalsFor(double sigma)
{
    if (!(sigma > 0) || !std::isfinite(sigma))
        return 0;
    int exponent = int(std::floor(std::log10(sigma)));
    // 9.96 rounds to 10: two digits of the next decade.
    if (std::round(sigma * std::pow(10.0, 1 - exponent)) >= 100)
        ++exponent;
    // σ = 0.0031 has exponent -3 and gives 4 decimals; σ = 200 has exponent 2 and gives -1, the
    // tens.
    return 1 - exponent;
}

QString roundedTo(double value, int decimals)
{
    if (decimals >= 0)
        return QString::number(value, 'f', decimals);
    const double unit = std::pow(10.0, -decimals);
    // With -1 decimals the unit is 10, so 1234 becomes 1230.
    return QString::number(std::round(value / unit) * unit, 'f', 0);
}

QString plusMinus(double value, double sigma, int width)
{
    if (!(sigma > 0) || !std::isfinite(sigma) || !std::isfinite(value))
        return QStringLiteral("%1 ± %2").arg(value, width, 'g', 6).arg(sigma, 0, 'g', 2);
    const int decimals = decimalsFor(sigma);
    return QStringLiteral("%1 ± %2").arg(roundedTo(value, decimals), width).arg(roundedTo(sigma, decimals));
}

QString minutesAndSeconds(qint64 ms)
{
    // 1 ms left still counts as a whole second; a negative time is clamped to 0.
    const qint64 seconds = std::max<qint64>(0, (ms + 999) / 1000);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
