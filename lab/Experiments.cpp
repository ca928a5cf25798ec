#include "lab/Experiments.h"

#include "counter/CounterProtocol.h"

#include <QRegularExpression>

#include <cmath>

namespace {

class Experiments {
    Q_DECLARE_TR_FUNCTIONS(Experiments)
};

} // namespace

QList<ExperimentInfo> experimentCatalogue()
{
    using K = ExperimentKind;
    return {
        {K::CountingSeries, QStringLiteral("counting-series"), Experiments::tr("Counting series"),
         Experiments::tr("Count the same sample several times. The χ² test says whether the runs scatter as "
                         "Poisson's law expects."),
         MinutesField | RunsField | LabelField},
        {K::BackgroundAndSample, QStringLiteral("background-and-sample"), Experiments::tr("Background and sample"),
         Experiments::tr("First the background without the sample, then the sample. The exact test says whether "
                         "the sample counts more than the background."),
         MinutesField | RunsField | BackgroundField | LabelField},
        {K::Decay, QStringLiteral("decay"), Experiments::tr("Decay (half-life)"),
         Experiments::tr("One run, read in intervals, of a short-lived source (Ba-137m, activated silver). The fit "
                         "gives the half-life."),
         MinutesField | IntervalField | BackgroundField | LabelField | DoubleDecayField},
        {K::Absorption, QStringLiteral("absorption"), Experiments::tr("Absorption"),
         Experiments::tr("A run behind each absorber thickness. The fit gives the attenuation coefficient and the "
                         "half-value layer."),
         MinutesField | BackgroundField | LabelField | ValuesField | AbsorberField},
        {K::InverseSquare, QStringLiteral("inverse-square"), Experiments::tr("Inverse square law"),
         Experiments::tr("A run at each distance of the source from the tube. The fit checks the fall with the "
                         "square of the distance."),
         MinutesField | BackgroundField | LabelField | ValuesField | FreeExponentField},
        {K::DeadTime, QStringLiteral("dead-time"), Experiments::tr("Dead time (two sources)"),
         Experiments::tr("Source 1 alone, both sources together, source 2 alone, and a background. Together they "
                         "count less than both alone: that gives the dead time."),
         MinutesField | BackgroundField},
        {K::Poisson, QStringLiteral("poisson"), Experiments::tr("Poisson distribution"),
         Experiments::tr("One run read in short intervals. The histogram of the counts is compared with Poisson's "
                         "distribution."),
         MinutesField | IntervalField | LabelField},
        {K::Plateau, QStringLiteral("plateau"), Experiments::tr("Tube plateau"),
         Experiments::tr("A run at each tube voltage. Limit the fit to the flat part: its slope in per cent per "
                         "100 V says how good the tube is."),
         MinutesField | LabelField | ValuesField},
    };
}

ExperimentInfo experimentInfo(ExperimentKind kind)
{
    for (const ExperimentInfo &info : experimentCatalogue())
        if (info.kind == kind)
            return info;
    return experimentCatalogue().first();
}

std::optional<ExperimentKind> experimentKind(const QString &id)
{
    for (const ExperimentInfo &info : experimentCatalogue())
        if (info.id == id)
            return info.kind;
    return std::nullopt;
}

std::pair<QString, QString> defaultQuantity(ExperimentKind kind)
{
    switch (kind) {
    case ExperimentKind::Absorption:
        return {Experiments::tr("thickness"), QStringLiteral("mm")};
    case ExperimentKind::InverseSquare:
        return {Experiments::tr("distance"), QStringLiteral("cm")};
    case ExperimentKind::Plateau:
        return {Experiments::tr("voltage"), QStringLiteral("V")};
    default:
        return {};
    }
}

std::optional<double> typedNumber(const QString &text)
{
    QString number = text.trimmed();
    number.replace(u',', u'.');
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

std::optional<std::pair<QList<double>, QStringList>> parseValues(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    QStringList tokens = text.split(separators, Qt::SkipEmptyParts);
    // "0,1,2,4": commas alone between the values.
    if (tokens.size() == 1 && tokens.first().count(u',') > 1)
        tokens = tokens.first().split(u',', Qt::SkipEmptyParts);
    QList<double> values;
    QStringList texts;
    for (QString token : std::as_const(tokens)) {
        while (token.endsWith(u','))
            token.chop(1);
        if (token.isEmpty())
            continue;
        const auto value = typedNumber(token);
        if (!value)
            return std::nullopt;
        values.append(*value);
        texts.append(token);
    }
    if (values.isEmpty())
        return std::nullopt;
    return std::pair(values, texts);
}

QString LabExperiment::model() const
{
    switch (kind) {
    case ExperimentKind::CountingSeries:
    case ExperimentKind::BackgroundAndSample:
        return {};
    case ExperimentKind::Decay:
        return doubleDecay ? QStringLiteral("double-decay") : QStringLiteral("decay");
    case ExperimentKind::Absorption:
        return QStringLiteral("absorption");
    case ExperimentKind::InverseSquare:
        return QStringLiteral("inverse-square");
    case ExperimentKind::DeadTime:
        return QStringLiteral("dead-time");
    case ExperimentKind::Poisson:
        return QStringLiteral("poisson");
    case ExperimentKind::Plateau:
        return QStringLiteral("plateau");
    }
    return {};
}

bool LabExperiment::inIntervals() const
{
    return kind == ExperimentKind::Decay || kind == ExperimentKind::Poisson;
}

ExperimentOptions LabExperiment::options() const
{
    ExperimentOptions o;
    o.fitModel = model();
    o.intervalSeconds = inIntervals() ? intervalSeconds : counter::PollIntervalMs / 1000;
    if (experimentInfo(kind).fields & ValuesField) {
        o.varyName = quantity.trimmed();
        o.varyUnit = unit.trimmed();
        if (const auto parsed = parseValues(values)) {
            o.varyValues = parsed->first;
            o.varyTexts = parsed->second;
        }
        o.runsEach = std::max(1, runsEach);
    }
    o.freeExponent = kind == ExperimentKind::InverseSquare && freeExponent;
    if (kind == ExperimentKind::Absorption) {
        o.absorber = absorber.trimmed();
        o.densityGramsPerCm3 = density;
    }
    o.fixed = fixed;
    o.logY = logY;
    return o;
}

std::optional<SessionPlan> LabExperiment::plan(const QString &port, const QString &recordDirectory,
                                               QString &error) const
{
    SessionPlan p;
    p.port = port;
    p.recordDirectory = recordDirectory;
    p.minutes = minutes;
    p.experiment = options();
    // The window keeps probing until the counter answers, as the console does.
    p.handshakeTimeoutSeconds = 24 * 3600;
    const QString sample = label.trimmed();
    if (!sample.isEmpty())
        p.labels = {sample};
    if (backgroundMinutes > 0)
        p.backgroundMinutes = backgroundMinutes;
    switch (kind) {
    case ExperimentKind::CountingSeries:
        p.runs = std::max(2, runs);
        break;
    case ExperimentKind::BackgroundAndSample:
        p.runs = std::max(1, runs);
        if (backgroundMinutes <= 0) {
            error = Experiments::tr("Give the background's counting time.");
            return std::nullopt;
        }
        break;
    case ExperimentKind::Decay:
    case ExperimentKind::Poisson:
        p.runs = 1;
        break;
    case ExperimentKind::Absorption:
    case ExperimentKind::InverseSquare:
    case ExperimentKind::Plateau:
        if (p.experiment.varyName.isEmpty() || p.experiment.varyValues.isEmpty()) {
            error = Experiments::tr("Give the quantity and its values, such as 0; 1; 2; 4.");
            return std::nullopt;
        }
        p.runs = int(p.experiment.varyValues.size()) * p.experiment.runsEach;
        break;
    case ExperimentKind::DeadTime:
        p.runs = 3;
        p.labels = {Experiments::tr("source 1"), Experiments::tr("both sources"), Experiments::tr("source 2")};
        if (backgroundMinutes <= 0) {
            error = Experiments::tr("The dead time needs a background: give its counting time.");
            return std::nullopt;
        }
        break;
    }
    if (minutes < 1 || minutes > 300) {
        error = Experiments::tr("A run counts 1 to 300 minutes.");
        return std::nullopt;
    }
    return p;
}
