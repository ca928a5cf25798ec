#pragma once
// Counting statistics of a number of pulses. Pulses from a steady source come
// as a Poisson process: a count N has the standard deviation √N, and its exact
// confidence interval follows from the χ² distribution (Garwood). Plain C++;
// the quantiles come from Boost.Math.
#include <cstdint>
#include <optional>

struct CountInterval {
    double lower = 0;
    double upper = 0;
};

// The exact two-sided Poisson interval for a count n ≥ 0 at the given
// confidence: ½·χ²(α/2; 2n) … ½·χ²(1 − α/2; 2n + 2), the lower bound 0 for n = 0.
CountInterval poissonInterval(std::int64_t n, double confidence = 0.95);

// A count with its uncertainty: N ± √N and the 95 % interval.
struct CountStatistics {
    std::int64_t count = 0;
    double sigma = 0;                      // √N
    std::optional<double> relativePercent; // 100 · √N / N; none for N = 0
    CountInterval interval95;
};

// None for a negative count: that is no number of pulses (the counter can send
// one as a hexadecimal pattern), so it has no counting uncertainty.
std::optional<CountStatistics> countStatistics(std::int64_t count);

// The rate R = N / t in pulses per minute, σ = √N / t, and the count's 95 %
// interval over t.
struct RateStatistics {
    double perMinute = 0;
    double sigma = 0;
    CountInterval interval95;
};

// None for a negative count, and for a time that is not above 0 minutes.
std::optional<RateStatistics> rateStatistics(std::int64_t count, double minutes);
