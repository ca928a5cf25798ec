#include "statistics/Detection.h"

#include <boost/math/distributions/normal.hpp>

#include <cmath>

std::optional<Detection> detectAboveBackground(std::int64_t grossCount, double grossMinutes,
                                               std::int64_t backgroundCount, double backgroundMinutes,
                                               double falseRate)
{
    if (grossCount < 0 || backgroundCount < 0 || !(grossMinutes > 0) || !(backgroundMinutes > 0))
        return std::nullopt;
    const double k = boost::math::quantile(boost::math::normal_distribution<double>(), 1 - falseRate);
    const double tg = grossMinutes;
    const double tb = backgroundMinutes;
    const double rg = double(grossCount) / tg;
    const double rb = double(backgroundCount) / tb;

    Detection d;
    d.netRate = rg - rb;
    d.netSigma = std::sqrt(rg / tg + rb / tb);
    const double sigma0 = std::sqrt(rb / tg + rb / tb);
    d.criticalRate = k * sigma0;
    d.detectionRate = 2 * d.criticalRate + k * k / tg;
    d.netCount = d.netRate * tg;
    d.criticalCount = d.criticalRate * tg;
    d.detectionCount = d.detectionRate * tg;
    d.detected = d.netCount > d.criticalCount;
    return d;
}
