/*
 * Describes each kind of fit as one entry of a table: its name, help, parameters, figure labels,
 * form and report title. The entries fitted by likelihood also carry two functions, one that sets
 * up the fit problem from the prepared data and one that turns the fitted result into the report's
 * figures; the second reads the result from the report, so it can run only after the fit. The
 * dead-time and Poisson entries have neither. The table is built at its first use, and the lookups
 * and name lists at the end all read that one table.
 */
#include "experiment/ExperimentTable.h"

#include "experiment/Experiment.h"
#include "fit/Models.h"

#include <QCoreApplication>

namespace {

// ---- What the entries' figures are made of ----

FitFigure figure(const fit::Result &r, const char *name, const QString &unit)
{
    // name has to be a parameter of the fitted problem: its index goes straight into the value, σ,
    // interval and fixed lists, which share one numbering.
    const int j = r.index(name);
    const QString key = QString::fromLatin1(name);
    // The JSON keys follow from the parameter's name: "lambda" gives "lambda", "lambda_sigma" and,
    // below, "lambda_interval".
    FitFigure f{key, key, key + QStringLiteral("_sigma"), unit, r.value[j], r.sigma[j]};
    f.interval = r.interval[j];
    f.intervalKey = key + QStringLiteral("_interval");
    f.fixed = r.fixed[j];
    return f;
}

// ln 2/k of a fitted rate constant: a half-life, a half-value layer, with the
// interval mapped through the same function.
FitFigure halvingFigure(const fit::Result &r, const char *parameter, const QString &name, const QString &key,
                        const QString &sigmaKey, const QString &intervalKey, const QString &unit)
{
    // A rate constant of 0.2716 /min gives 0.6931/0.2716 = 2.552 min.
    const int j = r.index(parameter);
    const auto h = fit::halving(r.value[j], r.sigma[j]);
    FitFigure f{name, key, sigmaKey, unit, h.value, h.sigma};
    // ln 2/k falls as k grows, so the lower end of a half-life belongs to the upper end of k. The
    // interval therefore goes through halving as a whole and not end by end.
    f.interval = fit::halving(r.interval[j]);
    f.intervalKey = intervalKey;
    f.fixed = r.fixed[j];
    // A held rate constant holds its half-life too, but nobody typed that value, so its text is
    // made here: lambda held at 0.27 shows a half-life of 2.56721.
    if (f.fixed)
        f.fixedText = QString::number(h.value, 'g', 6);
    return f;
}

// A figure scaled by a positive factor, with its σ and interval.
FitFigure scaled(FitFigure f, double factor)
{
    // Needs a positive factor: a negative one would make σ negative and put the interval's low end
    // above its high end.
    f.value *= factor;
    f.sigma *= factor;
    f.interval.low *= factor;
    f.interval.high *= factor;
    // A text made for the old unit would be wrong after scaling, so a held figure gets a new one
    // from the scaled value.
    if (f.fixed)
        f.fixedText = QString::number(f.value, 'g', 6);
    return f;
}

const QString Ipm = QStringLiteral("ipm");
const QString PerMinute = QStringLiteral("/min");
const QString Minutes = QStringLiteral("min");

// ---- decay, double-decay ----

std::optional<fit::Problem> decayProblem(const ModelFit &f, QString &)
{
    // No option is checked for this model, so the reason argument is left untouched.
    return fit::decayProblem(f.data, f.background);
}

void decayFigures(FitReport &done, const ModelFit &)
{
    // The result must be set by now, as it is read without a test; this holds for the other figure
    // functions below as well.
    const fit::Result &r = *done.result;
    done.parameters = {figure(r, "A", Ipm), figure(r, "lambda", PerMinute), figure(r, "B", Ipm)};
    // The half-life's keys are spelt out because the unit stands last in them:
    // "half_life_sigma_min", where the rule in figure() would give "half_life_min_sigma".
    done.derived = {halvingFigure(r, "lambda", QStringLiteral("half-life"), QStringLiteral("half_life_min"),
                                  QStringLiteral("half_life_sigma_min"), QStringLiteral("half_life_interval_min"),
                                  Minutes)};
}

std::optional<fit::Problem> doubleDecayProblem(const ModelFit &f, QString &)
{
    return fit::doubleDecayProblem(f.data, f.background);
}

void doubleDecayFigures(FitReport &done, const ModelFit &)
{
    const fit::Result &r = *done.result;
    done.parameters = {figure(r, "A1", Ipm), figure(r, "lambda1", PerMinute), figure(r, "A2", Ipm),
                       figure(r, "lambda2", PerMinute), figure(r, "B", Ipm)};
    // The first half-life keeps the key it has in the single decay, "half_life_min", so both
    // models can name the same classFigure; only the second gets keys of its own.
    done.derived = {halvingFigure(r, "lambda1", QStringLiteral("half-life 1"), QStringLiteral("half_life_min"),
                                  QStringLiteral("half_life_sigma_min"), QStringLiteral("half_life_interval_min"),
                                  Minutes),
                    halvingFigure(r, "lambda2", QStringLiteral("half-life 2"), QStringLiteral("half_life_2_min"),
                                  QStringLiteral("half_life_2_sigma_min"), QStringLiteral("half_life_2_interval_min"),
                                  Minutes)};
}

// ---- absorption ----

// The varied quantity's unit as a length in cm (mm, cm, m), or as a mass
// thickness in g/cm² (g/cm², mg/cm²).
struct ThicknessUnit {
    double centimetres = 0; // one unit in cm; 0 when no length
    double gramsPerCm2 = 0; // one unit in g/cm²; 0 when no mass thickness
};

// At most one of the two factors is set. An empty or unknown unit leaves both at 0, which is why
// the callers test for > 0 before they divide. Upper and lower case count: "MM" is unknown.
ThicknessUnit thicknessUnit(const QString &unit)
{
    // Works on a copy, so the unit shown to the user keeps its "²" while "g/cm²" and "g/cm2" match
    // the same line below.
    const QString u = QString(unit).replace(u'²', u'2').trimmed();
    if (u == QLatin1String("mm"))
        return {0.1, 0};
    if (u == QLatin1String("cm"))
        return {1, 0};
    if (u == QLatin1String("m"))
        return {100, 0};
    if (u == QLatin1String("g/cm2"))
        return {0, 1};
    if (u == QLatin1String("mg/cm2"))
        return {0, 1e-3};
    return {};
}

// Checks the density before anything is fitted, so that massAttenuation can later divide by it
// without checks of its own. A refusal gives no problem and puts the reason in why.
std::optional<fit::Problem> absorptionProblem(const ModelFit &f, QString &why)
{
    const ThicknessUnit thickness = thicknessUnit(f.unit);
    // A density no matter has (1e-320 g/cm³) would give μ/ρ as infinity.
    if (const auto rho = f.options.densityGramsPerCm3; rho && !(*rho >= 1e-6 && *rho <= 100)) {
        // NaN ends up here too: it fails both comparisons, and the test asks for "not inside the
        // range" rather than "outside it".
        why = QStringLiteral("a density of %1 g/cm³ lies outside 1e-6 to 100 g/cm³").arg(QString::number(*rho, 'g', 6));
        return std::nullopt;
    }
    // A density needs a length to multiply: 2 mm at 11.35 g/cm³ are 0.2 × 11.35 = 2.27 g/cm². For
    // a unit in mg/cm² the density is already contained and would count twice, and for any other
    // unit the product has no meaning.
    if (f.options.densityGramsPerCm3 && !(thickness.centimetres > 0)) {
        why = QStringLiteral("--density turns a thickness in mm, cm or m into a mass thickness; the runs vary \"%1\"%2")
                  .arg(f.quantity,
                       thickness.gramsPerCm2 > 0 ? QStringLiteral(", already a mass thickness") : QString());
        return std::nullopt;
    }
    return fit::absorptionProblem(f.data, f.background);
}

// μ per mass thickness, μ/ρ in cm²/g: from a thickness in mm, cm or m
// with --density (μ per cm = μ per unit / (cm per unit), then / ρ), or
// from a mass thickness directly (per g/cm², or per mg/cm² × 1000).
void massAttenuation(FitReport &report, const ExperimentOptions &options, const ThicknessUnit &thickness)
{
    // The absorber and the density are noted whenever given, even where no μ/ρ follows, as for a
    // named absorber in mm without a density.
    if (!options.absorber.isEmpty() || options.densityGramsPerCm3) {
        QString note = QStringLiteral("absorber %1").arg(options.absorber.isEmpty() ? QStringLiteral("not named")
                                                                                     : options.absorber);
        if (options.densityGramsPerCm3)
            note += QStringLiteral(", %1 g/cm³: mass thickness = thickness in cm × density")
                        .arg(QString::number(*options.densityGramsPerCm3, 'g', 6));
        report.notes << note;
        if (!options.absorber.isEmpty())
            report.extra.insert(QStringLiteral("absorber"), options.absorber);
        if (options.densityGramsPerCm3)
            report.extra.insert(QStringLiteral("density_g_per_cm3"), *options.densityGramsPerCm3);
    }
    // The factor is the number of varied units in 1 g/cm². In mm at 11.35 g/cm³ it is 1/(0.1 ×
    // 11.35) = 0.881, so μ = 0.12 /mm becomes 0.106 cm²/g; in mg/cm² it is 1/0.001 = 1000.
    double factor = 0;
    if (thickness.gramsPerCm2 > 0)
        factor = 1 / thickness.gramsPerCm2;
    else if (options.densityGramsPerCm3 && thickness.centimetres > 0)
        factor = 1 / (thickness.centimetres * *options.densityGramsPerCm3);
    // Still 0 for a length without a density and for a unit that is no thickness: the report then
    // goes without this figure.
    if (!(factor > 0))
        return;
    // Entry 1 is mu by the order absorptionFigures sets, so the parameters must be filled first
    // and that order kept. The copy brings along mu's σ, interval and fixed flag; its name, keys
    // and unit are replaced below, or the JSON would hold "mu" twice.
    FitFigure f = scaled(report.parameters[1], factor);
    f.name = QStringLiteral("mass attenuation");
    f.key = QStringLiteral("mass_attenuation_cm2_per_g");
    f.sigmaKey = QStringLiteral("mass_attenuation_sigma_cm2_per_g");
    f.intervalKey = QStringLiteral("mass_attenuation_interval_cm2_per_g");
    f.unit = QStringLiteral("cm²/g");
    report.derived << f;
}

// μ per unit of the varied quantity, the half-value layer and, where it
// can be had, μ per mass thickness.
void absorptionFigures(FitReport &done, const ModelFit &f)
{
    const fit::Result &r = *done.result;
    const ThicknessUnit thickness = thicknessUnit(f.unit);
    // μ has the reciprocal of the varied unit: "/mm" for mm, "cm²/g" for g/cm², nothing without a
    // unit. Comparing doubles with == works here because thicknessUnit returns these very
    // literals, not computed values.
    const QString perUnit = thickness.gramsPerCm2 == 1      ? QStringLiteral("cm²/g")
                            : thickness.gramsPerCm2 == 1e-3 ? QStringLiteral("cm²/mg")
                            : f.unit.isEmpty()              ? QString()
                                                            : QStringLiteral("/%1").arg(f.unit);
    done.parameters = {figure(r, "R0", Ipm), figure(r, "mu", perUnit), figure(r, "B", Ipm)};
    // The half-value layer is a thickness, so it takes the varied unit itself. Its keys name no
    // unit, since that differs from experiment to experiment.
    done.derived = {halvingFigure(r, "mu", QStringLiteral("half-value layer"), QStringLiteral("half_value_layer"),
                                  QStringLiteral("half_value_layer_sigma"), QStringLiteral("half_value_layer_interval"),
                                  f.unit)};
    // Comes last: it reads the parameters and appends to the derived figures, and the assignment
    // above would wipe out what it had added.
    massAttenuation(done, f.options, thickness);
}

// ---- inverse-square ----

std::optional<fit::Problem> inverseSquareProblem(const ModelFit &f, QString &)
{
    // The exponent's choice is passed on here and read again in inverseSquareFigures; the two must
    // agree, as n is looked up in the result only when it was left free.
    return fit::inverseSquareProblem(f.data, f.background, f.freeExponent);
}

void inverseSquareFigures(FitReport &done, const ModelFit &f)
{
    const fit::Result &r = *done.result;
    // With the exponent free A is in ipm·unit^n, n being what the fit found.
    const QString power = f.freeExponent ? QStringLiteral("^n") : QStringLiteral("²");
    // For distances in cm the unit reads "ipm·cm²", or "ipm·cm^n" with the exponent free; without
    // a unit it is plain "ipm".
    done.parameters = {figure(r, "A", f.unit.isEmpty() ? Ipm : QStringLiteral("ipm·") + f.unit + power),
                       figure(r, "x0", f.unit)};
    if (f.freeExponent)
        done.parameters << figure(r, "n", QString());
    // Added after n so that the figures keep the order of the entry's parameters: A, x0, n, B.
    done.parameters << figure(r, "B", Ipm);
}

// ---- plateau ----

std::optional<fit::Problem> plateauProblem(const ModelFit &f, QString &)
{
    // The background is not passed on: a plateau's rate includes it, which the entry states with
    // fitsBackground = false and the report with its first note.
    return fit::plateauProblem(f.data);
}

// A straight line in the voltage over the runs taken (a window limits them
// to the plateau's range), its slope in per cent per 100 units; the
// background is counted with the plateau's rate.
void plateauFigures(FitReport &done, const ModelFit &f)
{
    // Put in front, so the range fitted is read before the notes already in the report.
    done.notes.prepend(QStringLiteral("%1 to %2 %3, the background counted with the plateau's rate")
                           .arg(f.low)
                           .arg(f.high)
                           .arg(f.unit));
    // The slope is in per cent per 100 units, hence the 10⁴ in the model: with a slope of 5, a
    // point 100 V above the middle has the rate R × (1 + 5 × 100/10⁴) = 1.05 R.
    done.parameters = {figure(*done.result, "R", Ipm),
                       figure(*done.result, "slope",
                              QStringLiteral("%/100 ") + (f.unit.isEmpty() ? QStringLiteral("units") : f.unit))};
    // Only the name shown changes, the JSON key stays "R": runs from 360 to 440 V give "rate at
    // 400 V". trimmed() removes the space left over when there is no unit.
    done.parameters[0].name = QStringLiteral("rate at %1 %2").arg((f.low + f.high) / 2).arg(f.unit).trimmed();
    // R is the rate at this one value, so the JSON carries the middle beside it; without it R
    // could not be placed on the line.
    done.extra.insert(QStringLiteral("middle"), (f.low + f.high) / 2);
}

// ---- The entries, in the order of --fit's help ----

ExperimentModel decay()
{
    // The strings of an entry have to agree with its functions: parameters with the names
    // decayFigures looks up, the keys in figures and classFigure with the keys of the figures it
    // reports. QT_TRANSLATE_NOOP only marks a text for translation and leaves it as it is, so
    // whoever shows it must translate it in the same context ("Results", "Experiments", "Report").
    // Four intervals are one more than the three parameters, which leaves one degree of freedom.
    return {
        .name = QStringLiteral("decay"),
        .shape = RunShape::Intervals,
        .help = "the intervals of each run:\n"
                "A·e^(−λt) + B integrated over\n"
                "each; the half-life ln 2/λ",
        .parameters = {QStringLiteral("A"), QStringLiteral("lambda"), QStringLiteral("B")},
        .figures = {{"A", QT_TRANSLATE_NOOP("Results", "initial rate A")},
                    {"lambda", QT_TRANSLATE_NOOP("Results", "decay constant λ")},
                    {"B", QT_TRANSLATE_NOOP("Results", "background B")},
                    {"half_life_min", QT_TRANSLATE_NOOP("Results", "half-life")}},
        .leastIntervals = 4,
        .problem = decayProblem,
        .reportFigures = decayFigures,
        .overTime = true,
        .logY = true,
        .form = {.name = QT_TRANSLATE_NOOP("Experiments", "Decay (half-life)"),
                 .hint = QT_TRANSLATE_NOOP("Experiments", "One run, read in intervals, of a short-lived source "
                                                          "(Ba-137m, activated silver). The fit gives the half-life."),
                 .fields = MinutesField | IntervalField | BackgroundField | LabelField | DoubleDecayField,
                 .place = 0},
        .classFigure = QStringLiteral("half_life_min"),
        .reportTitle = QT_TRANSLATE_NOOP("Report", "Radioactive decay: the half-life"),
    };
}

// Has no form name, fields or place of its own: chosenBy names DoubleDecayField, one of the fields
// in the form of the single decay. With five parameters, six intervals again leave one degree of
// freedom.
ExperimentModel doubleDecay()
{
    return {
        .name = QStringLiteral("double-decay"),
        .shape = RunShape::Intervals,
        .help = "two half-lives at once\n"
                "(activated silver), the\n"
                "shorter first",
        .parameters = {QStringLiteral("A1"), QStringLiteral("lambda1"), QStringLiteral("A2"), QStringLiteral("lambda2"),
                       QStringLiteral("B")},
        .figures = {{"A1", QT_TRANSLATE_NOOP("Results", "initial rate A₁")},
                    {"lambda1", QT_TRANSLATE_NOOP("Results", "decay constant λ₁")},
                    {"A2", QT_TRANSLATE_NOOP("Results", "initial rate A₂")},
                    {"lambda2", QT_TRANSLATE_NOOP("Results", "decay constant λ₂")},
                    {"B", QT_TRANSLATE_NOOP("Results", "background B")},
                    {"half_life_min", QT_TRANSLATE_NOOP("Results", "half-life")},
                    {"half_life_2_min", QT_TRANSLATE_NOOP("Results", "second half-life")}},
        .leastIntervals = 6,
        .problem = doubleDecayProblem,
        .reportFigures = doubleDecayFigures,
        .overTime = true,
        .logY = true,
        .form = {.chosenBy = DoubleDecayField},
        .classFigure = QStringLiteral("half_life_min"),
        .reportTitle = QT_TRANSLATE_NOOP("Report", "Radioactive decay: two half-lives"),
    };
}

// The mass attenuation has a label here although a report holds it only when massAttenuation can
// work it out. The unit given, mm, is one that thicknessUnit knows, so a density can be used with
// it.
ExperimentModel absorption()
{
    return {
        .name = QStringLiteral("absorption"),
        .help = "rate against the varied\n"
                "quantity: R0·e^(−μx) + B; μ and\n"
                "the half-value layer ln 2/μ",
        .parameters = {QStringLiteral("R0"), QStringLiteral("mu"), QStringLiteral("B")},
        .figures = {{"R0", QT_TRANSLATE_NOOP("Results", "rate without absorber R₀")},
                    {"mu", QT_TRANSLATE_NOOP("Results", "attenuation coefficient μ")},
                    {"B", QT_TRANSLATE_NOOP("Results", "background B")},
                    {"half_value_layer", QT_TRANSLATE_NOOP("Results", "half-value layer")},
                    {"mass_attenuation_cm2_per_g", QT_TRANSLATE_NOOP("Results", "mass attenuation coefficient μ/ρ")}},
        .problem = absorptionProblem,
        .reportFigures = absorptionFigures,
        .quantity = QT_TRANSLATE_NOOP("Experiments", "thickness"),
        .unit = QStringLiteral("mm"),
        .form = {.name = QT_TRANSLATE_NOOP("Experiments", "Absorption"),
                 .hint = QT_TRANSLATE_NOOP("Experiments", "A run behind each absorber thickness. The fit gives the "
                                                          "attenuation coefficient and the half-value layer."),
                 .fields = MinutesField | BackgroundField | LabelField | ValuesField | AbsorberField,
                 .place = 1},
        .classFigure = QStringLiteral("half_value_layer"),
        .reportTitle = QT_TRANSLATE_NOOP("Report", "Absorption: the half-value layer"),
    };
}

// n is listed among the parameters and named again as the exponent, because it is a parameter only
// while the exponent is free. classFigure names n as well, so a report has that figure only from a
// fit with a free exponent.
ExperimentModel inverseSquare()
{
    return {
        .name = QStringLiteral("inverse-square"),
        .help = "A/(x + x0)² + B (the exponent\n"
                "free with --free-exponent)",
        .parameters = {QStringLiteral("A"), QStringLiteral("x0"), QStringLiteral("n"), QStringLiteral("B")},
        .exponent = QStringLiteral("n"),
        .figures = {{"A", QT_TRANSLATE_NOOP("Results", "initial rate A")},
                    {"x0", QT_TRANSLATE_NOOP("Results", "offset of the distance x₀")},
                    {"n", QT_TRANSLATE_NOOP("Results", "exponent n")},
                    {"B", QT_TRANSLATE_NOOP("Results", "background B")}},
        .problem = inverseSquareProblem,
        .reportFigures = inverseSquareFigures,
        .quantity = QT_TRANSLATE_NOOP("Experiments", "distance"),
        .unit = QStringLiteral("cm"),
        .form = {.name = QT_TRANSLATE_NOOP("Experiments", "Inverse square law"),
                 .hint = QT_TRANSLATE_NOOP("Experiments", "A run at each distance of the source from the tube. The fit "
                                                          "checks the fall with the square of the distance."),
                 .fields = MinutesField | BackgroundField | LabelField | ValuesField | FreeExponentField,
                 .place = 2},
        .classFigure = QStringLiteral("n"),
        .reportTitle = QT_TRANSLATE_NOOP("Report", "The inverse-square law"),
    };
}

// The form's place, 5, comes after those of dead time and Poisson, though the entry stands before
// them in the table: the order of the forms and the order of the models are separate. The xm in
// the help is the middle that plateauFigures reports.
ExperimentModel plateau()
{
    return {
        .name = QStringLiteral("plateau"),
        .help = "rate against the tube voltage\n"
                "over the plateau: a line\n"
                "R·(1 + s·(x − xm)/10⁴), its\n"
                "slope s in % per 100 V",
        .parameters = {QStringLiteral("R"), QStringLiteral("slope")},
        .figures = {{"R", QT_TRANSLATE_NOOP("Results", "rate at the middle voltage")},
                    {"slope", QT_TRANSLATE_NOOP("Results", "plateau slope")}},
        .fitsBackground = false,
        .saysLeftOut = false,
        .problem = plateauProblem,
        .reportFigures = plateauFigures,
        .quantity = QT_TRANSLATE_NOOP("Experiments", "voltage"),
        .unit = QStringLiteral("V"),
        .form = {.name = QT_TRANSLATE_NOOP("Experiments", "Tube plateau"),
                 .hint = QT_TRANSLATE_NOOP("Experiments", "A run at each tube voltage. Limit the fit to the flat part: "
                                                          "its slope in per cent per 100 V says how good the tube is."),
                 .fields = MinutesField | LabelField | ValuesField,
                 .place = 5},
        .classFigure = QStringLiteral("slope"),
        .reportTitle = QT_TRANSLATE_NOOP("Report", "The counter tube's plateau"),
    };
}

// τ comes from a closed solution, not from a likelihood fit, so the entry has no parameters, no
// problem and no reportFigures. Code that goes through the table has to allow for entries without
// these functions.
ExperimentModel deadTime()
{
    return {
        .name = QStringLiteral("dead-time"),
        .shape = RunShape::TwoSources,
        .help = "three runs, source 1, both,\n"
                "source 2, and a background: τ\n"
                "by the exact two-source solution\n"
                "(Knoll, ch. 4)",
        .figures = {{"dead_time_us", QT_TRANSLATE_NOOP("Results", "dead time τ")}},
        .form = {.name = QT_TRANSLATE_NOOP("Experiments", "Dead time (two sources)"),
                 .hint = QT_TRANSLATE_NOOP("Experiments", "Source 1 alone, both sources together, source 2 alone, and a "
                                                          "background. Together they count less than both alone: that "
                                                          "gives the dead time."),
                 .fields = MinutesField | BackgroundField,
                 .place = 3},
        .classFigure = QStringLiteral("dead_time_us"),
        .reportTitle = QT_TRANSLATE_NOOP("Report", "The counter's dead time"),
    };
}

// A test of the counts against a law, again without parameters or fit functions. The mean is its
// one labelled figure and so its classFigure too.
ExperimentModel poisson()
{
    return {
        .name = QStringLiteral("poisson"),
        .shape = RunShape::Distribution,
        .help = "the intervals of each run against\n"
                "the Poisson law: χ² over classes\n"
                "expecting 5 or more, beside the\n"
                "dispersion test",
        .figures = {{"mean", QT_TRANSLATE_NOOP("Results", "mean pulses in an interval")}},
        .form = {.name = QT_TRANSLATE_NOOP("Experiments", "Poisson distribution"),
                 .hint = QT_TRANSLATE_NOOP("Experiments", "One run read in short intervals. The histogram of the counts "
                                                          "is compared with Poisson's distribution."),
                 .fields = MinutesField | IntervalField | LabelField,
                 .place = 4},
        .classFigure = QStringLiteral("mean"),
        .reportTitle = QT_TRANSLATE_NOOP("Report", "Counting statistics: the Poisson distribution"),
    };
}

} // namespace

// Built at the first call and kept as a static, so every caller gets the same list and pointers
// into it stay good. A new model is found by the functions below only once its entry is added
// here; its position sets the order in which they name it.
const QList<ExperimentModel> &experimentTable()
{
    static const QList<ExperimentModel> table{decay(), doubleDecay(), absorption(), inverseSquare(), plateau(),
                                              deadTime(), poisson()};
    return table;
}

// The name must match exactly, case included. The pointer leads into the static table, so the
// caller must not delete it; an unknown name gives nullptr, to be tested before use.
const ExperimentModel *experimentModel(const QString &name)
{
    for (const ExperimentModel &model : experimentTable())
        if (model.name == name)
            return &model;
    return nullptr;
}

QStringList fitModels()
{
    QStringList names;
    for (const ExperimentModel &model : experimentTable())
        names << model.name;
    return names;
}

QString unknownModel(const QString &given)
{
    // Both texts go in with a single arg call, so a "%2" typed as part of the name stays as it is
    // instead of being replaced by the list.
    return QStringLiteral("\"%1\" is no model; the models are %2").arg(given, fitModels().join(QStringLiteral(", ")));
}

// Names the models that pass the test, in table order, for use in a sentence: a test for overTime
// gives "decay or double-decay", one for a varied quantity "absorption, inverse-square or
// plateau". Being a plain function pointer, test takes a lambda only if it captures nothing.
QString modelsWhere(bool (*test)(const ExperimentModel &))
{
    QStringList names;
    for (const ExperimentModel &model : experimentTable())
        if (test(model))
            names << model.name;
    // One name stands alone and no name gives an empty text. This also keeps takeLast below from
    // running on an empty list.
    if (names.size() < 2)
        return names.join(QString());
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}
