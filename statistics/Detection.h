#pragma once
// Whether a sample shows anything above background. A gross count g over t_g
// is compared with a background count b over t_b; both counts are Poisson.
// The net rate and its standard deviation are
//     R_n = R_g − R_b,   σ_n = √(R_g/t_g + R_b/t_b).
//
// The decision. Given the total n = g + b, a sample that holds nothing above
// background gives a gross count that is binomial with n trials and
// p = t_g/(t_g + t_b), whatever the background's rate (J. Przyborowski and
// H. Wilenski, "Homogeneity of results in testing samples from Poisson
// series", Biometrika 31 (1940) 313–323). The sample is detected when the
// upper tail P(G ≥ g | n) is α or less: false detections stay at α or below
// for every background, however few counts it gives. The tail is the
// regularised incomplete beta function, from Boost.Math, so the test costs the
// same at any count.
//
// The limits. The critical level L_C is the largest net rate that is not
// detected at the background counted; the detection limit L_D is the net rate
// detected with probability 1 − β, taking the background rate as counted and
// summing the exact decision over the Poisson counts of both. For large counts
// they tend to L. A. Currie's, "Limits for qualitative detection and
// quantitative determination", Anal. Chem. 40 (1968) 586–593, with
// σ_0 = √(R_b/t_g + R_b/t_b) (the background seen over both counting times):
//     L_C = k·σ_0,   L_D = 2·L_C + k²/t_g   (k = k_(1−α), α = β)
// which for t_g = t_b are Currie's 2.33·√B and 2.71 + 4.65·√B counts and
// ISO 11929-1:2019's decision threshold and detection limit without
// calibration factor. Currie's formulas give the limits once the background
// count is above CurrieBackgroundCount, where they are within about 1 % of
// the sums (0.8 % for L_D at 10 000); below it the sums do. The decision is the exact test
// either way: Currie's own rule "net > L_C" detects too often at low counts
// (7.3 % at a background of 20 counts over equal times, 24 % near one count)
// and still 5.1 % at ten thousand.
#include <cstdint>
#include <optional>

enum class DetectionLimits {
    ExactBinomial, // by summing the exact decision over the Poisson counts
    Currie,        // by Currie's formulas
};

// "exact-binomial", "currie".
const char *detectionLimitsName(DetectionLimits limits);

struct Detection {
    // Rates in pulses per minute, over the counting times given.
    double netRate = 0;
    double netSigma = 0;
    double backgroundRate = 0;
    double backgroundSigma = 0;
    double criticalRate = 0;  // L_C
    double detectionRate = 0; // L_D
    // The same in pulses over the gross counting time t_g.
    double netCount = 0;
    double criticalCount = 0;
    double detectionCount = 0;
    // The exact test: P(G ≥ g | n), and whether it is α or less.
    double pValue = 1;
    bool detected = false;
    DetectionLimits limits = DetectionLimits::ExactBinomial;
};

// α = β = 5 %: k = 1.645.
inline constexpr double DefaultFalseRate = 0.05;
// Above this background count L_C and L_D come from Currie's formulas.
inline constexpr std::int64_t CurrieBackgroundCount = 10000;

// The exact conditional test alone: P(G ≥ gross | gross + background) with
// p = t_g/(t_g + t_b). Counts ≥ 0, times above 0.
double detectionPValue(std::int64_t grossCount, double grossMinutes, std::int64_t backgroundCount,
                       double backgroundMinutes);
// Whether that is falseRate or less.
bool detectsAboveBackground(std::int64_t grossCount, double grossMinutes, std::int64_t backgroundCount,
                            double backgroundMinutes, double falseRate = DefaultFalseRate);

// None for a negative count, or a counting time that is not above 0 minutes.
std::optional<Detection> detectAboveBackground(std::int64_t grossCount, double grossMinutes,
                                               std::int64_t backgroundCount, double backgroundMinutes,
                                               double falseRate = DefaultFalseRate);

// The decision threshold of a count against a known background: the smallest
// k with P(N > k) ≤ falseRate for N Poisson of the given mean, the upper
// falseRate quantile of the count under "background only" (see e.g.
// ISO 11929-1:2019, 3.12). No background (mean 0): 0, any pulse is above it.
long long poissonDecisionThreshold(double mean, double falseRate);

// P(N > k) for N Poisson of the given mean: the chance a count passes a
// threshold k (1 for k < 0, 0 for a mean of 0).
double poissonTailAbove(double mean, long long k);
