#pragma once
// Repeated counts of one source: their mean rate and whether they scatter as a
// Poisson process should. For counts N_i over times t_i the expected count is
// E_i = R·t_i with R = ΣN_i / Σt_i, and
//     χ² = Σ (N_i − E_i)² / E_i,   N − 1 degrees of freedom,
// which for equal times is the dispersion index Σ(N_i − N̄)² / N̄. The counter
// passes when χ² lies inside the two-sided 95 % interval of the χ² distribution:
// too little scatter (a stuck count) fails as much as too much (a drifting
// source, noise pulses). Plain C++; the quantiles come from Boost.Math.
#include <cstdint>
#include <optional>
#include <vector>

struct TimedCount {
    std::int64_t count = 0;
    double minutes = 0;
};

struct Dispersion {
    int runs = 0;
    double meanRate = 0;      // the mean of the runs' rates, pulses per minute
    double standardError = 0; // of that mean: s / √N
    // None when no pulse was counted at all: nothing to compare the scatter with.
    std::optional<double> chiSquare;
    int degreesOfFreedom = 0;
    double lower = 0; // the 95 % interval of χ²
    double upper = 0;
    bool passes = false;
};

// None for fewer than two runs, a negative count or a time not above 0.
std::optional<Dispersion> dispersion(const std::vector<TimedCount> &runs, double confidence = 0.95);
