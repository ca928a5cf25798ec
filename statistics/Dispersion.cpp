#include "statistics/Dispersion.h"

#include <boost/math/distributions/chi_squared.hpp>

#include <cmath>

std::optional<Dispersion> dispersion(const std::vector<TimedCount> &runs, double confidence)
{
    if (runs.size() < 2)
        return std::nullopt;
    double pulses = 0, minutes = 0, rateSum = 0;
    for (const TimedCount &r : runs) {
        if (r.count < 0 || !(r.minutes > 0))
            return std::nullopt;
        pulses += double(r.count);
        minutes += r.minutes;
        rateSum += double(r.count) / r.minutes;
    }
    Dispersion d;
    d.runs = int(runs.size());
    d.meanRate = rateSum / d.runs;
    double squares = 0;
    for (const TimedCount &r : runs)
        squares += std::pow(double(r.count) / r.minutes - d.meanRate, 2);
    d.standardError = std::sqrt(squares / (d.runs - 1) / d.runs);

    d.degreesOfFreedom = d.runs - 1;
    const boost::math::chi_squared_distribution<double> chi2(d.degreesOfFreedom);
    const double alpha = 1 - confidence;
    d.lower = boost::math::quantile(chi2, alpha / 2);
    d.upper = boost::math::quantile(chi2, 1 - alpha / 2);
    if (pulses > 0) {
        const double rate = pulses / minutes;
        double sum = 0;
        for (const TimedCount &r : runs) {
            const double expected = rate * r.minutes;
            sum += std::pow(double(r.count) - expected, 2) / expected;
        }
        d.chiSquare = sum;
        d.passes = sum >= d.lower && sum <= d.upper;
    }
    return d;
}
