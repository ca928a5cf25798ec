#pragma once
// Whether a sample shows anything above background. A gross count over t_g is
// compared with a background count over t_b; both counts are Poisson. The net
// rate and its standard deviation are
//     R_n = R_g − R_b,   σ_n = √(R_g/t_g + R_b/t_b).
// The critical level and the detection limit follow L. A. Currie, "Limits for
// qualitative detection and quantitative determination", Anal. Chem. 40 (1968)
// 586–593, for a net signal whose standard deviation under "no net signal" is
// σ_0 = √(R_b/t_g + R_b/t_b) (the background seen over both counting times):
//     L_C = k·σ_0                (false detections at most α)
//     L_D = 2·L_C + k²/t_g       (missed at most β, with α = β and k = k_(1−α))
// With t_g = t_b = t this is Currie's paired-blank 2.33·√B and 2.71 + 4.65·√B in
// counts. ISO 11929-1:2019 gives the same decision threshold and detection limit
// for a gross and background counting measurement without calibration factor.
// Plain C++; the normal quantile comes from Boost.Math.
#include <cstdint>
#include <optional>

struct Detection {
    // Rates in pulses per minute, over the counting times given.
    double netRate = 0;
    double netSigma = 0;
    double criticalRate = 0;  // L_C
    double detectionRate = 0; // L_D
    // The same in pulses over the gross counting time t_g.
    double netCount = 0;
    double criticalCount = 0;
    double detectionCount = 0;
    // The net count exceeds L_C.
    bool detected = false;
};

// α = β = 5 %: k = 1.645.
inline constexpr double DefaultFalseRate = 0.05;

// None for a negative count, or a counting time that is not above 0 minutes.
std::optional<Detection> detectAboveBackground(std::int64_t grossCount, double grossMinutes,
                                               std::int64_t backgroundCount, double backgroundMinutes,
                                               double falseRate = DefaultFalseRate);
