#include "lab/LabSession.h"

#include "experiment/Figures.h"
#include "record/Csv.h"
#include "record/RecordedRuns.h"
#include "statistics/Detection.h"
#include "statistics/Dispersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace {

class Results {
    Q_DECLARE_TR_FUNCTIONS(Results)
};

constexpr int FileVersion = 1;
const QString FileKind = QStringLiteral("geiger-lab session");

// The largest count a counter's 32 bits hold.
constexpr qint64 MaxCount = 2147483647;

QString localNumber(const QString &number)
{
    QString text = number;
    const QString point = QLocale().decimalPoint();
    if (point != QLatin1String("."))
        text.replace(u'.', point);
    return text;
}

QString numberText(double value, int decimals)
{
    return localNumber(roundedTo(value, decimals));
}

// ExperimentRun and its JSON, as the session file keeps it.
QJsonObject runJson(const ExperimentRun &run)
{
    QJsonObject o{{QStringLiteral("run"), run.run},
                  {QStringLiteral("label"), run.label},
                  {QStringLiteral("background"), run.background},
                  {QStringLiteral("minutes"), run.minutes},
                  {QStringLiteral("outcome"), run.outcome}};
    if (run.count)
        o.insert(QStringLiteral("count"), *run.count);
    if (!run.quantity.isEmpty())
        o.insert(QStringLiteral("quantity"), run.quantity);
    if (run.value)
        o.insert(QStringLiteral("value"), *run.value);
    QJsonArray polls;
    for (const RunPoll &p : run.polls)
        polls.append(QJsonArray{p.seconds, p.count});
    o.insert(QStringLiteral("polls"), polls);
    return o;
}

bool finiteIn(const QJsonValue &v, double low, double high)
{
    return v.isDouble() && std::isfinite(v.toDouble()) && v.toDouble() >= low && v.toDouble() <= high;
}

std::optional<ExperimentRun> runFromJson(const QJsonValue &value, QString &error)
{
    const QJsonObject o = value.toObject();
    ExperimentRun run;
    if (!value.isObject() || !finiteIn(o.value(QStringLiteral("run")), 0, 1e15)
        || !finiteIn(o.value(QStringLiteral("minutes")), 0, 1e6)) {
        error = Results::tr("a run without its number or counting time");
        return std::nullopt;
    }
    run.run = qint64(o.value(QStringLiteral("run")).toDouble());
    run.minutes = o.value(QStringLiteral("minutes")).toDouble();
    run.label = o.value(QStringLiteral("label")).toString();
    run.background = o.value(QStringLiteral("background")).toBool();
    run.outcome = o.value(QStringLiteral("outcome")).toString();
    run.quantity = o.value(QStringLiteral("quantity")).toString();
    if (o.contains(QStringLiteral("count"))) {
        if (!finiteIn(o.value(QStringLiteral("count")), 0, MaxCount)) {
            error = Results::tr("run %1: its count is no count of pulses").arg(run.run);
            return std::nullopt;
        }
        run.count = qint64(o.value(QStringLiteral("count")).toDouble());
    }
    if (o.contains(QStringLiteral("value"))) {
        if (!finiteIn(o.value(QStringLiteral("value")), -1e300, 1e300)) {
            error = Results::tr("run %1: its value is no number").arg(run.run);
            return std::nullopt;
        }
        run.value = o.value(QStringLiteral("value")).toDouble();
    }
    for (const QJsonValue &p : o.value(QStringLiteral("polls")).toArray()) {
        const QJsonArray pair = p.toArray();
        if (pair.size() != 2 || !finiteIn(pair.at(0), 0, 1e8) || !finiteIn(pair.at(1), 0, MaxCount)) {
            error = Results::tr("run %1: a poll that is no time and count").arg(run.run);
            return std::nullopt;
        }
        run.polls.push_back({pair.at(0).toDouble(), qint64(pair.at(1).toDouble())});
    }
    return run;
}

QJsonObject experimentJson(const LabExperiment &e)
{
    QJsonObject o{{QStringLiteral("kind"), experimentInfo(e.kind).id},
                  {QStringLiteral("minutes"), e.minutes},
                  {QStringLiteral("interval_seconds"), e.intervalSeconds},
                  {QStringLiteral("runs"), e.runs},
                  {QStringLiteral("background_minutes"), e.backgroundMinutes},
                  {QStringLiteral("label"), e.label},
                  {QStringLiteral("quantity"), e.quantity},
                  {QStringLiteral("unit"), e.unit},
                  {QStringLiteral("values"), e.values},
                  {QStringLiteral("runs_each"), e.runsEach},
                  {QStringLiteral("double_decay"), e.doubleDecay},
                  {QStringLiteral("free_exponent"), e.freeExponent},
                  {QStringLiteral("absorber"), e.absorber}};
    if (e.density)
        o.insert(QStringLiteral("density_g_per_cm3"), *e.density);
    if (e.logY)
        o.insert(QStringLiteral("log_y"), *e.logY);
    QJsonArray fixed;
    for (const ExperimentOptions::Fixed &f : e.fixed)
        fixed.append(QJsonObject{{QStringLiteral("name"), f.name}, {QStringLiteral("value"), f.value},
                                 {QStringLiteral("text"), f.text}});
    o.insert(QStringLiteral("fixed"), fixed);
    return o;
}

int wholeIn(const QJsonObject &o, const QString &key, int low, int high, int fallback)
{
    const QJsonValue v = o.value(key);
    return finiteIn(v, low, high) ? int(v.toDouble()) : fallback;
}

std::optional<LabExperiment> experimentFromJson(const QJsonObject &o, QString &error)
{
    const auto kind = experimentKind(o.value(QStringLiteral("kind")).toString());
    if (!kind) {
        error = Results::tr("an experiment this program does not know");
        return std::nullopt;
    }
    LabExperiment e;
    e.kind = *kind;
    e.minutes = wholeIn(o, QStringLiteral("minutes"), 1, 300, e.minutes);
    e.intervalSeconds = wholeIn(o, QStringLiteral("interval_seconds"), 1, 300, e.intervalSeconds);
    e.runs = wholeIn(o, QStringLiteral("runs"), 1, 1000, e.runs);
    e.backgroundMinutes = wholeIn(o, QStringLiteral("background_minutes"), 0, 300, 0);
    e.runsEach = wholeIn(o, QStringLiteral("runs_each"), 1, 100, 1);
    e.label = o.value(QStringLiteral("label")).toString();
    e.quantity = o.value(QStringLiteral("quantity")).toString();
    e.unit = o.value(QStringLiteral("unit")).toString();
    e.values = o.value(QStringLiteral("values")).toString();
    e.doubleDecay = o.value(QStringLiteral("double_decay")).toBool();
    e.freeExponent = o.value(QStringLiteral("free_exponent")).toBool();
    e.absorber = o.value(QStringLiteral("absorber")).toString();
    if (finiteIn(o.value(QStringLiteral("density_g_per_cm3")), 1e-6, 100))
        e.density = o.value(QStringLiteral("density_g_per_cm3")).toDouble();
    if (o.value(QStringLiteral("log_y")).isBool())
        e.logY = o.value(QStringLiteral("log_y")).toBool();
    for (const QJsonValue &v : o.value(QStringLiteral("fixed")).toArray()) {
        const QJsonObject f = v.toObject();
        if (!finiteIn(f.value(QStringLiteral("value")), -1e300, 1e300) || f.value(QStringLiteral("name")).toString().isEmpty())
            continue;
        e.fixed.append({f.value(QStringLiteral("name")).toString(), f.value(QStringLiteral("value")).toDouble(),
                        f.value(QStringLiteral("text")).toString()});
    }
    return e;
}

// The experiment recorded runs were counted for, from the model asked for
// or, without one, from what the runs are.
ExperimentKind kindOfRuns(const QString &model, const QList<ExperimentRun> &runs)
{
    if (model == QLatin1String("decay") || model == QLatin1String("double-decay"))
        return ExperimentKind::Decay;
    for (const ExperimentInfo &info : experimentCatalogue())
        if (info.id == model)
            return info.kind;
    const bool background = std::any_of(runs.begin(), runs.end(), [](const ExperimentRun &r) { return r.background; });
    return background ? ExperimentKind::BackgroundAndSample : ExperimentKind::CountingSeries;
}

} // namespace

QString figureName(const FitFigure &figure)
{
    static const std::pair<const char *, const char *> names[] = {
        {"A", QT_TRANSLATE_NOOP("Results", "initial rate A")},
        {"lambda", QT_TRANSLATE_NOOP("Results", "decay constant λ")},
        {"B", QT_TRANSLATE_NOOP("Results", "background B")},
        {"half_life_min", QT_TRANSLATE_NOOP("Results", "half-life")},
        {"A1", QT_TRANSLATE_NOOP("Results", "initial rate A₁")},
        {"lambda1", QT_TRANSLATE_NOOP("Results", "decay constant λ₁")},
        {"A2", QT_TRANSLATE_NOOP("Results", "initial rate A₂")},
        {"lambda2", QT_TRANSLATE_NOOP("Results", "decay constant λ₂")},
        {"half_life_2_min", QT_TRANSLATE_NOOP("Results", "second half-life")},
        {"R0", QT_TRANSLATE_NOOP("Results", "rate without absorber R₀")},
        {"mu", QT_TRANSLATE_NOOP("Results", "attenuation coefficient μ")},
        {"half_value_layer", QT_TRANSLATE_NOOP("Results", "half-value layer")},
        {"mass_attenuation_cm2_per_g", QT_TRANSLATE_NOOP("Results", "mass attenuation coefficient μ/ρ")},
        {"x0", QT_TRANSLATE_NOOP("Results", "offset of the distance x₀")},
        {"n", QT_TRANSLATE_NOOP("Results", "exponent n")},
        {"R", QT_TRANSLATE_NOOP("Results", "rate at the middle voltage")},
        {"slope", QT_TRANSLATE_NOOP("Results", "plateau slope")},
        {"dead_time_us", QT_TRANSLATE_NOOP("Results", "dead time τ")},
        {"mean", QT_TRANSLATE_NOOP("Results", "mean pulses in an interval")},
    };
    for (const auto &[key, name] : names)
        if (figure.key == QLatin1String(key))
            return QCoreApplication::translate("Results", name);
    return figure.name;
}

QString localFigure(double value, double sigma)
{
    return localNumber(plusMinus(value, sigma));
}

LabSession::LabSession(LabExperiment experiment) : experiment_(std::move(experiment)) {}

void LabSession::restart(const LabExperiment &experiment)
{
    experiment_ = experiment;
    runs_.clear();
    live_.reset();
    excluded_.clear();
    range_.reset();
    changed();
}

void LabSession::setFitChoices(const LabExperiment &experiment)
{
    const ExperimentKind kind = experiment_.kind;
    experiment_ = experiment;
    experiment_.kind = kind;
    changed();
}

void LabSession::connected(const QString &, const QByteArray &identification)
{
    identification_ = identification;
}

void LabSession::background(const Background &) {}

void LabSession::series(const SeriesReport &) {}

void LabSession::run(const RunReport &run)
{
    live_.reset();
    runs_.append(experimentRuns({run}));
    changed();
}

void LabSession::poll(const RunReport &current)
{
    live_ = experimentRuns({current}).first();
    live_->count.reset(); // no result yet: the intervals so far
    changed();
}

void LabSession::dropLive()
{
    if (!live_)
        return;
    live_.reset();
    changed();
}

void LabSession::changed()
{
    fitted_ = false;
    if (OnChanged)
        OnChanged();
}

void LabSession::setExcluded(int place, int interval, bool excluded)
{
    if (excluded == excluded_.contains({place, interval}))
        return;
    if (excluded)
        excluded_.insert({place, interval});
    else
        excluded_.remove({place, interval});
    changed();
}

void LabSession::setRange(const std::optional<std::pair<double, double>> &range)
{
    if (range == range_)
        return;
    range_ = range;
    changed();
}

std::optional<int> LabSession::shownPlace() const
{
    if (live_)
        return int(runs_.size());
    for (qsizetype i = runs_.size() - 1; i >= 0; --i)
        if (!runs_.at(i).background)
            return int(i);
    return std::nullopt;
}

std::optional<ExperimentBackground> LabSession::background() const
{
    ExperimentBackground b{0, 0, QStringLiteral("counted")};
    for (int place = 0; place < runs_.size(); ++place) {
        const ExperimentRun &r = runs_.at(place);
        if (r.background && r.count && r.minutes > 0 && !excluded_.contains({place, -1})) {
            b.count += *r.count;
            b.minutes += r.minutes;
        }
    }
    return b.minutes > 0 ? std::optional(b) : std::nullopt;
}

bool LabSession::leftOut(const LabPoint &point) const
{
    return point.excluded || point.outside;
}

QList<LabPoint> LabSession::intervalPoints() const
{
    QList<LabPoint> points;
    for (int place = 0; place < runs_.size(); ++place) {
        const ExperimentRun &r = runs_.at(place);
        if (!r.background || !r.count)
            continue;
        LabPoint p{place, -1, {double(*r.count), 0, r.minutes, 0, true}, r.run, true};
        p.excluded = excluded_.contains({place, -1});
        points.append(p);
    }
    const std::optional<int> shown = shownPlace();
    if (!shown)
        return points;
    const ExperimentRun &run = *shown < runs_.size() ? runs_.at(*shown) : *live_;
    // As the fits take them: a decay's last interval ends with the result.
    const auto intervals = intervalsOf(run, experiment_.kind == ExperimentKind::Decay);
    if (!intervals)
        return points;
    for (int i = 0; i < int(intervals->size()); ++i) {
        LabPoint p{*shown, i, intervals->at(i), run.run};
        p.live = *shown == runs_.size();
        p.x = (p.observation.begin + p.observation.end) / 2;
        p.excluded = excluded_.contains({*shown, i});
        p.outside = range_ && (p.x < range_->first || p.x > range_->second);
        points.append(p);
    }
    return points;
}

QList<LabPoint> LabSession::runPoints() const
{
    QList<LabPoint> points;
    int sample = 0;
    for (int place = 0; place < runs_.size(); ++place) {
        const ExperimentRun &r = runs_.at(place);
        if (!r.count || !(r.minutes > 0))
            continue;
        LabPoint p{place, -1, {double(*r.count), 0, r.minutes, r.value.value_or(0), r.background}, r.run, r.background};
        p.x = r.value ? *r.value : (r.background ? 0 : ++sample);
        p.excluded = excluded_.contains({place, -1});
        p.outside = !r.background && r.value && range_ && (p.x < range_->first || p.x > range_->second);
        points.append(p);
    }
    return points;
}

QList<LabPoint> LabSession::points() const
{
    return experiment_.inIntervals() ? intervalPoints() : runPoints();
}

void LabSession::refit() const
{
    fitted_ = true;
    fit_.reset();
    fitError_.clear();
    ExperimentOptions options = experiment_.options();
    if (options.fitModel.isEmpty())
        return;
    options.excluded = excluded_;
    options.range = range_;
    // While a run goes on the fit follows it at every poll: its p (a bootstrap
    // where counts are small) waits for the run's end.
    options.counting = live_.has_value();
    QList<ExperimentRun> runs = runs_;
    if (live_ && experiment_.inIntervals())
        runs.append(*live_);
    QString error;
    const auto reports = fitExperiment(options, runs, std::nullopt, error);
    if (!reports || reports->isEmpty()) {
        fitError_ = error;
        return;
    }
    // A decay's or a Poisson test's report for each run: the shown one's.
    FitReport report = reports->last();
    if (!report.error.isEmpty()) {
        fitError_ = report.error;
        return;
    }
    fit_ = report;
}

const std::optional<FitReport> &LabSession::fit() const
{
    if (!fitted_)
        refit();
    return fit_;
}

const QString &LabSession::fitError() const
{
    if (!fitted_)
        refit();
    return fitError_;
}

QStringList LabSession::figureLines(const FitReport &report) const
{
    QStringList lines;
    QList<FitFigure> figures = report.parameters;
    figures << report.derived;
    for (const FitFigure &f : std::as_const(figures)) {
        QString line = figureName(f) + QStringLiteral(": ");
        if (!f.fixed && !report.meaningful) {
            lines << line + Results::tr("not determined");
            continue;
        }
        // As the command's table shows it ("2.552 ± 0.034 min", "2.55 (+0.06 −0.05) min").
        QString shown = figureText(f);
        if (f.fixed)
            shown.replace(QStringLiteral(" (fixed)"), u' ' + Results::tr("(fixed)"));
        line += localNumber(shown);
        if (!f.fixed && f.interval.found()) {
            const int decimals = std::max(0, decimalsFor(f.sigma));
            const QString high = std::isfinite(f.interval.high) ? numberText(f.interval.high, decimals)
                                                                : QStringLiteral("∞");
            line += Results::tr(", 68 %: %1 … %2").arg(numberText(f.interval.low, decimals), high);
        }
        lines << line;
    }
    return lines;
}

QStringList LabSession::seriesLines() const
{
    std::vector<TimedCount> counts;
    for (int place = 0; place < runs_.size(); ++place) {
        const ExperimentRun &r = runs_.at(place);
        if (!r.background && r.count && r.minutes > 0 && !excluded_.contains({place, -1}))
            counts.push_back({*r.count, r.minutes});
    }
    const auto d = dispersion(counts);
    if (!d)
        return {Results::tr("The χ² test needs two runs at least.")};
    QStringList lines{Results::tr("mean rate: %1 ipm over %2 runs").arg(localFigure(d->meanRate, d->standardError)).arg(d->runs)};
    if (d->chiSquare)
        lines << Results::tr("χ² = %1 for %2 degrees of freedom, 95 %: %3 … %4")
                     .arg(numberText(*d->chiSquare, 1))
                     .arg(d->degreesOfFreedom)
                     .arg(numberText(d->lower, 1), numberText(d->upper, 1));
    if (d->pValue)
        lines << Results::tr("exact test given the total: p = %1").arg(localNumber(QString::number(*d->pValue, 'g', 3)));
    lines << (d->passes ? Results::tr("The runs scatter as Poisson's law expects.")
                        : Results::tr("The runs scatter more (or less) than Poisson's law expects."));
    return lines;
}

QStringList LabSession::detectionLines() const
{
    const std::optional<ExperimentBackground> bg = background();
    if (!bg)
        return {Results::tr("The decision needs the background first.")};
    const qint64 count = bg->count;
    const double minutes = bg->minutes;
    QStringList lines{Results::tr("background: %1 ipm").arg(localFigure(count / minutes, std::sqrt(double(count)) / minutes))};
    for (int place = 0; place < runs_.size(); ++place) {
        const ExperimentRun &r = runs_.at(place);
        if (r.background || !r.count || !(r.minutes > 0) || excluded_.contains({place, -1}))
            continue;
        const std::optional<Detection> found = detectAboveBackground(*r.count, r.minutes, count, minutes);
        if (!found)
            continue;
        const Detection &d = *found;
        lines << Results::tr("run %1: net %2 ipm, L_C %3 ipm, L_D %4 ipm, p = %5: %6")
                     .arg(r.run > 0 ? QString::number(r.run) : QString::number(place + 1))
                     .arg(localFigure(d.netRate, d.netSigma), numberText(d.criticalRate, 1),
                          numberText(d.detectionRate, 1), localNumber(QString::number(d.pValue, 'g', 3)),
                          d.detected ? Results::tr("detected") : Results::tr("not detected"));
    }
    return lines;
}

QStringList LabSession::resultLines() const
{
    if (experiment_.kind == ExperimentKind::CountingSeries)
        return seriesLines();
    if (experiment_.kind == ExperimentKind::BackgroundAndSample)
        return detectionLines();
    if (runs_.isEmpty() && !live_)
        return {Results::tr("No points yet: start the experiment, or open a session or recorded runs.")};
    const std::optional<FitReport> &report = fit();
    if (!report)
        return {fitError().isEmpty() ? Results::tr("No fit yet.") : Results::tr("No fit yet: %1").arg(fitError())};
    QStringList lines = figureLines(*report);
    for (const QString &w : report->warnings)
        lines << Results::tr("Warning: %1").arg(w);
    if (report->chi2) {
        QString p;
        if (!std::isfinite(report->pValue))
            p = Results::tr("p follows at the run's end");
        else if (report->pMethod == QLatin1String("chi2"))
            p = Results::tr("p = %1 (χ² distribution)").arg(localNumber(QString::number(report->pValue, 'g', 3)));
        else
            p = Results::tr("p = %1 (parametric bootstrap, %2 sets)")
                    .arg(localNumber(QString::number(report->pValue, 'g', 3)))
                    .arg(report->pSets);
        lines << Results::tr("χ²_λ/ndf = %1/%2, %3").arg(numberText(*report->chi2, 1)).arg(report->ndf).arg(p);
    }
    lines << (report->method == QLatin1String("two-source-exact")
                  ? Results::tr("Method: exact solution of the two-source method (Knoll, ch. 4)")
                  : Results::tr("Method: Poisson maximum likelihood (Baker & Cousins 1984), profile-likelihood "
                                "intervals"));
    return lines;
}

QJsonObject LabSession::toJson() const
{
    QJsonArray runs;
    for (const ExperimentRun &r : runs_)
        runs.append(runJson(r));
    QJsonArray excluded;
    for (const QPair<int, int> &e : excluded_)
        excluded.append(QJsonArray{e.first, e.second});
    QJsonObject o{{QStringLiteral("format"), FileKind},
                  {QStringLiteral("version"), FileVersion},
                  {QStringLiteral("experiment"), experimentJson(experiment_)},
                  {QStringLiteral("record"), recordPath_},
                  {QStringLiteral("counter"), QString::fromLatin1(identification_)},
                  {QStringLiteral("runs"), runs},
                  {QStringLiteral("excluded"), excluded}};
    if (range_)
        o.insert(QStringLiteral("range"), QJsonArray{range_->first, range_->second});
    return o;
}

std::optional<LabSession> LabSession::fromJson(const QJsonObject &json, QString &error)
{
    if (json.value(QStringLiteral("format")).toString() != FileKind) {
        error = Results::tr("no session of geiger-lab");
        return std::nullopt;
    }
    if (json.value(QStringLiteral("version")).toInt() > FileVersion) {
        error = Results::tr("a session of a newer geiger-lab");
        return std::nullopt;
    }
    const auto experiment = experimentFromJson(json.value(QStringLiteral("experiment")).toObject(), error);
    if (!experiment)
        return std::nullopt;
    LabSession session(*experiment);
    for (const QJsonValue &v : json.value(QStringLiteral("runs")).toArray()) {
        const auto run = runFromJson(v, error);
        if (!run)
            return std::nullopt;
        session.runs_.append(*run);
    }
    for (const QJsonValue &v : json.value(QStringLiteral("excluded")).toArray()) {
        const QJsonArray pair = v.toArray();
        if (pair.size() == 2 && finiteIn(pair.at(0), 0, 1e9) && finiteIn(pair.at(1), -1, 1e9))
            session.excluded_.insert({int(pair.at(0).toDouble()), int(pair.at(1).toDouble())});
    }
    const QJsonArray range = json.value(QStringLiteral("range")).toArray();
    if (range.size() == 2 && finiteIn(range.at(0), -1e300, 1e300) && finiteIn(range.at(1), -1e300, 1e300))
        session.range_ = std::pair(range.at(0).toDouble(), range.at(1).toDouble());
    session.recordPath_ = json.value(QStringLiteral("record")).toString();
    session.identification_ = json.value(QStringLiteral("counter")).toString().toLatin1();
    return session;
}

bool LabSession::save(const QString &path, QString &error) const
{
    // The record and the settings stay as they are: a session never goes over them.
    const QString target = QFileInfo(path).absoluteFilePath();
    QStringList kept;
    if (!recordPath_.isEmpty())
        kept << recordPath_ << pollsPathFor(recordPath_)
             << QFileInfo(recordPath_).absoluteDir().filePath(QStringLiteral("brenk.ini"));
    kept << QDir::current().filePath(QStringLiteral("brenk.ini"));
    for (const QString &k : std::as_const(kept)) {
        const QFileInfo keep(k);
        if (QFileInfo(target).canonicalFilePath() == keep.canonicalFilePath() && keep.exists()) {
            error = Results::tr("%1 is a file of the record or the settings; the session goes into a file of its own")
                        .arg(path);
            return false;
        }
    }
    if (QFileInfo(target).exists() && !QFileInfo(target).isFile()) {
        error = Results::tr("%1 is no regular file").arg(path);
        return false;
    }
    QSaveFile file(path);
    const QByteArray bytes = QJsonDocument(toJson()).toJson(QJsonDocument::Indented);
    // Written beside and renamed into place only when all of it is on the disk.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        error = Results::tr("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

std::optional<LabSession> LabSession::open(const QString &path, QString &error)
{
    QFile file(path);
    if (!openRegularFile(file, error))
        return std::nullopt;
    if (file.size() > MaxFileBytes) {
        error = Results::tr("%1 is too large for a session").arg(path);
        return std::nullopt;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(file.read(MaxFileBytes), &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        error = Results::tr("%1 is no session: %2").arg(path, parse.errorString());
        return std::nullopt;
    }
    auto session = fromJson(document.object(), error);
    if (!session)
        error = Results::tr("%1: %2").arg(path, error);
    return session;
}

std::optional<LabSession> LabSession::fromRecord(const QString &runsPath, const QList<qint64> &runs,
                                                 const QString &model, QString &error)
{
    const auto recorded = readRecordedRuns(runsPath, runs, error);
    if (!recorded)
        return std::nullopt;
    LabExperiment e;
    e.kind = kindOfRuns(model, *recorded);
    e.doubleDecay = model == QLatin1String("double-decay");
    for (const ExperimentRun &r : *recorded) {
        if (r.background) {
            e.backgroundMinutes = std::max(1, int(std::lround(r.minutes)));
            continue;
        }
        e.minutes = std::clamp(int(std::lround(r.minutes)), 1, 300);
        if (!r.quantity.isEmpty()) {
            e.quantity = r.quantity.section(u'/', 0, 0);
            e.unit = r.quantity.section(u'/', 1);
        }
        if (!r.label.isEmpty())
            e.label = r.label;
        if (r.polls.size() > 1)
            e.intervalSeconds = std::clamp(int(std::lround(r.polls[1].seconds - r.polls[0].seconds)), 1, 300);
    }
    QStringList values;
    for (const ExperimentRun &r : *recorded)
        if (!r.background && r.value && !values.contains(QString::number(*r.value)))
            values << QString::number(*r.value);
    e.values = values.join(QStringLiteral("; "));
    LabSession session(e);
    session.runs_ = *recorded;
    session.recordPath_ = QFileInfo(runsPath).absoluteFilePath();
    return session;
}
