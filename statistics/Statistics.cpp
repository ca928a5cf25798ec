/*
 * Derives a count's uncertainty in a chain: rateStatistics() divides the sigma and interval of
 * countStatistics() by the minutes, and that interval comes from poissonInterval(), so a count
 * refused as a count is refused as a rate too.
 */
#include "statistics/Statistics.h"

#include <boost/math/distributions/chi_squared.hpp>

#include <cmath>

CountInterval poissonInterval(std::int64_t n, double confidence)
{
    using boost::math::chi_squared_distribution;
    using boost::math::quantile;
    const double alpha = 1 - confidence;
    const double twoN = 2.0 * double(n);
    CountInterval interval;
    // χ² needs degrees of freedom above 0, so for n = 0 the lower bound keeps its default 0; the
    // upper one is then 3.69 at 95 %.
    if (n > 0)
        interval.lower = 0.5 * quantile(chi_squared_distribution<double>(twoN), alpha / 2);
    interval.upper = 0.5 * quantile(chi_squared_distribution<double>(twoN + 2), 1 - alpha / 2);
    return interval;
}

std::optional<CountStatistics> countStatistics(std::int64_t count)
{
    if (count < 0)
        return std::nullopt;
    CountStatistics s;
    s.count = count;
    s.sigma = std::sqrt(double(count));
    if (count > 0)
        s.relativePercent = 100.0 / s.sigma;
    s.interval95 = poissonInterval(count);
    return s;
}

std::optional<RateStatistics> rateStatistics(std::int64_t count, double minutes)
{
    const auto c = countStatistics(count);
    // Written as a negation so that a NaN time is refused too.
    if (!c || !(minutes > 0))
        return std::nullopt;
    return RateStatistics{double(count) / minutes, c->sigma / minutes,
                          {c->interval95.lower / minutes, c->interval95.upper / minutes}};
}
