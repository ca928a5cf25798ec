#include "experiment/Experiment.h"

#include "experiment/Figures.h"

#include "fit/DeadTime.h"
#include "fit/Models.h"
#include "statistics/Dispersion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

const QString PoissonMl = QStringLiteral("poisson-ml");

QString runName(const ExperimentRun &run)
{
    QString text = run.run > 0 ? QStringLiteral("run %1").arg(run.run) : QStringLiteral("the run");
    if (!run.label.isEmpty() && !run.background)
        text += QStringLiteral(" \"%1\"").arg(run.label);
    return text;
}

// The unit after the slash of "thickness/mm"; empty without one.
QString unitOf(const QString &quantity)
{
    const qsizetype slash = quantity.indexOf(u'/');
    return slash < 0 ? QString() : quantity.mid(slash + 1);
}

QString nameOf(const QString &quantity)
{
    const qsizetype slash = quantity.indexOf(u'/');
    return slash < 0 ? quantity : quantity.left(slash);
}

QString axisTitle(const QString &quantity)
{
    const QString unit = unitOf(quantity);
    return unit.isEmpty() ? nameOf(quantity) : QStringLiteral("%1, %2").arg(nameOf(quantity), unit);
}

FitFigure figure(const fit::Result &r, const char *name, const QString &unit)
{
    const int j = r.index(name);
    const QString key = QString::fromLatin1(name);
    return {key, key, key + QStringLiteral("_sigma"), unit, r.value[j], r.sigma[j]};
}

// The measured count of a counter that loses pulses in its dead time τ, from
// the count it would have counted without: m = n/(1 + nτ) as rates.
void withDeadTime(fit::Problem &problem, double tau)
{
    problem.expected = [inner = problem.expected, tau](const fit::Observation &o, const std::vector<double> &p) {
        const double mu = inner(o, p);
        const double seconds = o.minutes() * 60;
        return seconds > 0 ? mu / (1 + mu * tau / seconds) : mu;
    };
}

struct DeadTimeCorrection {
    QStringList lines;
    QJsonArray json;
};

// Each run's rate corrected for the dead time: n = m/(1 − mτ).
DeadTimeCorrection correctForDeadTime(const QList<ExperimentRun> &runs, double tau)
{
    DeadTimeCorrection c;
    for (const ExperimentRun &run : runs) {
        if (run.background || !run.count || !(run.minutes > 0))
            continue;
        const double m = *run.count / (run.minutes * 60);
        const auto n = fit::correctedRate(m, tau);
        const double loss = fit::lossFraction(m, tau);
        QString text = QStringLiteral("%1: %2 ipm measured, ").arg(runName(run), QString::number(m * 60, 'f', 2));
        text += n ? QStringLiteral("%1 ipm corrected for τ = %2 µs (loss %3 %)")
                        .arg(*n * 60, 0, 'f', 2)
                        .arg(tau * 1e6, 0, 'g', 4)
                        .arg(100 * loss, 0, 'f', 1)
                  : QStringLiteral("beyond the dead time's reach (mτ ≥ 1)");
        if (n && loss > 0.1)
            text += QStringLiteral(": above 10 %, the correction is unreliable");
        c.lines << text;
        QJsonObject o{{QStringLiteral("run"), run.run}, {QStringLiteral("rate_ipm"), m * 60},
                      {QStringLiteral("loss"), loss}};
        if (n)
            o.insert(QStringLiteral("corrected_ipm"), *n * 60);
        c.json.append(o);
    }
    return c;
}

class Fitter {
public:
    Fitter(const ExperimentOptions &options, const QList<ExperimentRun> &runs,
           const std::optional<ExperimentBackground> &given, QString &error)
        : options_(options), error_(error)
    {
        qint64 count = 0;
        double minutes = 0;
        QStringList numbers;
        for (const ExperimentRun &run : runs) {
            if (!run.background) {
                samples_.append(run);
                continue;
            }
            if (!run.count || !(run.minutes > 0))
                continue;
            count += *run.count;
            minutes += run.minutes;
            if (run.run > 0) {
                numbers << QString::number(run.run);
                backgroundRuns_ << run.run;
            }
        }
        // A background counted without a record has no run number.
        if (minutes > 0)
            background_ = ExperimentBackground{count, minutes,
                                               numbers.isEmpty()         ? QStringLiteral("counted")
                                               : numbers.size() == 1 ? QStringLiteral("run ") + numbers.first()
                                                                     : QStringLiteral("runs ")
                                                                           + numbers.join(QStringLiteral(", "))};
        else
            background_ = given;
    }

    std::optional<QList<FitReport>> fit()
    {
        QList<FitReport> reports;
        const QString &model = options_.fitModel;
        if (model == QLatin1String("decay") || model == QLatin1String("poisson")) {
            if (samples_.isEmpty())
                return fail(QStringLiteral("%1 fits the intervals of a sample run: the runs given hold none").arg(model));
            for (const ExperimentRun &run : std::as_const(samples_)) {
                auto report = model == QLatin1String("decay") ? decay(run) : poisson(run);
                if (!report)
                    return std::nullopt;
                reports.append(*report);
            }
        } else {
            auto report = model == QLatin1String("dead-time") ? deadTime() : overQuantity();
            if (!report)
                return std::nullopt;
            reports.append(*report);
        }
        if (options_.deadTimeSeconds)
            for (FitReport &report : reports)
                correctRates(report);
        return reports;
    }

private:
    std::nullopt_t fail(const QString &text)
    {
        error_ = text;
        return std::nullopt;
    }

    std::optional<fit::Observation> backgroundObservation() const
    {
        if (!background_)
            return std::nullopt;
        return fit::Observation{double(background_->count), 0, background_->minutes, 0, true};
    }

    // Where the background came from; in a fit, B is fitted to it with its
    // Poisson uncertainty.
    QString backgroundNote(bool fitted = true) const
    {
        if (!background_)
            return QStringLiteral("no background: B fitted with the rest");
        return QStringLiteral("background %1 pulses in %2 min (%3)%4")
            .arg(background_->count)
            .arg(background_->minutes, 0, 'f', 3)
            .arg(background_->source,
                 fitted ? QStringLiteral(", fitted with its Poisson uncertainty") : QString());
    }

    bool hasCount(const ExperimentRun &run)
    {
        if (run.count && run.minutes > 0)
            return true;
        error_ = QStringLiteral("%1 has no count to fit (%2)").arg(runName(run), run.outcome);
        return false;
    }

    std::optional<FitReport> finish(FitReport report, fit::Problem problem)
    {
        if (options_.deadTimeSeconds)
            withDeadTime(problem, *options_.deadTimeSeconds);
        std::string why;
        const auto result = fit::fitPoisson(problem, &why);
        if (!result)
            return fail(QStringLiteral("%1, %2: %3").arg(report.model, report.subject, QString::fromStdString(why)));
        report.method = PoissonMl;
        report.chi2 = result->chi2;
        report.ndf = result->ndf;
        report.pValue = result->pValue;
        report.problem = problem;
        report.result = *result;
        report.runs << backgroundRuns_;
        report.notes.prepend(backgroundNote());
        return report;
    }

    std::optional<FitReport> decay(const ExperimentRun &run)
    {
        if (run.polls.empty())
            return fail(QStringLiteral("decay: %1 has no count lines of its intervals; measure it with --intervals")
                            .arg(runName(run)));
        const auto intervals = intervalsOf(run, true);
        if (!intervals)
            return fail(QStringLiteral("decay: the count of %1 goes down between two polls: no counts of a run")
                            .arg(runName(run)));
        if (intervals->size() < 4)
            return fail(QStringLiteral("decay needs at least 4 intervals of a run; %1 has %2")
                            .arg(runName(run), QString::number(intervals->size())));
        FitReport report;
        report.model = QStringLiteral("decay");
        report.subject = QStringLiteral("%1, %2 intervals").arg(runName(run), QString::number(intervals->size()));
        report.runs << run.run;
        report.xTitle = QStringLiteral("time since the run's start, min");
        auto done = finish(report, fit::decayProblem(*intervals, backgroundObservation()));
        if (!done)
            return std::nullopt;
        const fit::Result &r = *done->result;
        done->parameters = {figure(r, "A", QStringLiteral("ipm")), figure(r, "lambda", QStringLiteral("/min")),
                            figure(r, "B", QStringLiteral("ipm"))};
        const auto h = fit::halving(r.value[1], r.sigma[1]);
        done->derived = {{QStringLiteral("half-life"), QStringLiteral("half_life_min"),
                          QStringLiteral("half_life_sigma_min"), QStringLiteral("min"), h.value, h.sigma}};
        return done;
    }

    // Absorption and inverse square: one count a run against the varied quantity.
    std::optional<FitReport> overQuantity()
    {
        const QString &model = options_.fitModel;
        std::vector<fit::Observation> data;
        QSet<double> values;
        QString quantity;
        FitReport report;
        report.model = model;
        for (const ExperimentRun &run : std::as_const(samples_)) {
            if (!run.value)
                return fail(QStringLiteral("%1: %2 has no value of a varied quantity; measure with --vary NAME=V1,V2,...")
                                .arg(model, runName(run)));
            if (!quantity.isEmpty() && run.quantity != quantity)
                return fail(QStringLiteral("%1: the runs vary different quantities, \"%2\" and \"%3\"")
                                .arg(model, quantity, run.quantity));
            quantity = run.quantity;
            if (!hasCount(run))
                return std::nullopt;
            data.push_back({double(*run.count), 0, run.minutes, *run.value, false});
            values.insert(*run.value);
            report.runs << run.run;
        }
        const bool inverseSquare = model == QLatin1String("inverse-square");
        const int parameters = inverseSquare && options_.freeExponent ? 4 : 3;
        const int needed = parameters + (background_ ? 0 : 1);
        if (values.size() < needed)
            return fail(QStringLiteral("%1 needs runs at %2 values of the varied quantity at least (%3); the runs give %4")
                            .arg(model)
                            .arg(needed)
                            .arg(background_ ? QStringLiteral("with a background") : QStringLiteral("without a background"))
                            .arg(values.size()));
        report.subject = QStringLiteral("%1 runs at %2 values of %3").arg(data.size()).arg(values.size()).arg(nameOf(quantity));
        report.xTitle = axisTitle(quantity);
        const QString unit = unitOf(quantity);
        const auto bg = backgroundObservation();
        auto done = finish(report, inverseSquare ? fit::inverseSquareProblem(data, bg, options_.freeExponent)
                                                 : fit::absorptionProblem(data, bg));
        if (!done)
            return std::nullopt;
        const fit::Result &r = *done->result;
        if (inverseSquare) {
            done->parameters = {figure(r, "A", unit.isEmpty() ? QStringLiteral("ipm") : QStringLiteral("ipm·") + unit + QStringLiteral("²")),
                                figure(r, "x0", unit)};
            if (options_.freeExponent)
                done->parameters << figure(r, "n", QString());
            done->parameters << figure(r, "B", QStringLiteral("ipm"));
        } else {
            done->parameters = {figure(r, "R0", QStringLiteral("ipm")),
                                figure(r, "mu", unit.isEmpty() ? QString() : QStringLiteral("/%1").arg(unit)),
                                figure(r, "B", QStringLiteral("ipm"))};
            const auto h = fit::halving(r.value[1], r.sigma[1]);
            done->derived = {{QStringLiteral("half-value layer"), QStringLiteral("half_value_layer"),
                              QStringLiteral("half_value_layer_sigma"), unit, h.value, h.sigma}};
        }
        done->extra.insert(QStringLiteral("quantity"), quantity);
        return done;
    }

    std::optional<FitReport> deadTime()
    {
        if (samples_.size() != 3 || !background_)
            return fail(QStringLiteral("dead-time needs three sample runs in the order source 1, both sources, source 2 "
                                       "(--label A --label A+B --label B) and a background; the runs give %1 sample "
                                       "run(s) and %2 background")
                            .arg(samples_.size())
                            .arg(background_ ? QStringLiteral("a") : QStringLiteral("no")));
        std::vector<fit::MeasuredRate> rates;
        FitReport report;
        report.model = QStringLiteral("dead-time");
        report.method = QStringLiteral("two-source-exact");
        for (const ExperimentRun &run : std::as_const(samples_)) {
            if (!hasCount(run))
                return std::nullopt;
            rates.push_back({double(*run.count), run.minutes * 60});
            report.runs << run.run;
        }
        report.runs << backgroundRuns_;
        const fit::MeasuredRate b{double(background_->count), background_->minutes * 60};
        const auto tau = fit::twoSourceDeadTime(rates[0], rates[1], rates[2], b);
        if (!tau)
            return fail(QStringLiteral("dead-time: these rates give no dead time (source 1 %1, both %2, source 2 %3, "
                                       "background %4 per second): the runs must come in the order source 1, both "
                                       "sources, source 2, and both together count more than either alone")
                            .arg(rates[0].rate(), 0, 'f', 2)
                            .arg(rates[1].rate(), 0, 'f', 2)
                            .arg(rates[2].rate(), 0, 'f', 2)
                            .arg(b.rate(), 0, 'f', 3));
        QStringList numbers;
        for (const ExperimentRun &run : std::as_const(samples_))
            numbers << QString::number(run.run);
        report.subject = QStringLiteral("runs %1 (source 1, both, source 2)").arg(numbers.join(QStringLiteral(", ")));
        report.notes << backgroundNote(false);
        report.notes << QStringLiteral("exact solution of the two-source method (Knoll, ch. 4), σ propagated from the "
                                       "four counts");
        report.derived = {{QStringLiteral("dead time"), QStringLiteral("dead_time_us"),
                           QStringLiteral("dead_time_sigma_us"), QStringLiteral("µs"), tau->tau * 1e6,
                           tau->sigma * 1e6}};
        const double loss = fit::lossFraction(rates[1].rate(), tau->tau);
        report.extra.insert(QStringLiteral("loss_both"), loss);
        if (loss > 0.1)
            report.notes << QStringLiteral("both sources together lose %1 % of their pulses: above 10 %")
                                .arg(100 * loss, 0, 'f', 1);
        return report;
    }

    std::optional<FitReport> poisson(const ExperimentRun &run)
    {
        const auto intervals = intervalsOf(run, false);
        if (!intervals || intervals->empty())
            return fail(QStringLiteral("poisson: %1 has no counts of its intervals; measure it with --intervals")
                            .arg(runName(run)));
        std::vector<std::int64_t> counts;
        std::vector<TimedCount> timed;
        // Equal intervals only: one that took longer or shorter than the usual
        // (a late answer) by more than a tenth is left out.
        std::vector<double> lengths;
        for (const fit::Observation &o : *intervals)
            lengths.push_back(o.minutes());
        std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
        const double usual = lengths[lengths.size() / 2];
        for (const fit::Observation &o : *intervals) {
            if (std::abs(o.minutes() - usual) > 0.1 * usual)
                continue;
            counts.push_back(std::int64_t(o.count));
            timed.push_back({std::int64_t(o.count), o.minutes()});
        }
        std::string why;
        const auto g = fit::poissonGoodness(counts, &why);
        if (!g)
            return fail(QStringLiteral("poisson, %1: %2").arg(runName(run), QString::fromStdString(why)));
        FitReport report;
        report.model = QStringLiteral("poisson");
        report.method = PoissonMl;
        report.subject = QStringLiteral("%1, %2 intervals").arg(runName(run), QString::number(g->intervals));
        report.runs << run.run;
        report.xTitle = QStringLiteral("pulses in an interval");
        report.parameters = {{QStringLiteral("mean"), QStringLiteral("mean"), QStringLiteral("mean_sigma"),
                              QStringLiteral("pulses"), g->mean, std::sqrt(g->mean / g->intervals)}};
        report.chi2 = g->chi2;
        report.ndf = g->ndf;
        report.pValue = g->pValue;
        report.histogram = *g;
        report.intervalCounts = counts;
        report.notes << QStringLiteral("χ² goodness of fit over %1 classes, each expecting at least 5; variance %2 "
                                       "against the mean %3")
                            .arg(g->classes.size())
                            .arg(g->variance, 0, 'f', 2)
                            .arg(g->mean, 0, 'f', 2);
        report.extra.insert(QStringLiteral("test"), QStringLiteral("chi2-classes"));
        report.extra.insert(QStringLiteral("intervals"), g->intervals);
        report.extra.insert(QStringLiteral("variance"), g->variance);
        if (const auto d = dispersion(timed); d && d->chiSquare) {
            report.notes << QStringLiteral("dispersion test: χ² %1 with %2 degrees of freedom, 95 % interval %3 … %4: %5")
                                .arg(*d->chiSquare, 0, 'f', 1)
                                .arg(d->degreesOfFreedom)
                                .arg(d->lower, 0, 'f', 1)
                                .arg(d->upper, 0, 'f', 1)
                                .arg(d->passes ? QStringLiteral("passed") : QStringLiteral("failed"));
            report.extra.insert(QStringLiteral("dispersion_chi2"), *d->chiSquare);
            report.extra.insert(QStringLiteral("dispersion_ndf"), d->degreesOfFreedom);
            report.extra.insert(QStringLiteral("dispersion_passes"), d->passes);
        }
        return report;
    }

    // Each run's rate corrected for the dead time: n = m/(1 − mτ).
    void correctRates(FitReport &report) const
    {
        QList<ExperimentRun> runs;
        for (const ExperimentRun &run : std::as_const(samples_))
            if (report.runs.contains(run.run))
                runs.append(run);
        const DeadTimeCorrection c = correctForDeadTime(runs, *options_.deadTimeSeconds);
        report.notes << c.lines;
        report.extra.insert(QStringLiteral("dead_time_correction_us"), *options_.deadTimeSeconds * 1e6);
        report.extra.insert(QStringLiteral("corrected"), c.json);
    }

    const ExperimentOptions &options_;
    QString &error_;
    QList<ExperimentRun> samples_;
    QList<qint64> backgroundRuns_;
    std::optional<ExperimentBackground> background_;
};

} // namespace

std::optional<std::vector<fit::Observation>> intervalsOf(const ExperimentRun &run, bool withTail)
{
    // The counter's answer to the start (a count of 0 a moment after it) and
    // any answer that came hard on the heels of another bound no interval of
    // their own: a boundary less than a tenth of the usual interval after the
    // last one is passed over, its pulses counted in the next interval.
    std::vector<double> gaps;
    double previous = 0;
    for (const RunPoll &poll : run.polls) {
        gaps.push_back(poll.seconds - previous);
        previous = poll.seconds;
    }
    double usual = 0;
    if (!gaps.empty()) {
        std::vector<double> sorted = gaps;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        usual = sorted[sorted.size() / 2];
    }
    std::vector<fit::Observation> out;
    double seconds = 0;
    qint64 count = 0;
    auto add = [&](double s, qint64 c) {
        if (c < count)
            return false;
        if (s - seconds < 0.1 * usual)
            return true; // too close to the last boundary: its pulses go with the next
        out.push_back({double(c - count), seconds / 60, s / 60, 0, false});
        seconds = s;
        count = c;
        return true;
    };
    for (const RunPoll &poll : run.polls)
        if (!add(poll.seconds, poll.count))
            return std::nullopt;
    // The result at the end, when it came after the last poll.
    if (withTail && run.count && run.minutes * 60 > seconds + 0.5)
        if (!add(run.minutes * 60, *run.count))
            return std::nullopt;
    return out;
}

std::optional<QList<FitReport>> fitExperiment(const ExperimentOptions &options, const QList<ExperimentRun> &runs,
                                              const std::optional<ExperimentBackground> &background, QString &error)
{
    return Fitter(options, runs, background, error).fit();
}

QByteArray deadTimeCorrections(const QList<ExperimentRun> &runs, double tau, bool json)
{
    const DeadTimeCorrection c = correctForDeadTime(runs, tau);
    if (json) {
        const QJsonObject o{{QStringLiteral("type"), QStringLiteral("dead-time-correction")},
                            {QStringLiteral("dead_time_us"), tau * 1e6},
                            {QStringLiteral("corrected"), c.json}};
        return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    }
    QByteArray text = "\ncorrected for the dead time, non-paralysable n = m/(1 − mτ):\n";
    for (const QString &line : c.lines)
        text += "  " + line.toUtf8() + '\n';
    return text;
}

QByteArray fitTable(const FitReport &report)
{
    QStringList lines;
    lines << QStringLiteral("fit %1: %2").arg(report.model, report.subject);
    if (report.method == PoissonMl && report.model != QLatin1String("poisson"))
        lines << QStringLiteral("  Poisson maximum likelihood (Baker–Cousins χ²_λ), σ from the inverse Hessian");
    for (const QString &note : report.notes)
        lines << QStringLiteral("  ") + note;
    auto row = [&](const FitFigure &f) {
        lines << QStringLiteral("  %1 %2%3")
                     .arg(f.name, -17)
                     .arg(plusMinus(f.value, f.sigma))
                     .arg(f.unit.isEmpty() ? QString() : u' ' + f.unit);
    };
    for (const FitFigure &f : report.parameters)
        row(f);
    for (const FitFigure &f : report.derived)
        row(f);
    if (report.chi2)
        lines << QStringLiteral("  %1 %2/%3, p = %4")
                     .arg(report.model == QLatin1String("poisson") ? QStringLiteral("χ²/ndf") : QStringLiteral("χ²_λ/ndf"),
                          -17)
                     .arg(*report.chi2, 0, 'f', 1)
                     .arg(report.ndf)
                     .arg(report.pValue, 0, 'g', 3);
    return (lines.join(u'\n') + u'\n').toUtf8();
}

QByteArray fitJson(const FitReport &report)
{
    QJsonObject o = report.extra;
    o.insert(QStringLiteral("type"), QStringLiteral("fit"));
    o.insert(QStringLiteral("model"), report.model);
    o.insert(QStringLiteral("method"), report.method);
    QJsonArray runs;
    for (const qint64 run : report.runs)
        runs.append(run);
    o.insert(QStringLiteral("runs"), runs);
    for (const QList<FitFigure> *figures : {&report.parameters, &report.derived})
        for (const FitFigure &f : *figures) {
            o.insert(f.key, f.value);
            o.insert(f.sigmaKey, f.sigma);
        }
    if (report.chi2) {
        o.insert(QStringLiteral("chi2"), *report.chi2);
        o.insert(QStringLiteral("ndf"), report.ndf);
        o.insert(QStringLiteral("p_value"), report.pValue);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}
