#include "fit/Fit.h"

#include <boost/math/distributions/chi_squared.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <random>

namespace fit {

namespace {

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();

// Half of one observation's χ²_λ term: its part of −ln L up to a constant.
// A count of 0 where 0 is expected is a valid term of 0.
inline double halfTerm(double n, double mu)
{
    if (!(mu >= 0) || mu == Infinity)
        return Infinity;
    if (n <= 0)
        return mu;
    if (mu == 0)
        return Infinity;
    return mu - n + n * std::log(n / mu);
}

// A figure in a sentence, as %g writes it in the C locale whatever the
// program's: "-2.5", "0.00045", "3.9e-112"; to six digits or as many given.
std::string number(double v, int digits = 6)
{
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, v, std::chars_format::general, digits);
    return std::string(text, written.ptr);
}

// Dense symmetric matrices of a few rows, row-major.
using Matrix = std::vector<double>;

// The Cholesky factor L (lower, in place) of a positive definite matrix.
bool cholesky(Matrix &a, size_t k)
{
    for (size_t j = 0; j < k; ++j) {
        double d = a[j * k + j];
        for (size_t m = 0; m < j; ++m)
            d -= a[j * k + m] * a[j * k + m];
        if (!(d > 0) || !std::isfinite(d))
            return false;
        d = std::sqrt(d);
        a[j * k + j] = d;
        for (size_t i = j + 1; i < k; ++i) {
            double s = a[i * k + j];
            for (size_t m = 0; m < j; ++m)
                s -= a[i * k + m] * a[j * k + m];
            a[i * k + j] = s / d;
        }
    }
    return true;
}

// Solves L Lᵀ x = b in place.
void choleskySolve(const Matrix &l, size_t k, double *b)
{
    for (size_t i = 0; i < k; ++i) {
        for (size_t m = 0; m < i; ++m)
            b[i] -= l[i * k + m] * b[m];
        b[i] /= l[i * k + i];
    }
    for (size_t i = k; i-- > 0;) {
        for (size_t m = i + 1; m < k; ++m)
            b[i] -= l[m * k + i] * b[m];
        b[i] /= l[i * k + i];
    }
}

// The inverse of a positive definite matrix, solved on its correlation form
// (unit diagonal) so that parameters of very different size do not spoil the
// factorisation; none when it is not positive definite.
std::optional<Matrix> inverse(const Matrix &h, size_t k)
{
    std::vector<double> scale(k);
    for (size_t j = 0; j < k; ++j) {
        if (!(h[j * k + j] > 0) || !std::isfinite(h[j * k + j]))
            return std::nullopt;
        scale[j] = 1 / std::sqrt(h[j * k + j]);
    }
    Matrix l(k * k);
    for (size_t i = 0; i < k; ++i)
        for (size_t j = 0; j < k; ++j)
            l[i * k + j] = h[i * k + j] * scale[i] * scale[j];
    if (!cholesky(l, k))
        return std::nullopt;
    Matrix out(k * k);
    std::vector<double> column(k);
    for (size_t j = 0; j < k; ++j) {
        std::fill(column.begin(), column.end(), 0.0);
        column[j] = 1;
        choleskySolve(l, k, column.data());
        for (size_t i = 0; i < k; ++i)
            out[i * k + j] = column[i] * scale[i] * scale[j];
    }
    return out;
}

// The model's count and its derivatives: the analytic ones where the problem
// has them and they agree with its expected count, else central differences.
class Model {
public:
    Model(const Problem &problem, const std::vector<double> &theta)
        : problem_(problem), step_(theta.size())
    {
        analytic_ = bool(problem.withGradient);
        std::vector<double> g(theta.size());
        for (size_t i = 0; analytic_ && i < problem.data.size(); ++i) {
            const double a = problem.expected(problem.data[i], theta);
            const double b = problem.withGradient(problem.data[i], theta, g.data());
            analytic_ = a == b || std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b));
        }
        for (size_t j = 0; j < theta.size(); ++j) {
            const double size = std::max(std::abs(theta[j]), j < problem.start.size() ? std::abs(problem.start[j]) : 0.0);
            step_[j] = 1e-6 * (size > 0 ? size : 1.0);
        }
    }

    size_t parameters() const { return step_.size(); }
    const std::vector<Observation> &data() const { return problem_.data; }

    double count(size_t i, const std::vector<double> &theta) const { return problem_.expected(problem_.data[i], theta); }

    // μ of observation i with its gradient in g; theta is restored.
    double count(size_t i, std::vector<double> &theta, double *g) const
    {
        const Observation &o = problem_.data[i];
        if (analytic_)
            return problem_.withGradient(o, theta, g);
        for (size_t j = 0; j < theta.size(); ++j) {
            const double keep = theta[j];
            theta[j] = keep + step_[j];
            const double up = problem_.expected(o, theta);
            theta[j] = keep - step_[j];
            const double down = problem_.expected(o, theta);
            theta[j] = keep;
            g[j] = (up - down) / (2 * step_[j]);
        }
        return problem_.expected(o, theta);
    }

private:
    const Problem &problem_;
    bool analytic_ = false;
    std::vector<double> step_;
};

// −ln L (χ²_λ/2) of one set of counts, minimised over some of the parameters
// within their bounds.
class Likelihood {
public:
    Likelihood(const Model &model, const std::vector<double> &counts, const std::vector<double> &lower,
               const std::vector<double> &upper)
        : model_(model), counts_(counts), lower_(lower), upper_(upper), gradient_(model.parameters())
    {
    }

    double value(const std::vector<double> &theta) const
    {
        double sum = 0;
        for (size_t i = 0; i < counts_.size() && sum < Infinity; ++i)
            sum += halfTerm(counts_[i], model_.count(i, theta));
        return sum;
    }

    // The value, its gradient and the Fisher information J ᵀ diag(1/μ) J on
    // the parameters in free.
    struct State {
        double value = Infinity;
        std::vector<double> gradient;
        Matrix fisher;
    };
    void evaluate(std::vector<double> &theta, const std::vector<int> &free, State &s)
    {
        const size_t k = free.size();
        s.value = 0;
        s.gradient.assign(k, 0.0);
        s.fisher.assign(k * k, 0.0);
        for (size_t i = 0; i < counts_.size(); ++i) {
            const double mu = model_.count(i, theta, gradient_.data());
            const double n = counts_[i];
            const double term = halfTerm(n, mu);
            if (term == Infinity) {
                s.value = Infinity;
                return;
            }
            s.value += term;
            const double r = n > 0 ? 1 - n / mu : 1;
            const double w = mu > 0 ? 1 / mu : 0;
            for (size_t a = 0; a < k; ++a) {
                const double da = gradient_[size_t(free[a])];
                s.gradient[a] += r * da;
                for (size_t b = 0; b <= a; ++b)
                    s.fisher[a * k + b] += w * da * gradient_[size_t(free[b])];
            }
        }
        for (size_t a = 0; a < k; ++a)
            for (size_t b = 0; b < a; ++b)
                s.fisher[b * k + a] = s.fisher[a * k + b];
    }

    struct Outcome {
        double value = Infinity;
        bool converged = false;
        int iterations = 0;
    };

    // Fisher scoring with Levenberg–Marquardt damping, projected on the
    // bounds: a parameter on its bound that the likelihood pushes outward
    // stays out of the step. Converged when the Newton decrement gᵀF⁻¹g of
    // the parameters off their bounds falls below tolerance (the distance to
    // the optimum in units of σ, squared).
    Outcome minimise(std::vector<double> &theta, const std::vector<int> &free, double tolerance, int maxIterations)
    {
        Outcome out;
        for (int j : free)
            theta[size_t(j)] = std::clamp(theta[size_t(j)], lower_[size_t(j)], upper_[size_t(j)]);
        State s, trial;
        evaluate(theta, free, s);
        out.value = s.value;
        if (s.value == Infinity)
            return out;
        double damping = 0;
        std::vector<double> next;
        for (; out.iterations < maxIterations; ++out.iterations) {
            const std::vector<int> moving = inside(theta, free, s.gradient);
            if (moving.empty()) {
                out.converged = true;
                return out;
            }
            const Reduced r = reduced(s, moving, free.size());
            const double decrement = newtonDecrement(r);
            if (decrement < tolerance) {
                out.converged = true;
                return out;
            }
            if (!descend(theta, free, moving, r, s.value, damping, next, trial)) {
                // No step lowers the likelihood: the optimum within the
                // rounding of −ln L, unless the decrement says otherwise.
                out.converged = decrement < 1e-6;
                return out;
            }
            theta.swap(next);
            std::swap(s, trial);
            out.value = s.value;
        }
        return out;
    }

private:
    // The gradient and Fisher information of the parameters that move.
    struct Reduced {
        size_t k = 0;
        std::vector<double> gradient, diagonal;
        Matrix fisher;
    };
    static Reduced reduced(const State &s, const std::vector<int> &moving, size_t free)
    {
        Reduced r;
        r.k = moving.size();
        r.gradient.resize(r.k);
        r.diagonal.resize(r.k);
        r.fisher.resize(r.k * r.k);
        for (size_t a = 0; a < r.k; ++a) {
            r.gradient[a] = s.gradient[size_t(moving[a])];
            for (size_t b = 0; b < r.k; ++b)
                r.fisher[a * r.k + b] = s.fisher[size_t(moving[a]) * free + size_t(moving[b])];
            r.diagonal[a] = r.fisher[a * r.k + a] > 0 ? r.fisher[a * r.k + a] : 1.0;
        }
        return r;
    }

    // gᵀF⁻¹g of the undamped step; infinite where F is singular.
    static double newtonDecrement(const Reduced &r)
    {
        Matrix m = r.fisher;
        if (!cholesky(m, r.k))
            return Infinity;
        std::vector<double> d = r.gradient;
        choleskySolve(m, r.k, d.data());
        double decrement = 0;
        for (size_t a = 0; a < r.k; ++a)
            decrement += r.gradient[a] * d[a];
        return decrement;
    }

    // A step that lowers −ln L into next and trial, damped as far as it
    // takes; false when none does. Each damping tries first the step up to
    // the nearest bound it crosses, that parameter set on it, then the step
    // with every parameter clipped at its bound.
    bool descend(const std::vector<double> &theta, const std::vector<int> &free, const std::vector<int> &moving,
                 const Reduced &r, double value, double &damping, std::vector<double> &next, State &trial)
    {
        const size_t k = r.k;
        for (int attempt = 0; attempt < 40; ++attempt) {
            Matrix m = r.fisher;
            for (size_t a = 0; a < k; ++a)
                m[a * k + a] += damping * r.diagonal[a];
            if (!cholesky(m, k)) {
                damping = std::max(damping * 10, 1e-8);
                continue;
            }
            std::vector<double> d(k);
            for (size_t a = 0; a < k; ++a)
                d[a] = -r.gradient[a];
            choleskySolve(m, k, d.data());
            double reach = 1;
            size_t stop = k;
            for (size_t a = 0; a < k; ++a) {
                const size_t j = size_t(free[size_t(moving[a])]);
                const double along = ((d[a] < 0 ? lower_[j] : upper_[j]) - theta[j]) / d[a];
                if (std::isfinite(along) && along < reach) {
                    reach = std::max(along, 0.0);
                    stop = a;
                }
            }
            for (int clipped = stop < k ? 0 : 1; clipped < 2; ++clipped) {
                next = theta;
                for (size_t a = 0; a < k; ++a) {
                    const size_t j = size_t(free[size_t(moving[a])]);
                    next[j] = std::clamp(theta[j] + (clipped ? 1.0 : reach) * d[a], lower_[j], upper_[j]);
                    if (!clipped && a == stop)
                        next[j] = d[a] < 0 ? lower_[j] : upper_[j];
                }
                evaluate(next, free, trial);
                if (trial.value < value) {
                    damping = damping > 1e-6 ? damping / 10 : 0;
                    return true;
                }
            }
            damping = std::max(damping * 10, 1e-6);
        }
        return false;
    }

    // The positions in free of the parameters off their bounds, or on one
    // with the likelihood falling inward.
    std::vector<int> inside(const std::vector<double> &theta, const std::vector<int> &free,
                            const std::vector<double> &gradient) const
    {
        std::vector<int> out;
        for (size_t a = 0; a < free.size(); ++a) {
            const size_t j = size_t(free[a]);
            const bool outwardLow = theta[j] <= lower_[j] && gradient[a] > 0;
            const bool outwardHigh = theta[j] >= upper_[j] && gradient[a] < 0;
            if (!outwardLow && !outwardHigh)
                out.push_back(int(a));
        }
        return out;
    }

    const Model &model_;
    const std::vector<double> &counts_;
    const std::vector<double> &lower_;
    const std::vector<double> &upper_;
    std::vector<double> gradient_;
};

constexpr double Tolerance = 1e-10;  // the decrement at the optimum
constexpr double ProfileTolerance = 1e-9;
constexpr int MaxIterations = 500;

// The fit's own state, shared by its steps.
struct Fitting {
    const Problem &problem;
    const FitOptions &options;
    std::vector<double> lower, upper, counts;
    std::vector<int> free;
    std::optional<Model> model;
    Result result;
    std::vector<double> scale; // each free parameter's rough σ, for the profiles' steps
};

// The observed Hessian of −ln L on the parameters in which:
//   H_jk = Σ [ n/μ² ∂_jμ ∂_kμ + (1 − n/μ) ∂_j∂_kμ ],
// the second derivatives by central differences of the first with steps of a
// thousandth of each parameter's σ from the Fisher information.
Matrix observedHessian(const Fitting &f, std::vector<double> theta, const std::vector<int> &which,
                       const std::vector<double> &step)
{
    const size_t k = which.size();
    const size_t p = theta.size();
    Matrix h(k * k, 0.0);
    std::vector<double> g(p), up(p), down(p);
    for (size_t i = 0; i < f.counts.size(); ++i) {
        const double n = f.counts[i];
        const double mu = f.model->count(i, theta, g.data());
        const double w = n > 0 ? n / (mu * mu) : 0;
        const double r = n > 0 ? 1 - n / mu : 1;
        for (size_t a = 0; a < k; ++a) {
            const size_t j = size_t(which[a]);
            const double keep = theta[j];
            theta[j] = keep + step[j];
            f.model->count(i, theta, up.data());
            theta[j] = keep - step[j];
            f.model->count(i, theta, down.data());
            theta[j] = keep;
            for (size_t b = 0; b < k; ++b) {
                const size_t m = size_t(which[b]);
                const double second = (up[m] - down[m]) / (2 * step[j]);
                h[a * k + b] += w * g[j] * g[m] + r * second;
            }
        }
    }
    for (size_t a = 0; a < k; ++a)
        for (size_t b = 0; b < a; ++b)
            h[a * k + b] = h[b * k + a] = 0.5 * (h[a * k + b] + h[b * k + a]);
    return h;
}

void warn(Result &r, const std::string &text) { r.warnings.push_back(text); }

// Whether free parameter j lies on a lower bound that is itself an answer
// (B = 0: no background).
bool onAnsweringBound(const Fitting &f, size_t j)
{
    const auto &answer = f.problem.lowerIsAnswer;
    return j < answer.size() && answer[j] && f.result.value[j] == f.lower[j];
}

// The covariance from the observed Hessian of the free parameters. One on a
// bound that is an answer is held there: the bound, not the likelihood's
// curvature, stops it, and with it free the others' σ would describe an
// ellipse whose far half lies beyond the bound (two to three times half
// their profile intervals where the counts are many). Its own σ is NaN:
// only its one-sided interval holds. Where the Hessian is not positive
// definite and others lie on a bound, of the rest with those held too. σ of
// the parameters left out is NaN; their rough σ from the Fisher information
// (with every free parameter in it) is kept as the scale of their profiles'
// steps.
void covariance(Fitting &f)
{
    Result &r = f.result;
    const size_t p = r.value.size();
    r.covariance.assign(p, std::vector<double>(p, 0.0));
    r.sigma.assign(p, 0.0);
    f.scale.assign(p, Nan);
    for (int j : f.free)
        r.sigma[size_t(j)] = Nan;

    // Steps from the Fisher information's σ.
    Likelihood likelihood(*f.model, f.counts, f.lower, f.upper);
    Likelihood::State s;
    std::vector<double> theta = r.value;
    likelihood.evaluate(theta, f.free, s);
    const auto rough = inverse(s.fisher, f.free.size());
    std::vector<double> step(p, 0.0);
    for (size_t a = 0; a < f.free.size(); ++a) {
        const size_t j = size_t(f.free[a]);
        const double sigma = rough ? std::sqrt((*rough)[a * f.free.size() + a]) : Nan;
        f.scale[j] = sigma;
        step[j] = std::isfinite(sigma) && sigma > 0 ? 1e-3 * sigma : 1e-6 * std::max(std::abs(theta[j]), 1e-6);
    }

    std::vector<int> which;
    for (int j : f.free)
        if (!onAnsweringBound(f, size_t(j)))
            which.push_back(j);
    if (which.empty())
        return;
    Matrix h = observedHessian(f, theta, which, step);
    std::optional<Matrix> c = inverse(h, which.size());
    if (!c) {
        std::vector<int> off;
        for (int j : which)
            if (!r.atBound[size_t(j)])
                off.push_back(j);
        if (off.size() < which.size() && !off.empty()) {
            which = off;
            h = observedHessian(f, theta, which, step);
            c = inverse(h, which.size());
        }
    }
    if (!c) {
        warn(r, "the likelihood has no curvature in some direction at its minimum: the data do not determine "
                "the parameters");
        r.meaningful = false;
        for (int j : f.free)
            for (int m : f.free)
                r.covariance[size_t(j)][size_t(m)] = Nan;
        return;
    }
    const size_t k = which.size();
    for (size_t a = 0; a < k; ++a)
        for (size_t b = 0; b < k; ++b)
            r.covariance[size_t(which[a])][size_t(which[b])] = (*c)[a * k + b];
    for (size_t a = 0; a < k; ++a)
        r.sigma[size_t(which[a])] = std::sqrt((*c)[a * k + a]);
    // How much of each parameter the others explain: the variance inflation
    // (C H)_jj = 1/(1 − R_j²). Past 1e10 the Hessian's rounding decides σ.
    for (size_t a = 0; a < k; ++a) {
        const double inflation = (*c)[a * k + a] * h[a * k + a];
        if (!(inflation < 1e10)) {
            warn(r, "the data hardly tell " + r.names[size_t(which[a])]
                        + " from the other parameters: the Hessian is ill-conditioned");
            r.meaningful = false;
        }
    }
}

// Parameter j's profile: −ln L minimised over the other free parameters
// with j held at v, as s(v) = √(2 Δ(−ln L)), nearly linear in v. Each v is
// minimised from the line of the covariance ellipse's axis. The likelihood
// may have another valley where a parameter on a bound that is an answer
// leaves it (the double decay's slower part traded against B): there each v
// is minimised also from that valley's side, the parameter first held off
// its bound by its rough σ while the rest settle, and from the optimum of
// the last v; the lowest is taken where it is lower than the axis's by more
// than the minimiser's rounding.
class Profile {
public:
    Profile(Fitting &f, size_t j)
        : f_(f), j_(j), likelihood_(*f.model, f.counts, f.lower, f.upper), minimum_(f.result.chi2 / 2)
    {
        for (int m : f.free)
            if (size_t(m) != j) {
                others_.push_back(m);
                if (onAnsweringBound(f, size_t(m)) && std::isfinite(f.scale[size_t(m)]) && f.scale[size_t(m)] > 0)
                    released_.push_back(m);
            }
    }

    double rise(double v)
    {
        const Result &r = f_.result;
        std::vector<double> axis = r.value;
        const double c = r.covariance[j_][j_];
        for (int m : others_)
            if (std::isfinite(r.covariance[size_t(m)][j_]) && c > 0)
                axis[size_t(m)] += (v - r.value[j_]) * r.covariance[size_t(m)][j_] / c;
        double lowest = minimised(axis, v);
        std::vector<double> found = theta_;
        const auto take = [&](double value) {
            if (value < lowest - ValleyMargin) {
                lowest = value;
                found = theta_;
            }
        };
        for (int k : released_) {
            std::vector<double> off = axis;
            off[size_t(k)] = f_.lower[size_t(k)] + f_.scale[size_t(k)];
            std::vector<int> rest;
            for (int m : others_)
                if (m != k)
                    rest.push_back(m);
            off[j_] = v;
            likelihood_.minimise(off, rest, ProfileTolerance, 200);
            take(minimised(off, v));
        }
        if (!released_.empty() && !last_.empty())
            take(minimised(last_, v));
        last_ = found;
        return lowest == Infinity ? Infinity : std::sqrt(2 * std::max(lowest - minimum_, 0.0));
    }

private:
    static constexpr double ValleyMargin = 1e-6;

    double minimised(std::vector<double> theta, double v)
    {
        theta[j_] = v;
        const auto o = likelihood_.minimise(theta, others_, ProfileTolerance, 200);
        theta_ = theta;
        return o.value;
    }

    Fitting &f_;
    size_t j_;
    std::vector<int> others_, released_;
    Likelihood likelihood_;
    double minimum_;
    std::vector<double> last_, theta_;
};

// One end of parameter j's profile-likelihood interval in the direction dir:
// where the profile's s passes 1, the first time going out from the
// optimum. Found first outward until s passes 1, then by regula falsi (the
// Illinois variant); a crossing found is checked at points on the way to it,
// where one that passes 1 already marks a nearer crossing.
struct End {
    double at = Nan;
    bool atBound = false;
};

// s − 1 = 0 between a (s < 1) and b (s ≥ 1); NaN where it is not found.
double crossing(Profile &profile, double a, double fa, double b, double fb, double sigma)
{
    int side = 0;
    for (int k = 0; k < 60; ++k) {
        const double v = (a * fb - b * fa) / (fb - fa);
        const double fv = profile.rise(v) - 1;
        if (std::abs(fv) < 1e-4 || std::abs(b - a) < 1e-12 * (std::abs(v) + sigma))
            return v;
        if ((fv < 0) == (fa < 0)) {
            a = v;
            fa = fv;
            if (side == -1)
                fb /= 2;
            side = -1;
        } else {
            b = v;
            fb = fv;
            if (side == 1)
                fa /= 2;
            side = 1;
        }
    }
    return Nan;
}

End profileEnd(Fitting &f, size_t j, int dir)
{
    const Result &r = f.result;
    const double best = r.value[j];
    const double bound = dir > 0 ? f.upper[j] : f.lower[j];
    if (best == bound)
        return {bound, true};
    const double sigma = std::isfinite(r.sigma[j]) && r.sigma[j] > 0   ? r.sigma[j]
                         : std::isfinite(f.scale[j]) && f.scale[j] > 0 ? f.scale[j]
                                                                       : 0.1 * std::abs(best) + 1e-9;
    Profile profile(f, j);
    double inner = best, innerS = 0;
    double outer = std::clamp(best + dir * sigma, std::min(bound, best), std::max(bound, best));
    double outerS = profile.rise(outer);
    for (int k = 0; !(outerS >= 1); ++k) {
        if (outer == bound)
            return {bound, true};
        if (k == 60 || std::abs(outer - best) > 1e6 * sigma)
            return {dir * Infinity, false};
        inner = outer;
        innerS = outerS;
        const double factor = std::clamp(1.1 / std::max(innerS, 1e-3), 1.5, 10.0);
        outer = std::clamp(best + (inner - best) * factor, std::min(bound, best), std::max(bound, best));
        outerS = profile.rise(outer);
    }
    if (outerS == Infinity) {
        // Past where the model is defined: bisect back to finite ground.
        for (int k = 0; k < 60 && outerS == Infinity; ++k) {
            outer = 0.5 * (inner + outer);
            outerS = profile.rise(outer);
        }
        if (!(outerS >= 1))
            return {Nan, false};
    }
    double at = crossing(profile, inner, innerS - 1, outer, outerS - 1, sigma);
    // A valley left on the way out may hide a nearer crossing.
    for (int round = 0; round < 3 && at == at; ++round) {
        double previous = best, previousS = 0;
        bool nearer = false;
        for (const double part : {0.25, 0.5, 0.75}) {
            const double v = best + part * (at - best);
            const double s = profile.rise(v);
            if (s >= 1 && s < Infinity) {
                at = crossing(profile, previous, previousS - 1, v, s - 1, sigma);
                nearer = true;
                break;
            }
            previous = v;
            previousS = s;
        }
        if (!nearer)
            break;
    }
    return {at, false};
}

void profileIntervals(Fitting &f)
{
    Result &r = f.result;
    for (int m : f.free) {
        const size_t j = size_t(m);
        const End low = profileEnd(f, j, -1);
        const End high = profileEnd(f, j, +1);
        r.interval[j] = {low.at, high.at, low.atBound, high.atBound};
        if (!r.interval[j].found())
            warn(r, r.names[j] + "'s profile-likelihood interval could not be found");
    }
}

// Where a parameter lies on a bound that is an answer, the others' ±σ from
// the curvature with it held hold only while it stays there: on the side
// where it leaves the bound the profile interval is as wide as with it free.
// There each other parameter's σ is half its interval's width, the
// covariance scaled to match (its correlations kept).
void sigmaFromIntervals(Fitting &f)
{
    Result &r = f.result;
    if (std::none_of(f.free.begin(), f.free.end(), [&](int j) { return onAnsweringBound(f, size_t(j)); }))
        return;
    std::vector<double> factor(r.value.size(), 1.0);
    for (int m : f.free) {
        const size_t j = size_t(m);
        const Interval &i = r.interval[j];
        if (onAnsweringBound(f, j) || !i.found() || !std::isfinite(i.high - i.low) || !(r.sigma[j] > 0))
            continue;
        factor[j] = 0.5 * (i.high - i.low) / r.sigma[j];
        r.sigma[j] *= factor[j];
    }
    for (size_t j = 0; j < r.value.size(); ++j)
        for (size_t m = 0; m < r.value.size(); ++m)
            r.covariance[j][m] *= factor[j] * factor[m];
}

// Whether a fitted parameter's figures leave its bound that is no answer.
void checkBounds(Fitting &f)
{
    Result &r = f.result;
    const auto &answer = f.problem.lowerIsAnswer;
    for (int m : f.free) {
        const size_t j = size_t(m);
        const bool isAnswer = j < answer.size() && answer[j] && r.value[j] == f.lower[j];
        if (r.atBound[j]) {
            const double bound = r.value[j] == f.lower[j] ? f.lower[j] : f.upper[j];
            if (isAnswer) {
                warn(r, r.names[j] + " lies on its bound " + number(bound) + ": its interval is one-sided");
            } else {
                warn(r, r.names[j] + " lies on its bound " + number(bound) + ": the data do not determine it");
                r.meaningful = false;
            }
            continue;
        }
        // Off the bound, but within reach of it, or not bounded at all.
        const Interval &i = r.interval[j];
        const bool lowAnswer = j < answer.size() && answer[j];
        const bool reachesLow = (i.found() && i.lowAtBound) || r.value[j] - r.sigma[j] <= f.lower[j];
        const bool reachesHigh = (i.found() && i.highAtBound) || r.value[j] + r.sigma[j] >= f.upper[j];
        if ((reachesLow && !lowAnswer) || reachesHigh) {
            warn(r, r.names[j] + "'s 68.3 % interval reaches its bound "
                        + number(reachesLow && !lowAnswer ? f.lower[j] : f.upper[j])
                        + ": the data do not determine it");
            r.meaningful = false;
        } else if (i.found() && (std::isinf(i.low) || std::isinf(i.high))) {
            warn(r, r.names[j] + "'s 68.3 % interval has no end: the data do not determine it");
            r.meaningful = false;
        } else if (f.options.profile && !i.found()) {
            r.meaningful = false;
        }
    }
}

// p of χ²_λ: from χ²(ndf) where every observation expects enough pulses,
// else from a parametric bootstrap. Each set is drawn from the fitted counts
// with the fixed seed and refitted from the optimum; p = (1 + k)/(1 + N) with
// k of the N sets at least as far off (Davison & Hinkley, eq. 4.11).
void goodness(Fitting &f)
{
    Result &r = f.result;
    const size_t n = f.counts.size();
    std::vector<double> mu(n);
    bool small = false;
    for (size_t i = 0; i < n; ++i) {
        mu[i] = f.model->count(i, r.value);
        small = small || mu[i] < f.options.smallCount;
    }
    if (!small || f.options.bootstrapSets < 1) {
        r.pValue = chi2PValue(r.chi2, r.ndf);
        r.pMethod = "chi2";
        return;
    }
    std::mt19937_64 random(f.options.seed);
    std::vector<double> counts(n);
    Likelihood likelihood(*f.model, counts, f.lower, f.upper);
    int used = 0, beyond = 0, failed = 0;
    for (int set = 0; set < f.options.bootstrapSets; ++set) {
        for (size_t i = 0; i < n; ++i)
            counts[i] = mu[i] > 0 ? double(std::poisson_distribution<long long>(mu[i])(random)) : 0.0;
        std::vector<double> theta = r.value;
        const auto o = likelihood.minimise(theta, f.free, 1e-8, 200);
        if (!o.converged) {
            ++failed;
            continue;
        }
        ++used;
        beyond += 2 * o.value >= r.chi2;
    }
    r.pValue = double(1 + beyond) / double(1 + used);
    r.pSets = f.options.bootstrapSets;
    r.pSeed = f.options.seed;
    r.pMethod = "parametric bootstrap, " + std::to_string(r.pSets) + " sets, seed " + std::to_string(r.pSeed);
    if (failed > 0)
        warn(r, std::to_string(failed) + " of the " + std::to_string(r.pSets)
                    + " bootstrap sets did not converge and were left out of p");
}

template <typename T>
T entry(const std::vector<T> &v, size_t j, T otherwise)
{
    return j < v.size() ? v[j] : otherwise;
}

// A figure in a sentence, to three digits: "36.2", "0.00045".
std::string figure(double v)
{
    return number(v, 3);
}

// Where p says the model does not describe the counts, a warning with what
// to try. Correct data fall below it once in a hundred fits.
constexpr double MisfitLevel = 0.01;

void checkMisfit(Fitting &f)
{
    Result &r = f.result;
    if (!(r.pValue < MisfitLevel))
        return;
    warn(r, "the model does not describe the counts: p = " + figure(r.pValue)
                + (f.problem.misfit.empty() ? std::string() : "; " + f.problem.misfit));
}

// Whether the counts agree with the values held: the fit again with them
// free, from its optimum, within their bounds. The fall of χ²_λ follows χ²
// with as many degrees of freedom as values were held, where they are right
// (the likelihood-ratio test; Wilks, Ann. Math. Statist. 9 (1938) 60); where
// it passes the level of 5 %, a warning with the values the counts give. A
// value held wrong shifts the others by more than their σ long before the
// counts alone can tell, so the test is at the looser level.
constexpr double FixedLevel = 0.05;

void checkFixed(Fitting &f)
{
    const Problem &problem = f.problem;
    Result &r = f.result;
    const size_t p = r.value.size();
    std::vector<int> held, all;
    std::vector<double> lower, upper;
    for (size_t j = 0; j < p; ++j) {
        if (r.fixed[j])
            held.push_back(int(j));
        all.push_back(int(j));
        lower.push_back(entry(problem.lower, j, -Unbounded));
        upper.push_back(entry(problem.upper, j, Unbounded));
    }
    if (held.empty() || f.counts.size() <= p)
        return;
    Likelihood likelihood(*f.model, f.counts, lower, upper);
    std::vector<double> theta = r.value;
    const auto o = likelihood.minimise(theta, all, Tolerance, MaxIterations);
    const double fall = r.chi2 - 2 * o.value;
    const double level = chi2PValue(fall, int(held.size()));
    if (!o.converged || !(level < FixedLevel))
        return;
    std::string given, freed;
    for (int j : held) {
        given += (given.empty() ? "" : ", ") + r.names[size_t(j)] + " = " + figure(r.value[size_t(j)]);
        freed += (freed.empty() ? "" : ", ") + r.names[size_t(j)] + " = " + figure(theta[size_t(j)]);
    }
    const bool one = held.size() == 1;
    warn(r, std::string("the counts do not agree with the value") + (one ? "" : "s") + " held (" + given + "): fitted, "
                + freed + ", and χ²_λ falls by " + figure(fall) + " (p = " + figure(level) + "); "
                + (one ? "free it or check the value" : "free them or check the values"));
}

} // namespace

int Result::index(const std::string &name) const
{
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : int(it - names.begin());
}

int Problem::index(const std::string &name) const
{
    const auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : int(it - names.begin());
}

std::string Problem::boundsProblem() const
{
    for (size_t j = 0; j < fixed.size() && j < names.size(); ++j) {
        if (!fixed[j])
            continue;
        const double v = *fixed[j];
        const double low = entry(lower, j, -Unbounded), high = entry(upper, j, Unbounded);
        if (!(v >= low))
            return names[j] + " = " + number(v) + " lies below its bound: " + names[j] + " is at least " + number(low);
        if (!(v <= high))
            return names[j] + " = " + number(v) + " lies above its bound: " + names[j] + " is at most " + number(high);
    }
    return {};
}

bool Problem::fix(const std::string &name, double value)
{
    const int j = index(name);
    if (j < 0)
        return false;
    fixed.resize(names.size());
    fixed[size_t(j)] = value;
    return true;
}

double likelihoodChi2Term(double n, double mu)
{
    return 2 * halfTerm(n, mu);
}

double chi2PValue(double chi2, int ndf)
{
    if (ndf < 1 || !std::isfinite(chi2))
        return Nan;
    if (chi2 <= 0)
        return 1;
    return boost::math::cdf(boost::math::complement(boost::math::chi_squared(ndf), chi2));
}

Halving halving(double k, double kSigma)
{
    const double ln2 = std::log(2.0);
    // From |d(ln 2/k)/dk| = ln 2/k². For k = 0.1 and σ = 0.01 the value is 6.93 and its σ 0.693,
    // the same 10 % relative error.
    return {ln2 / k, ln2 * kSigma / (k * k)};
}

Interval halving(const Interval &k)
{
    const double ln2 = std::log(2.0);
    return {ln2 / k.high, k.low > 0 ? ln2 / k.low : Infinity, k.highAtBound, k.lowAtBound};
}

std::optional<Result> fitPoisson(const Problem &problem, std::string *why)
{
    return fitPoisson(problem, FitOptions{}, why);
}

std::optional<Result> fitPoisson(const Problem &problem, const FitOptions &options, std::string *why)
{
    auto fail = [why](const std::string &text) {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (const std::string bounds = problem.boundsProblem(); !bounds.empty())
        return fail(bounds);
    const size_t p = problem.start.size();
    Fitting f{problem, options, {}, {}, {}, {}, {}, {}, {}};
    std::vector<double> theta = problem.start;
    for (size_t j = 0; j < p; ++j) {
        f.lower.push_back(entry(problem.lower, j, -Unbounded));
        f.upper.push_back(entry(problem.upper, j, Unbounded));
        const std::optional<double> held = entry(problem.fixed, j, std::optional<double>());
        if (held) {
            theta[j] = *held;
            f.lower[j] = f.upper[j] = *held;
        } else {
            f.free.push_back(int(j));
            theta[j] = std::clamp(theta[j], f.lower[j], f.upper[j]);
        }
    }
    const size_t n = problem.data.size();
    if (n <= f.free.size())
        return fail("needs more observations (" + std::to_string(n) + ") than parameters ("
                    + std::to_string(f.free.size()) + ")");
    for (const Observation &o : problem.data)
        f.counts.push_back(o.count);
    f.model.emplace(problem, theta);
    Likelihood likelihood(*f.model, f.counts, f.lower, f.upper);
    if (likelihood.value(theta) == Infinity)
        return fail("the start values expect no pulse where pulses were counted");

    const auto found = likelihood.minimise(theta, f.free, Tolerance, MaxIterations);
    if (problem.canonical) {
        std::vector<double> turned = theta;
        problem.canonical(turned);
        bool kept = true;
        for (size_t j = 0; j < p; ++j)
            kept = kept && (entry(problem.fixed, j, std::optional<double>()) ? turned[j] == theta[j] : true);
        if (kept)
            theta = turned;
    }

    Result &r = f.result;
    r.meaningful = true;
    r.names = problem.names;
    r.value = theta;
    r.chi2 = 2 * found.value;
    r.ndf = int(n - f.free.size());
    r.iterations = found.iterations;
    r.interval.assign(p, Interval{});
    r.fixed.assign(p, true);
    r.atBound.assign(p, false);
    for (int j : f.free) {
        r.fixed[size_t(j)] = false;
        r.atBound[size_t(j)] = theta[size_t(j)] == f.lower[size_t(j)] || theta[size_t(j)] == f.upper[size_t(j)];
    }
    if (!found.converged) {
        warn(r, "the fit did not converge: its figures are not a result");
        r.meaningful = false;
    }
    covariance(f);
    const bool profiled = options.profile && found.converged && std::all_of(f.free.begin(), f.free.end(), [&](int j) {
        return std::isfinite(r.sigma[size_t(j)]) || r.atBound[size_t(j)];
    });
    if (profiled) {
        profileIntervals(f);
        sigmaFromIntervals(f);
    }
    checkBounds(f);
    r.pValue = Nan;
    if (options.goodness)
        goodness(f);
    // What makes figures that mean something doubtful all the same.
    if (r.meaningful) {
        checkMisfit(f);
        checkFixed(f);
        if (problem.doubts)
            problem.doubts(problem, r);
    }
    return r;
}

} // namespace fit
