/*
 * Turns an experiment's form into what the session and the fit run on. The catalogue is built anew
 * at each call, from the two entries written here and the forms of the experiment table, and the
 * lookups by kind, id or model walk it. A LabExperiment goes from its fields through options() to
 * plan(), which gives a plan or a translated reason why not. An entry's place in the list is its
 * kind, so the enum and the list must keep the same order.
 */
#include "lab/Experiments.h"

#include "counter/CounterProtocol.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

class Experiments {
    Q_DECLARE_TR_FUNCTIONS(Experiments)
};

// The table's words for the lab's forms, in the same context.
QString words(const char *text)
{
    // The context must be spelled as the class above, since tr() looks there too; under another
    // name the lookup finds nothing and the table's text stays untranslated.
    return QCoreApplication::translate("Experiments", text);
}

} // namespace

QList<ExperimentInfo> experimentCatalogue()
{
    using K = ExperimentKind;
    QList<ExperimentInfo> list{
        {K::CountingSeries, QStringLiteral("counting-series"), Experiments::tr("Counting series"),
         Experiments::tr("Count the same sample several times. The χ² test says whether the runs scatter as "
                         "Poisson's law expects."),
         MinutesField | RunsField | LabelField},
        {K::BackgroundAndSample, QStringLiteral("background-and-sample"), Experiments::tr("Background and sample"),
         Experiments::tr("First the background without the sample, then the sample. The exact test says whether "
                         "the sample counts more than the background."),
         MinutesField | RunsField | BackgroundField | LabelField},
    };
    QList<const ExperimentModel *> forms;
    for (const ExperimentModel &model : experimentTable())
        if (model.form.name)
            forms << &model;
    std::stable_sort(forms.begin(), forms.end(),
                     [](const ExperimentModel *a, const ExperimentModel *b) { return a->form.place < b->form.place; });
    // The kind is the list's size before the append: the first form gets 2, which is Decay, the
    // next 3, Absorption. A form placed among these shifts the later ones away from their named
    // kinds.
    for (const ExperimentModel *model : std::as_const(forms))
        list.append({ExperimentKind(list.size()), model->name, words(model->form.name), words(model->form.hint),
                     model->form.fields, model});
    return list;
}

ExperimentInfo experimentInfo(ExperimentKind kind)
{
    for (const ExperimentInfo &info : experimentCatalogue())
        if (info.kind == kind)
            return info;
    // A kind beyond the list reads as the counting series, an entry with a null model.
    return experimentCatalogue().first();
}

std::optional<ExperimentKind> experimentKind(const QString &id)
{
    for (const ExperimentInfo &info : experimentCatalogue())
        if (info.id == id)
            return info.kind;
    return std::nullopt;
}

std::optional<ExperimentKind> experimentKindFitting(const QString &model)
{
    const ExperimentModel *fitted = experimentModel(model);
    // The lab's own two entries hold a null model, so without this return an unknown name would
    // match the first of them and pass for a counting series.
    if (!fitted)
        return std::nullopt;
    for (const ExperimentInfo &info : experimentCatalogue())
        if (info.model == fitted || (fitted->form.chosenBy && (info.fields & fitted->form.chosenBy)))
            return info.kind;
    return std::nullopt;
}

unsigned choosingBox(const QString &model)
{
    const ExperimentModel *fitted = experimentModel(model);
    return fitted ? fitted->form.chosenBy : 0;
}

std::pair<QString, QString> defaultQuantity(ExperimentKind kind)
{
    const ExperimentModel *model = experimentInfo(kind).model;
    if (!model || !model->quantity)
        return {};
    return {words(model->quantity), model->unit};
}

std::optional<double> typedNumber(const QString &text)
{
    QString number = text.trimmed();
    // "2,70" becomes 2.70. With both signs, "1,234.5" turns into "1.234.5" and is refused, while
    // "1,234" is read as 1.234.
    number.replace(u',', u'.');
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

std::optional<std::pair<QList<double>, QStringList>> parseValues(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    // A comma does not part values here, so it can be decimal: "1; 2,5" gives 1 and 2.5. A lone
    // token with a single comma, "2,5", stays one number as well.
    QStringList tokens = text.split(separators, Qt::SkipEmptyParts);
    // "0,1,2,4": commas alone between the values.
    if (tokens.size() == 1 && tokens.first().count(u',') > 1)
        tokens = tokens.first().split(u',', Qt::SkipEmptyParts);
    QList<double> values;
    QStringList texts;
    for (QString token : std::as_const(tokens)) {
        // "0, 1, 2.5" arrives as "0,", "1," and "2.5". A token of commas alone ends up empty and
        // is passed over.
        while (token.endsWith(u','))
            token.chop(1);
        if (token.isEmpty())
            continue;
        const auto value = typedNumber(token);
        if (!value)
            return std::nullopt;
        // Both lists grow together, so a value and its text share an index.
        values.append(*value);
        texts.append(token);
    }
    if (values.isEmpty())
        return std::nullopt;
    return std::pair(values, texts);
}

QString LabExperiment::model() const
{
    const ExperimentInfo info = experimentInfo(kind);
    if (!info.model)
        return {};
    // A model its form chooses by a ticked box (the double decay).
    for (const ExperimentModel &other : experimentTable())
        if (other.form.chosenBy && (info.fields & other.form.chosenBy) && ticked(other.form.chosenBy))
            return other.name;
    return info.model->name;
}

bool LabExperiment::ticked(unsigned box) const
{
    return box == DoubleDecayField && doubleDecay;
}

bool LabExperiment::inIntervals() const
{
    const ExperimentModel *model = experimentInfo(kind).model;
    return model && model->runByRun();
}

ExperimentOptions LabExperiment::options() const
{
    ExperimentOptions o;
    o.fitModel = model();
    o.intervalSeconds = inIntervals() ? intervalSeconds : counter::PollIntervalMs / 1000;
    const unsigned fields = experimentInfo(kind).fields;
    // The form's field mask decides what is passed on: text left in a field that this kind does
    // not have stays out of the fit.
    if (fields & ValuesField) {
        o.varyName = quantity.trimmed();
        o.varyUnit = unit.trimmed();
        // Values that cannot be read leave the list empty, and plan() turns that into its error.
        if (const auto parsed = parseValues(values)) {
            o.varyValues = parsed->first;
            o.varyTexts = parsed->second;
        }
        o.runsEach = std::max(1, runsEach);
    }
    o.freeExponent = (fields & FreeExponentField) && freeExponent;
    if (fields & AbsorberField) {
        o.absorber = absorber.trimmed();
        o.densityGramsPerCm3 = density;
    }
    o.fixed = fixed;
    o.logY = logY;
    // A joint fit goes with the model named "decay" alone; with another one the wish is dropped.
    o.joint = joint && o.fitModel == QLatin1String("decay");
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
    const ExperimentModel *model = experimentInfo(kind).model;
    if (!model) {
        // The lab's own: a counting series, or a background and the sample.
        if (kind == ExperimentKind::CountingSeries) {
            // The scatter of a single run has no degree of freedom, so a series counts two at
            // least.
            p.runs = std::max(2, runs);
        } else {
            p.runs = std::max(1, runs);
            if (backgroundMinutes <= 0) {
                error = Experiments::tr("Give the background's counting time.");
                return std::nullopt;
            }
        }
    } else {
        switch (model->shape) {
        case RunShape::Intervals:
        case RunShape::Distribution:
            p.runs = 1;
            break;
        case RunShape::Quantity:
            if (p.experiment.varyName.isEmpty() || p.experiment.varyValues.isEmpty()) {
                error = Experiments::tr("Give the quantity and its values, such as 0; 1; 2; 4.");
                return std::nullopt;
            }
            // Four values with three runs each make 12 runs. options() has raised runsEach to at
            // least 1, so the product is not zero once there are values.
            p.runs = int(p.experiment.varyValues.size()) * p.experiment.runsEach;
            break;
        case RunShape::TwoSources:
            p.runs = 3;
            // These replace the label typed for the sample; their order is the order of the three
            // runs.
            p.labels = {Experiments::tr("source 1"), Experiments::tr("both sources"), Experiments::tr("source 2")};
            if (backgroundMinutes <= 0) {
                error = Experiments::tr("The dead time needs a background: give its counting time.");
                return std::nullopt;
            }
            break;
        }
    }
    if (minutes < 1 || minutes > 300) {
        error = Experiments::tr("A run counts 1 to 300 minutes.");
        return std::nullopt;
    }
    return p;
}
