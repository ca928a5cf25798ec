#pragma once
// Poisson maximum-likelihood fitting of counts (Baker & Cousins, NIM 221 (1984)
// 437). Each observation is a number of pulses; the model gives the count it
// expects. The estimate minimises the likelihood χ²
//     χ²_λ = 2 Σ [μ_i − n_i + n_i ln(n_i/μ_i)]   (2μ_i where n_i = 0),
// which is also the goodness of fit. The minimum is found by Fisher scoring
// with Levenberg–Marquardt damping (each step the weighted least-squares step
// with weights 1/μ_i, whose fixed point solves the Poisson score equations
// Σ (n_i/μ_i − 1) ∂μ_i/∂θ = 0; Dembinski et al., arXiv:1807.07911), the
// parameters kept within their physical bounds by projection (the bound ones
// leave the step while the likelihood pushes them outward; Bertsekas, SIAM J.
// Control Optim. 20 (1982) 221). The parameters' covariance is the inverse of
// the observed Hessian of −ln L at the optimum, never rescaled by χ²/ndf. Beside
// ±σ each parameter gets its profile-likelihood interval: where χ²_λ has risen
// by 1 with the other parameters refitted (MINOS in MINUIT; James, Statistical
// Methods in Experimental Physics, 2nd ed., ch. 9.2), clipped at a bound. A
// parameter on a bound that is an answer (B = 0) is held there in the
// Hessian; the bound makes the others' intervals lopsided, and their σ is
// then half their interval's width.
// p is read from χ²(ndf) where every observation expects at least a few
// pulses, else from a parametric bootstrap: sets drawn from the fitted
// counts, each refitted (Davison & Hinkley, Bootstrap Methods and their
// Application, ch. 4). Plain C++; Boost.Math for the χ² distribution.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace fit {

// One measured count. Time in minutes.
struct Observation {
    double count = 0;        // pulses counted
    double begin = 0;        // minutes since the run's start
    double end = 0;          // minutes; the counting time is end − begin
    double x = 0;            // the varied quantity (thickness, distance)
    bool background = false; // a background run: expects B·(end − begin) only
    double minutes() const { return end - begin; }
};

// The count a model expects for one observation with the given parameters.
using Expectation = std::function<double(const Observation &, const std::vector<double> &)>;
// The same count, with its derivatives ∂μ/∂θ_j written to gradient[0 … p).
using ExpectationWithGradient =
    std::function<double(const Observation &, const std::vector<double> &, double *gradient)>;

constexpr double Unbounded = std::numeric_limits<double>::infinity();

struct Result;

struct Problem {
    std::vector<std::string> names; // the parameters, in order
    std::vector<double> start;      // deterministic start values
    Expectation expected;
    std::vector<Observation> data;

    // The rest is optional: empty means none.
    // The model's analytic derivatives. Used only where they give the same
    // count as expected (a wrapped expected makes the fit fall back to
    // central differences with steps on the parameters' own scale).
    ExpectationWithGradient withGradient;
    // Bounds: lower[j] ≤ θ_j ≤ upper[j] (−/+Unbounded for none).
    std::vector<double> lower;
    std::vector<double> upper;
    // Whether the lower bound is itself a possible answer (B = 0: no
    // background), so that a fit ending there is a one-sided result; a fit
    // ending on any other bound (A = 0, λ = 0) does not mean anything.
    std::vector<bool> lowerIsAnswer;
    // Parameters held at a value (B known from a long run, the exponent 2).
    std::vector<std::optional<double>> fixed;
    // Brings an optimum to its one form (the double decay: the shorter
    // half-life first); fixed parameters keep their values or it is undone.
    std::function<void(std::vector<double> &)> canonical;
    // The model's own doubts about figures that mean something, each a
    // plain sentence with what to do, added to the result's warnings: a
    // decay's B taken from a few pulses without a background run, a
    // half-life too uncertain for its ±σ.
    std::function<void(const Problem &, Result &)> doubts;
    // What to try where p says the model does not describe the counts
    // ("try the double decay").
    std::string misfit;

    // Holds the named parameter at the value; false when there is none.
    bool fix(const std::string &name, double value);
    int index(const std::string &name) const;
    // Why a value held lies outside its parameter's bounds ("B = -170 lies
    // below its bound: B is at least 0"); empty when every one lies within.
    std::string boundsProblem() const;
};

// A profile-likelihood interval (68.3 %: χ²_λ within 1 of its minimum).
// An end on a bound is the bound with its flag set (one-sided); ±infinity
// where χ²_λ never rises by 1 that way; NaN where none was sought (a fixed
// parameter, a fit without a determined minimum).
struct Interval {
    double low = std::numeric_limits<double>::quiet_NaN();
    double high = std::numeric_limits<double>::quiet_NaN();
    bool lowAtBound = false;
    bool highAtBound = false;
    bool found() const { return low == low && high == high; }
};

struct Result {
    std::vector<std::string> names;
    std::vector<double> value;
    // 0 for a fixed parameter; NaN where the Hessian gives none, and for one
    // on a bound that is an answer (B = 0), where only its one-sided interval
    // holds; beside such a one, half the width of each other's interval.
    std::vector<double> sigma;
    std::vector<std::vector<double>> covariance; // rows and columns of fixed parameters 0
    std::vector<Interval> interval;              // profile likelihood, beside ±σ
    std::vector<bool> fixed;                     // held at its value, not fitted
    std::vector<bool> atBound;                   // the optimum lies on this parameter's bound
    double chi2 = 0; // χ²_λ at the optimum
    int ndf = 0;     // observations − fitted (not fixed) parameters
    double pValue = 0;
    // How p was found: "chi2" (from χ²(ndf)) or "parametric bootstrap, N
    // sets, seed S"; pSets and pSeed the same as numbers (0 for chi2).
    std::string pMethod;
    int pSets = 0;
    std::uint64_t pSeed = 0;
    int iterations = 0; // scoring steps to the optimum
    // Plain sentences, each about one thing that makes the figures doubtful;
    // meaningful is false when the figures do not mean anything (no
    // convergence, a singular or ill-conditioned Hessian, a parameter on or
    // within its interval of a bound that is no answer). Print the warnings;
    // do not print ±σ as a result when meaningful is false.
    std::vector<std::string> warnings;
    bool meaningful = false;

    // The index of a parameter by name; -1 when absent.
    int index(const std::string &name) const;
};

struct FitOptions {
    bool profile = true;  // the profile-likelihood intervals
    bool goodness = true; // p; false leaves it NaN
    // p by bootstrap where an observation expects fewer pulses than this:
    // there the χ²_λ of correct data exceeds χ²(ndf) on average.
    double smallCount = 5;
    int bootstrapSets = 500;
    std::uint64_t seed = 1;
};

// One observation's term of χ²_λ: 2[μ − n + n ln(n/μ)], 2μ for n = 0;
// infinite where μ ≤ 0 expects no pulse that was counted.
double likelihoodChi2Term(double n, double mu);

// The upper tail probability of χ² with ndf degrees of freedom.
double chi2PValue(double chi2, int ndf);

// Fits the problem. A result whenever the fit could be tried, with warnings
// and meaningful saying whether its figures mean anything; none with the
// reason in *why when a value held lies outside its bounds, there are no
// more observations than fitted parameters, or the start values expect no
// pulse where pulses were counted. Beside the fit's own warnings, those
// about figures that mean something: p below a hundredth (the model does not
// describe the counts), values held that the counts contradict, and the
// model's own doubts.
std::optional<Result> fitPoisson(const Problem &problem, std::string *why = nullptr);
std::optional<Result> fitPoisson(const Problem &problem, const FitOptions &options, std::string *why = nullptr);

// ln 2 / k with its propagated σ: a half-life from a decay constant, a
// half-value layer from an attenuation coefficient.
struct Halving {
    double value = 0;
    double sigma = 0;
};
Halving halving(double k, double kSigma);
// The same for an interval of k: [ln 2/k_high, ln 2/k_low], infinite above
// where k's interval reaches 0; the bound flags follow their ends.
Interval halving(const Interval &k);

} // namespace fit
