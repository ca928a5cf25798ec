#pragma once
// Poisson maximum-likelihood fitting of counts (Baker & Cousins, NIM 221 (1984)
// 437). Each observation is a number of pulses; the model gives the count it
// expects. The estimate minimises the likelihood χ²
//     χ²_λ = 2 Σ [μ_i − n_i + n_i ln(n_i/μ_i)],
// which is also the goodness of fit (χ²_λ, ndf, p from the χ² distribution).
// The work is done by GSL's gsl_multifit_nlinear, iterated with weights 1/μ_i
// recomputed from the model until they settle: the fixed point of that
// iteration satisfies the Poisson score equations Σ (n_i/μ_i − 1) ∂μ_i/∂θ = 0
// (Dembinski et al., arXiv:1807.07911). The parameters' covariance is the
// inverse of the observed Hessian of −ln L at the optimum, never rescaled by
// χ²/ndf. Plain C++ on GSL and Boost.Math.
#include <functional>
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

struct Problem {
    std::vector<std::string> names; // the parameters, in order
    std::vector<double> start;      // deterministic start values
    Expectation expected;
    std::vector<Observation> data;
};

struct Result {
    std::vector<std::string> names;
    std::vector<double> value;
    std::vector<double> sigma;
    std::vector<std::vector<double>> covariance;
    double chi2 = 0; // χ²_λ at the optimum
    int ndf = 0;     // observations − parameters
    double pValue = 0;
    int iterations = 0; // reweighting rounds

    // The index of a parameter by name; -1 when absent.
    int index(const std::string &name) const;
};

// One observation's term of χ²_λ: 2[μ − n + n ln(n/μ)], 2μ for n = 0.
double likelihoodChi2Term(double n, double mu);

// The upper tail probability of χ² with ndf degrees of freedom.
double chi2PValue(double chi2, int ndf);

// Fits the problem. None with the reason in *why when there are no more
// observations than parameters, the model gives no positive count, or the
// optimum does not determine the parameters.
std::optional<Result> fitPoisson(const Problem &problem, std::string *why = nullptr);

// ln 2 / k with its propagated σ: a half-life from a decay constant, a
// half-value layer from an attenuation coefficient.
struct Halving {
    double value = 0;
    double sigma = 0;
};
Halving halving(double k, double kSigma);

} // namespace fit
