/*
 * Decides whether a gross count stands above a background count and works out which net rates
 * would do so. The conditional binomial tail in detectionPValue is the base: detectAboveBackground
 * takes its verdict from it, criticalGross inverts it by search, and exactDetectionLimit averages
 * that inverse over likely backgrounds. Large backgrounds take closed formulas for the limits, but
 * not for the verdict. The last two functions treat the background mean as known and use plain
 * Poisson tails.
 */
#include "statistics/Detection.h"

#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include <cmath>
#include <vector>

namespace {

// The smallest gross count detected against a background count b.
std::int64_t criticalGross(std::int64_t b, double tg, double tb, double falseRate)
{
    const auto detected = [&](std::int64_t g) { return detectionPValue(g, tg, b, tb) <= falseRate; };
    // The p-value falls as g grows, so the search keeps low undetected and high detected until
    // they are neighbours. With b = 0 and equal times the p-value is 0.5^g: high doubles 1, 2, 4,
    // 8, then bisection gives 5 (0.031, against 0.0625 at 4) for a rate of 0.05.
    std::int64_t low = 0; // not detected: P(G ≥ 0) = 1
    std::int64_t high = std::max<std::int64_t>(1, std::int64_t(double(b) * tg / tb) + 1);
    while (!detected(high)) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const std::int64_t mid = low + (high - low) / 2;
        (detected(mid) ? high : low) = mid;
    }
    return high;
}

// P(X ≥ c) for X Poisson with mean λ.
double poissonAtLeast(std::int64_t c, double lambda)
{
    if (c <= 0)
        return 1;
    if (lambda <= 0)
        return 0;
    return boost::math::gamma_p(double(c), lambda);
}

double poissonPmf(std::int64_t n, double lambda)
{
    if (lambda <= 0)
        return n == 0 ? 1 : 0;
    // Summed as logarithms, because λ^n and n! overflow a double long before their quotient does.
    return std::exp(double(n) * std::log(lambda) - lambda - std::lgamma(double(n) + 1));
}

// The net rate detected with probability 1 − β when the background's rate is
// b/t_b: the exact decision summed over the Poisson counts of the background
// (mean b) and of the gross count (mean (b/t_b + R_n)·t_g).
double exactDetectionLimit(std::int64_t b, double tg, double tb, double falseRate, double missRate)
{
    struct Term {
        double weight;
        std::int64_t critical;
    };
    // The critical counts don't depend on the net rate, so they are searched once here and reused
    // by every call of power().
    std::vector<Term> terms;
    const double mean = double(b);
    // The constant 10 keeps the range wide enough at small means, where nine standard deviations
    // say little about the skewed tail. For b = 100 the sum runs from 0 to 200.
    const double spread = 9 * std::sqrt(mean) + 10;
    for (auto n = std::int64_t(std::max(0.0, mean - spread)); double(n) <= mean + spread; ++n)
        if (const double w = poissonPmf(n, mean); w > 1e-16)
            terms.push_back({w, criticalGross(n, tg, tb, falseRate)});
    const double rb = double(b) / tb;
    const auto power = [&](double net) {
        double sum = 0;
        for (const Term &t : terms)
            sum += t.weight * poissonAtLeast(t.critical, (rb + net) * tg);
        return sum;
    };
    // Power rises with the net rate, so doubling brackets the limit and bisection narrows it. With
    // b = 0, equal times and both rates 0.05, high stops at 16/t_g and closes in on about
    // 9.15/t_g.
    double low = 0, high = 1 / tg;
    while (power(high) < 1 - missRate) {
        low = high;
        high *= 2;
    }
    while ((high - low) > 1e-9 * high) {
        const double mid = (low + high) / 2;
        (power(mid) >= 1 - missRate ? high : low) = mid;
    }
    return high;
}

} // namespace

const char *detectionLimitsName(DetectionLimits limits)
{
    return limits == DetectionLimits::ExactBinomial ? "exact-binomial" : "currie";
}

double detectionPValue(std::int64_t grossCount, double grossMinutes, std::int64_t backgroundCount,
                       double backgroundMinutes)
{
    if (grossCount <= 0)
        return 1;
    const double p = grossMinutes / (grossMinutes + backgroundMinutes);
    // P(G ≥ g) for G binomial(n, p) is the regularised incomplete beta I_p(g, n − g + 1).
    return boost::math::ibeta(double(grossCount), double(backgroundCount) + 1, p);
}

bool detectsAboveBackground(std::int64_t grossCount, double grossMinutes, std::int64_t backgroundCount,
                            double backgroundMinutes, double falseRate)
{
    return detectionPValue(grossCount, grossMinutes, backgroundCount, backgroundMinutes) <= falseRate;
}

std::optional<Detection> detectAboveBackground(std::int64_t grossCount, double grossMinutes,
                                               std::int64_t backgroundCount, double backgroundMinutes,
                                               double falseRate)
{
    // Written as !(x > 0) so that a NaN time is refused too.
    if (grossCount < 0 || backgroundCount < 0 || !(grossMinutes > 0) || !(backgroundMinutes > 0))
        return std::nullopt;
    const double tg = grossMinutes;
    const double tb = backgroundMinutes;
    const double rg = double(grossCount) / tg;
    const double rb = double(backgroundCount) / tb;

    Detection d;
    d.netRate = rg - rb;
    // A Poisson count is its own variance estimate, so a rate's variance is count/t², which is
    // rate/t.
    d.netSigma = std::sqrt(rg / tg + rb / tb);
    d.backgroundRate = rb;
    d.backgroundSigma = std::sqrt(double(backgroundCount)) / tb;
    d.pValue = detectionPValue(grossCount, tg, backgroundCount, tb);
    d.detected = d.pValue <= falseRate;
    if (backgroundCount > CurrieBackgroundCount) {
        const double k = boost::math::quantile(boost::math::normal_distribution<double>(), 1 - falseRate);
        // At the critical level the net rate is taken as zero, so both terms use the background
        // rate. For 20000 counts and one minute each, sigma0 is 200, L_C about 329 and L_D about
        // 661.
        const double sigma0 = std::sqrt(rb / tg + rb / tb);
        d.limits = DetectionLimits::Currie;
        d.criticalRate = k * sigma0;
        d.detectionRate = 2 * d.criticalRate + k * k / tg;
    } else {
        d.limits = DetectionLimits::ExactBinomial;
        // Detected from the critical gross count on: the net rate just below it.
        d.criticalRate = double(criticalGross(backgroundCount, tg, tb, falseRate) - 1) / tg - rb;
        // The false rate also serves as the miss rate, matching the single k in the branch above.
        d.detectionRate = exactDetectionLimit(backgroundCount, tg, tb, falseRate, falseRate);
    }
    d.netCount = d.netRate * tg;
    d.criticalCount = d.criticalRate * tg;
    d.detectionCount = d.detectionRate * tg;
    return d;
}

long long poissonDecisionThreshold(double mean, double falseRate)
{
    if (!(mean > 0))
        return 0; // no background: any pulse is above it
    const boost::math::poisson_distribution<double> poisson(mean);
    // A start near the answer from the normal approximation, then exact steps.
    long long k = std::max<long long>(0, static_cast<long long>(std::floor(mean + 4 * std::sqrt(mean))));
    // The complement gives the upper tail directly, without the digits lost in 1 − cdf.
    const auto exceeds = [&](long long n) { return boost::math::cdf(boost::math::complement(poisson, double(n))); };
    while (exceeds(k) > falseRate)
        ++k;
    // Stepping down makes k the smallest that qualifies, even when the start was too high. For
    // mean 1 and rate 0.05 it goes from 5 to 3, since P(N > 3) is 0.019 but P(N > 2) is 0.080.
    while (k > 0 && exceeds(k - 1) <= falseRate)
        --k;
    return k;
}

double poissonTailAbove(double mean, long long k)
{
    return poissonAtLeast(std::int64_t(k) + 1, mean);
}
