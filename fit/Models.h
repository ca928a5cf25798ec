#pragma once
// The lab's models as Poisson fitting problems, each with a deterministic
// start from a closed-form estimate (a weighted log-linear or linear fit on
// background-subtracted rates). Times in minutes, rates in pulses per minute.
// A background run, when given, is one more observation that expects B·t
// only: B is then fitted together with the rest and carries the background's
// own uncertainty into the result. Without one, B starts from the data (the
// tail of a decay, the lowest rate of a series). Each model has its analytic
// derivatives and its physical bounds: rates, amplitudes, decay constants and
// attenuation coefficients are not negative; B = 0 is an answer (no
// background), the others at 0 are not. Each says what to try where p says
// it does not describe the counts, and the decays and series with a B say
// when their figures cannot be trusted: B fitted from fewer than a hundred
// pulses without a background run (count one), a half-life uncertain by more
// than 30 % (count longer).
#include "fit/Fit.h"

#include <optional>
#include <vector>

namespace fit {

// Decay: the intervals of one run, each expecting the integral of
// A·e^(−λt) + B over it,
//     μ = A·e^(−λ·t0)·(1 − e^(−λ·(t1 − t0)))/λ + B·(t1 − t0).
// Parameters A (ipm at the run's start), lambda (per minute), B (ipm).
// Without a background, B starts from three successive thirds of the run,
// B = (R1·R3 − R2²)/(R1 + R3 − 2·R2) (their rates, of equal spacing).
Problem decayProblem(const std::vector<Observation> &intervals, const std::optional<Observation> &background);

// Two half-lives together (activated silver: about 24 s and 2.4 min), each
// interval expecting the integral of A1·e^(−λ1·t) + A2·e^(−λ2·t) + B.
// Parameters A1, lambda1, A2, lambda2, B; the shorter half-life comes first
// in the result. The start peels the curve: one decay fitted to the last two
// thirds of the run gives A2, λ2 and B, one to what the first third counts
// above it A1 and λ1.
Problem doubleDecayProblem(const std::vector<Observation> &intervals, const std::optional<Observation> &background);

// Absorption: one observation per run at thickness x, expecting
// (R0·e^(−μx) + B)·t. Parameters R0 (ipm), mu (per unit of x), B (ipm).
Problem absorptionProblem(const std::vector<Observation> &runs, const std::optional<Observation> &background);

// Inverse square: (A/(x + x0)^n + B)·t with n fixed at 2, or free.
// Parameters A, x0, [n,] B; x0 keeps the source before the nearest point.
Problem inverseSquareProblem(const std::vector<Observation> &runs, const std::optional<Observation> &background,
                             bool freeExponent);

// The counting-rate plateau of a Geiger–Müller tube: one observation per run
// at tube voltage x, expecting R·(1 + s·(x − xm)/10⁴)·t over the plateau, a
// straight line through the rate R at the runs' middle voltage xm with the
// slope s in per cent per 100 units of x, so that the rate rises by s/100 of
// itself over 100 units: (s/100)·(x − xm)/100 (per cent per 100 V: the plateau
// slope as tubes are specified, Knoll, Radiation Detection and Measurement,
// ch. 7). Parameters R (ipm) and slope (%/100 units); no background term (it
// is a small part of the plateau's rate, counted with it). xm is the middle
// of the lowest and highest voltage given.
Problem plateauProblem(const std::vector<Observation> &runs);

// The model as a counter of dead time τ (seconds) counts it, non-paralysable:
// m = μ/(1 + μτ/t) for μ pulses expected in t seconds, with its derivatives.
void applyDeadTime(Problem &problem, double tau);

// ∫ e^(−λs) ds over [t0, t1] and its derivative by λ, exact as λ → 0.
struct DecayIntegral {
    double value = 0;
    double byLambda = 0;
};
DecayIntegral decayIntegral(double lambda, double t0, double t1);

} // namespace fit
