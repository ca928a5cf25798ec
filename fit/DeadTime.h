#pragma once
// The counter's dead time by the two-source method, and the correction of a
// measured rate for it, for a non-paralysable counter (Knoll, Radiation
// Detection and Measurement, 4th ed., ch. 4). Rates in pulses per second.
#include <cmath>
#include <optional>

namespace fit {

// A measured rate from a count over a time: m = N/t, σ = √N/t.
struct MeasuredRate {
    double count = 0;
    double seconds = 0;
    double rate() const { return count / seconds; }
    double sigma() const { return std::sqrt(count) / seconds; }
};

struct DeadTime {
    double tau = 0;   // seconds
    double sigma = 0; // propagated from the four counts
};

// The exact solution for the true rates n1 + n2 = n12 + nb of the measured
// m1 (source 1), m12 (both), m2 (source 2) and mb (background):
//     X = m1·m2 − m12·mb
//     Y = m1·m2·(m12 + mb) − m12·mb·(m1 + m2)
//     Z = Y·(m1 + m2 − m12 − mb)/X²
//     τ = X·(1 − √(1 − Z))/Y
// (not the first-order approximation). Its σ follows by propagating each
// rate's counting σ through the exact formula (numerical derivatives). A
// negative τ (Z < 0) is possible where the losses are lost in the counts'
// scatter. None when the rates admit no dead time (Z above 1, X or Y not above
// 0), or "both" does not count more than each source alone (the runs not in
// the order source 1, both, source 2).
std::optional<DeadTime> twoSourceDeadTime(const MeasuredRate &one, const MeasuredRate &both, const MeasuredRate &two,
                                          const MeasuredRate &background);

// The true rate of a non-paralysable counter, n = m/(1 − mτ); none when mτ ≥ 1.
std::optional<double> correctedRate(double measured, double tau);

// The fraction of true pulses lost, 1 − m/n = mτ.
inline double lossFraction(double measured, double tau) { return measured * tau; }

} // namespace fit
