#pragma once
// The lab's models as Poisson fitting problems, each with a deterministic
// start from a closed-form estimate (a weighted log-linear or linear fit on
// background-subtracted rates). Times in minutes, rates in pulses per minute.
// A background run, when given, is one more observation that expects B·t
// only: B is then fitted together with the rest and carries the background's
// own uncertainty into the result.
#include "fit/Fit.h"

#include <optional>
#include <vector>

namespace fit {

// Decay: the intervals of one run, each expecting the integral of
// A·e^(−λt) + B over it,
//     μ = A·e^(−λ·t0)·(1 − e^(−λ·(t1 − t0)))/λ + B·(t1 − t0).
// Parameters A (ipm at the run's start), lambda (per minute), B (ipm).
Problem decayProblem(const std::vector<Observation> &intervals, const std::optional<Observation> &background);

// Absorption: one observation per run at thickness x, expecting
// (R0·e^(−μx) + B)·t. Parameters R0 (ipm), mu (per unit of x), B (ipm).
Problem absorptionProblem(const std::vector<Observation> &runs, const std::optional<Observation> &background);

// Inverse square: (A/(x + x0)^n + B)·t with n fixed at 2, or free.
// Parameters A, x0, [n,] B.
Problem inverseSquareProblem(const std::vector<Observation> &runs, const std::optional<Observation> &background,
                             bool freeExponent);

} // namespace fit
