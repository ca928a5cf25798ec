/*
 * Fits model parameters to Poisson counts by repeated weighted least squares, then derives their
 * covariance from the curvature of the likelihood. Each round of fitPoisson freezes the weights at
 * the current parameters and lets GSL minimise through residuals and jacobian, which get the
 * Problem back from GSL's void pointer. chi2At screens the start values and the outcome of every
 * round, so the later divisions by μ at those points are defined. Once the parameters settle,
 * hessian and inverse run twice: a rough pass that sets the step sizes, and a final one that gives
 * the reported covariance.
 */
#include "fit/Fit.h"

#include <boost/math/distributions/chi_squared.hpp>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace fit {

int Result::index(const std::string &name) const
{
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : int(it - names.begin());
}

double likelihoodChi2Term(double n, double mu)
{
    // The limit of n·ln(n/μ) for n → 0 is 0, but computed directly it would be 0·(−∞), a NaN.
    if (n <= 0)
        return 2 * mu;
    // For n = 10 and μ = 8 this is 2·(8 − 10 + 10·ln 1.25) ≈ 0.463. The term needs μ > 0, which
    // chi2At checks before calling.
    return 2 * (mu - n + n * std::log(n / mu));
}

double chi2PValue(double chi2, int ndf)
{
    // Boost's distribution raises a domain error for such arguments by default, so they become NaN
    // here.
    if (ndf < 1 || !std::isfinite(chi2))
        return std::nan("");
    // Rounding can leave the sum for a perfect fit at or just below 0, where the tail probability
    // is 1.
    if (chi2 <= 0)
        return 1;
    // The complement computes the upper tail directly; 1 − cdf would lose all digits once the tail
    // is tiny.
    return boost::math::cdf(boost::math::complement(boost::math::chi_squared(ndf), chi2));
}

Halving halving(double k, double kSigma)
{
    const double ln2 = std::log(2.0);
    // From |d(ln 2/k)/dk| = ln 2/k². For k = 0.1 and σ = 0.01 the value is 6.93 and its σ 0.693,
    // the same 10 % relative error.
    return {ln2 / k, ln2 * kSigma / (k * k)};
}

namespace {

// One deleter type serves all three GSL handles; the overloads pick the matching free function, so
// early returns from the fit release everything.
struct Deleters {
    void operator()(gsl_vector *v) const { gsl_vector_free(v); }
    void operator()(gsl_matrix *m) const { gsl_matrix_free(m); }
    void operator()(gsl_multifit_nlinear_workspace *w) const { gsl_multifit_nlinear_free(w); }
};
using Vector = std::unique_ptr<gsl_vector, Deleters>;
using Matrix = std::unique_ptr<gsl_matrix, Deleters>;
using Workspace = std::unique_ptr<gsl_multifit_nlinear_workspace, Deleters>;

std::vector<double> toStd(const gsl_vector *v)
{
    std::vector<double> out(v->size);
    for (size_t i = 0; i < v->size; ++i)
        out[i] = gsl_vector_get(v, i);
    return out;
}

// A model that strays where it expects no positive count gives a huge
// residual, so that the trust region rejects the step.
double guarded(double mu)
{
    return std::isfinite(mu) ? mu : 1e30;
}

int residuals(const gsl_vector *x, void *data, gsl_vector *f)
{
    const auto &problem = *static_cast<const Problem *>(data);
    const std::vector<double> theta = toStd(x);
    // The residual is n − μ without scaling. The 1/μ weights are handed to GSL separately, so it
    // minimises Σ (n − μ)²/μ with the μ of the weights held fixed.
    for (size_t i = 0; i < problem.data.size(); ++i)
        gsl_vector_set(f, i, problem.data[i].count - guarded(problem.expected(problem.data[i], theta)));
    return GSL_SUCCESS;
}

// ∂f_i/∂θ_j = −∂μ_i/∂θ_j by central differences.
int jacobian(const gsl_vector *x, void *data, gsl_matrix *j)
{
    const auto &problem = *static_cast<const Problem *>(data);
    std::vector<double> theta = toStd(x);
    for (size_t k = 0; k < theta.size(); ++k) {
        const double keep = theta[k];
        // The step is relative, 5e-7 for a parameter of 0.5, with a floor of 1e-12 so that a
        // parameter at 0 still gets a nonzero divisor.
        const double h = 1e-6 * std::max(std::abs(keep), 1e-6);
        for (size_t i = 0; i < problem.data.size(); ++i) {
            theta[k] = keep + h;
            const double up = guarded(problem.expected(problem.data[i], theta));
            theta[k] = keep - h;
            const double down = guarded(problem.expected(problem.data[i], theta));
            gsl_matrix_set(j, i, k, -(up - down) / (2 * h));
        }
        // Restored from the saved value, since the next column must be differentiated at the
        // unshifted point.
        theta[k] = keep;
    }
    return GSL_SUCCESS;
}

double chi2At(const Problem &problem, const std::vector<double> &theta)
{
    double sum = 0;
    for (const Observation &o : problem.data) {
        const double mu = problem.expected(o, theta);
        // A single observation with an unusable μ makes the whole sum NaN; callers test it with
        // isfinite. Written as !(mu > 0), the test catches a NaN μ too.
        if (!(mu > 0) || !std::isfinite(mu))
            return std::nan("");
        sum += likelihoodChi2Term(o.count, mu);
    }
    return sum;
}

// The observed Hessian of −ln L = χ²_λ/2:
//   H_jk = Σ [ n/μ² ∂_jμ ∂_kμ + (1 − n/μ) ∂_j∂_kμ ],
// the derivatives of μ by central differences with the given steps.
std::vector<std::vector<double>> hessian(const Problem &problem, const std::vector<double> &theta,
                                         const std::vector<double> &step, bool observed)
{
    const size_t p = theta.size();
    std::vector<std::vector<double>> h(p, std::vector<double>(p, 0.0));
    // Evaluates μ with up to two parameters shifted; an index of −1 means no shift in that slot.
    auto at = [&](const Observation &o, int j, double dj, int k, double dk) {
        std::vector<double> t = theta;
        if (j >= 0)
            t[j] += dj;
        if (k >= 0)
            t[k] += dk;
        return problem.expected(o, t);
    };
    std::vector<double> d(p);
    for (const Observation &o : problem.data) {
        const double mu = problem.expected(o, theta);
        for (size_t j = 0; j < p; ++j)
            d[j] = (at(o, int(j), step[j], -1, 0) - at(o, int(j), -step[j], -1, 0)) / (2 * step[j]);
        const double w = o.count / (mu * mu);
        // The factor 1 − n/μ averages to zero when the model holds, which is why the expected
        // information can drop the second derivatives.
        const double r = 1 - o.count / mu;
        for (size_t j = 0; j < p; ++j) {
            for (size_t k = j; k < p; ++k) {
                double second = 0;
                if (observed) {
                    if (j == k)
                        second = (at(o, int(j), step[j], -1, 0) - 2 * mu + at(o, int(j), -step[j], -1, 0))
                                 / (step[j] * step[j]);
                    else
                        second = (at(o, int(j), step[j], int(k), step[k]) - at(o, int(j), step[j], int(k), -step[k])
                                  - at(o, int(j), -step[j], int(k), step[k])
                                  + at(o, int(j), -step[j], int(k), -step[k]))
                                 / (4 * step[j] * step[k]);
                }
                // The expected information (n replaced by μ) where only the
                // first derivatives are trusted yet.
                h[j][k] += (observed ? w : 1 / mu) * d[j] * d[k] + (observed ? r * second : 0);
            }
        }
    }
    // Only j ≤ k was summed above; the lower triangle is mirrored from it.
    for (size_t j = 0; j < p; ++j)
        for (size_t k = 0; k < j; ++k)
            h[j][k] = h[k][j];
    return h;
}

std::optional<std::vector<std::vector<double>>> inverse(const std::vector<std::vector<double>> &h)
{
    const size_t p = h.size();
    Matrix m(gsl_matrix_alloc(p, p));
    for (size_t j = 0; j < p; ++j)
        for (size_t k = 0; k < p; ++k)
            gsl_matrix_set(m.get(), j, k, h[j][k]);
    // Cholesky succeeds only for a positive definite matrix, so a failure here means the curvature
    // is not that of a proper minimum. The status comes back as a return value only because
    // fitPoisson has switched off GSL's aborting error handler.
    if (gsl_linalg_cholesky_decomp1(m.get()) != GSL_SUCCESS)
        return std::nullopt;
    if (gsl_linalg_cholesky_invert(m.get()) != GSL_SUCCESS)
        return std::nullopt;
    std::vector<std::vector<double>> out(p, std::vector<double>(p));
    for (size_t j = 0; j < p; ++j)
        for (size_t k = 0; k < p; ++k)
            out[j][k] = gsl_matrix_get(m.get(), j, k);
    // The diagonal holds variances whose square roots are taken later; a NaN fails the > 0
    // comparison and is rejected as well.
    for (size_t j = 0; j < p; ++j)
        if (!(out[j][j] > 0) || !std::isfinite(out[j][j]))
            return std::nullopt;
    return out;
}

bool fail(std::string *why, const std::string &text)
{
    if (why)
        *why = text;
    return false;
}

} // namespace

std::optional<Result> fitPoisson(const Problem &problem, std::string *why)
{
    // GSL's default handler aborts the program on an error. This setting applies to the whole
    // process, not just to this call.
    gsl_set_error_handler_off();
    const size_t n = problem.data.size();
    const size_t p = problem.start.size();
    // Guarantees ndf ≥ 1 and keeps the unsigned n − p below from wrapping: three parameters need
    // at least four observations.
    if (n <= p) {
        fail(why, "needs more observations (" + std::to_string(n) + ") than parameters (" + std::to_string(p) + ")");
        return std::nullopt;
    }

    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = residuals;
    fdf.df = jacobian;
    fdf.fvv = nullptr;
    fdf.n = n;
    fdf.p = p;
    // GSL takes a plain void pointer; the callbacks cast it back to a const Problem and do not
    // modify it.
    fdf.params = const_cast<Problem *>(&problem);

    gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
    Workspace work(gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, n, p));
    Vector x(gsl_vector_alloc(p));
    Vector weights(gsl_vector_alloc(n));

    std::vector<double> theta = problem.start;
    double previous = chi2At(problem, theta);
    if (!std::isfinite(previous)) {
        fail(why, "the start values expect no positive count");
        return std::nullopt;
    }
    int round = 0;
    constexpr int MaxRounds = 200;
    for (; round < MaxRounds; ++round) {
        for (size_t i = 0; i < n; ++i) {
            const double mu = problem.expected(problem.data[i], theta);
            // Weights come from the model's μ, not from the observed count, so an observation of
            // zero pulses still has a finite weight.
            gsl_vector_set(weights.get(), i, 1 / std::max(mu, 1e-9));
        }
        for (size_t j = 0; j < p; ++j)
            gsl_vector_set(x.get(), j, theta[j]);
        gsl_multifit_nlinear_winit(x.get(), weights.get(), &fdf, work.get());
        int info = 0;
        gsl_multifit_nlinear_driver(500, 1e-12, 1e-12, 1e-12, nullptr, nullptr, &info, work.get());
        // The position vector belongs to the workspace, which the next round reinitialises, so it
        // is copied out.
        const std::vector<double> next = toStd(gsl_multifit_nlinear_position(work.get()));
        const double chi2 = chi2At(problem, next);
        if (!std::isfinite(chi2)) {
            fail(why, "the model expects no positive count at the fitted parameters");
            return std::nullopt;
        }
        double change = 0;
        // The largest relative shift of any parameter. Moving from 2 by 1e-11 gives 5e-12 and
        // counts as settled; moving from 0.05 by 1e-12 gives 2e-11 and does not.
        for (size_t j = 0; j < p; ++j)
            change = std::max(change, std::abs(next[j] - theta[j]) / std::max(std::abs(next[j]), 1e-12));
        theta = next;
        const bool settled = change < 1e-11;
        previous = chi2;
        if (settled)
            break;
    }
    // The break skips the increment, so round reaches MaxRounds only when no round settled, even
    // if the last permitted one did.
    if (round == MaxRounds) {
        fail(why, "the fit did not converge");
        return std::nullopt;
    }

    // Steps for the derivatives: first on the parameters' own scale for the
    // expected information, then a thousandth of the σ that gives.
    std::vector<double> step(p);
    for (size_t j = 0; j < p; ++j)
        step[j] = 1e-6 * std::max(std::abs(theta[j]), 1e-3);
    // Tiny steps suffice for first derivatives, but a second difference divides by the step
    // squared and would magnify rounding errors, hence the first-derivative form here.
    const auto rough = inverse(hessian(problem, theta, step, false));
    if (!rough) {
        fail(why, "the data do not determine the parameters");
        return std::nullopt;
    }
    // Steps of σ/1000 follow how sharply the data fix each parameter, whatever its unit or size.
    for (size_t j = 0; j < p; ++j)
        step[j] = 1e-3 * std::sqrt((*rough)[j][j]);
    const auto covariance = inverse(hessian(problem, theta, step, true));
    if (!covariance) {
        fail(why, "the likelihood has no minimum there: the data do not determine the parameters");
        return std::nullopt;
    }

    Result result;
    result.names = problem.names;
    result.value = theta;
    result.covariance = *covariance;
    for (size_t j = 0; j < p; ++j)
        result.sigma.push_back(std::sqrt((*covariance)[j][j]));
    result.chi2 = previous;
    result.ndf = int(n - p);
    result.pValue = chi2PValue(result.chi2, result.ndf);
    // round counts from 0, so a fit that settles in its first pass reports 1.
    result.iterations = round + 1;
    return result;
}

} // namespace fit
