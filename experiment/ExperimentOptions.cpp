#include "experiment/ExperimentOptions.h"

#include "cli/CommandLine.h"
#include "experiment/ExperimentTable.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include <cmath>

namespace {

using cli::utf8;

// A decimal number with a point, as scripts write it whatever the locale.
std::optional<double> decimalNumber(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?$"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The models whose form takes the absorber's name and density.
bool takesAbsorber(const ExperimentModel &model)
{
    return model.form.fields & AbsorberField;
}

bool takesAbsorber(const ExperimentModel *model)
{
    return model && takesAbsorber(*model);
}

// --fix, --density, --absorber and the picture's scale.
bool readFitDetails(const QCommandLineParser &parser, ExperimentOptions &o, QString &error)
{
    const auto fail = [&](const QString &text) {
        error = text;
        return false;
    };
    const ExperimentModel *model = experimentModel(o.fitModel);
    for (const QString &given : parser.values(QStringLiteral("fix"))) {
        const QString text = utf8(given);
        static const QRegularExpression form(QStringLiteral("^([A-Za-z][A-Za-z0-9]*)=(.+)$"));
        const QRegularExpressionMatch match = form.match(text);
        const auto value = match.hasMatch() ? decimalNumber(match.captured(2).trimmed()) : std::nullopt;
        if (!value)
            return fail(QStringLiteral("--fix: \"%1\" is not NAME=VALUE with a number (B=50, n=2)").arg(text));
        if (!model || !model->fitted())
            return fail(QStringLiteral("--fix holds a parameter of a fitted model (--fit %1)")
                            .arg(modelsWhere([](const ExperimentModel &m) { return m.fitted(); })));
        for (const ExperimentOptions::Fixed &f : std::as_const(o.fixed))
            if (f.name == match.captured(1))
                return fail(QStringLiteral("--fix: %1 is fixed twice").arg(f.name));
        o.fixed.append({match.captured(1), *value, match.captured(2).trimmed()});
    }
    if (parser.isSet(QStringLiteral("density"))) {
        const QString text = parser.value(QStringLiteral("density"));
        const auto density = decimalNumber(text);
        if (!density || !(*density > 0) || *density > 100)
            return fail(QStringLiteral("--density: \"%1\" is not a density in g/cm³ above 0 (aluminium 2.70)")
                            .arg(utf8(text)));
        o.densityGramsPerCm3 = *density;
    }
    if (parser.isSet(QStringLiteral("absorber")))
        o.absorber = utf8(parser.value(QStringLiteral("absorber"))).trimmed();
    if ((o.densityGramsPerCm3 || parser.isSet(QStringLiteral("absorber"))) && !takesAbsorber(model))
        return fail(QStringLiteral("--density and --absorber go with --fit %1").arg(modelsWhere(takesAbsorber)));
    if (parser.isSet(QStringLiteral("log-y")) && parser.isSet(QStringLiteral("linear-y")))
        return fail(QStringLiteral("--log-y and --linear-y: give one of them"));
    if (parser.isSet(QStringLiteral("log-y")))
        o.logY = true;
    else if (parser.isSet(QStringLiteral("linear-y")))
        o.logY = false;
    return true;
}

} // namespace

QList<QCommandLineOption> experimentCommandLineOptions()
{
    return {QCommandLineOption(QStringLiteral("intervals"), {}, QStringLiteral("SECONDS")),
            QCommandLineOption(QStringLiteral("vary"), {}, QStringLiteral("NAME=V1,V2,...")),
            QCommandLineOption(QStringLiteral("runs-each"), {}, QStringLiteral("K")),
            QCommandLineOption(QStringLiteral("fit"), {}, QStringLiteral("MODEL")),
            QCommandLineOption(QStringLiteral("from"), {}, QStringLiteral("RECORD[:RUNS]")),
            QCommandLineOption(QStringLiteral("free-exponent")),
            QCommandLineOption(QStringLiteral("dead-time"), {}, QStringLiteral("SECONDS")),
            QCommandLineOption(QStringLiteral("fix"), {}, QStringLiteral("NAME=VALUE")),
            QCommandLineOption(QStringLiteral("density"), {}, QStringLiteral("G_PER_CM3")),
            QCommandLineOption(QStringLiteral("absorber"), {}, QStringLiteral("NAME")),
            QCommandLineOption(QStringLiteral("log-y")),
            QCommandLineOption(QStringLiteral("linear-y"))};
}

std::optional<std::pair<QString, QList<qint64>>> parseRecordRuns(const QString &text, QString &error)
{
    // RECORD or RECORD:RUNS; a file name may hold colons of its own.
    QString file = text;
    QList<qint64> runs;
    static const QRegularExpression runsSuffix(QStringLiteral(":([0-9][^:/]*)$"));
    if (const QRegularExpressionMatch match = runsSuffix.match(file); match.hasMatch()) {
        const auto list = parseRunList(match.captured(1));
        if (!list) {
            error = QStringLiteral("\"%1\" is no list of runs (7, 3-9 or 3,5,9)").arg(match.captured(1));
            return std::nullopt;
        }
        runs = *list;
        file.chop(match.capturedLength(0));
    }
    if (file.isEmpty()) {
        error = QStringLiteral("no record given");
        return std::nullopt;
    }
    return std::pair(QFile::decodeName(file.toLatin1()), runs);
}

std::optional<QList<qint64>> parseRunList(const QString &text)
{
    static const QRegularExpression item(QStringLiteral("^([0-9]{1,18})(?:-([0-9]{1,18}))?$"));
    QList<qint64> runs;
    for (const QString &part : text.split(u',')) {
        const QRegularExpressionMatch match = item.match(part);
        if (!match.hasMatch())
            return std::nullopt;
        const qint64 first = match.captured(1).toLongLong();
        const qint64 last = match.captured(2).isEmpty() ? first : match.captured(2).toLongLong();
        if (first < 1 || last < first || last - first > 100000)
            return std::nullopt;
        for (qint64 run = first; run <= last; ++run)
            runs.append(run);
    }
    return runs;
}

namespace {

// The session's shape: the poll period, the quantity varied and its values,
// the runs at each.
bool readSessionShape(const QCommandLineParser &parser, ExperimentOptions &o, QString &error)
{
    const auto fail = [&](const QString &text) {
        error = text;
        return false;
    };
    if (parser.isSet(QStringLiteral("intervals"))) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
        const QString text = parser.value(QStringLiteral("intervals"));
        if (!digits.match(text).hasMatch() || text.toInt() < 1 || text.toInt() > 300)
            return fail(QStringLiteral("--intervals: \"%1\" is not a whole number of seconds from 1 to 300")
                            .arg(utf8(text)));
        o.intervalSeconds = text.toInt();
    }

    if (parser.isSet(QStringLiteral("vary"))) {
        const QString text = utf8(parser.value(QStringLiteral("vary")));
        static const QRegularExpression form(QStringLiteral("^([^=/,]+)(?:/([^=,]+))?=(.+)$"));
        const QRegularExpressionMatch match = form.match(text);
        if (!match.hasMatch())
            return fail(QStringLiteral("--vary: \"%1\" is not NAME=V1,V2,... (a unit may follow the name after a "
                                       "slash: thickness/mm=0,1,2)")
                            .arg(text));
        o.varyName = match.captured(1).trimmed();
        o.varyUnit = match.captured(2).trimmed();
        for (const QString &value : match.captured(3).split(u',')) {
            const auto number = decimalNumber(value.trimmed());
            if (!number)
                return fail(QStringLiteral("--vary: \"%1\" in \"%2\" is not a number (a decimal point, no unit)")
                                .arg(value.trimmed(), text));
            o.varyValues.append(*number);
            o.varyTexts.append(value.trimmed());
        }
        if (o.varyName.isEmpty())
            return fail(QStringLiteral("--vary: \"%1\" names no quantity").arg(text));
    }

    if (parser.isSet(QStringLiteral("runs-each"))) {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
        const QString text = parser.value(QStringLiteral("runs-each"));
        if (!digits.match(text).hasMatch() || text.toInt() < 1 || text.toInt() > 1000)
            return fail(QStringLiteral("--runs-each: \"%1\" is not a whole number of runs from 1 to 1000")
                            .arg(utf8(text)));
        if (o.varyValues.isEmpty())
            return fail(QStringLiteral("--runs-each: K runs for each value of --vary, which is not given"));
        o.runsEach = text.toInt();
    }
    return true;
}

// The fit: its model, the exponent, the recorded runs, the dead time.
bool readFitChoice(const QCommandLineParser &parser, ExperimentOptions &o, QString &error)
{
    const auto fail = [&](const QString &text) {
        error = text;
        return false;
    };
    if (parser.isSet(QStringLiteral("fit"))) {
        o.fitModel = parser.value(QStringLiteral("fit"));
        if (!experimentModel(o.fitModel))
            return fail(QStringLiteral("--fit: ") + unknownModel(utf8(o.fitModel)));
    }
    o.freeExponent = parser.isSet(QStringLiteral("free-exponent"));
    const auto hasExponent = [](const ExperimentModel &m) { return !m.exponent.isEmpty(); };
    if (const ExperimentModel *model = experimentModel(o.fitModel); o.freeExponent && !(model && hasExponent(*model)))
        return fail(QStringLiteral("--free-exponent goes with --fit %1").arg(modelsWhere(hasExponent)));

    if (parser.isSet(QStringLiteral("from"))) {
        if (o.fitModel.isEmpty())
            return fail(QStringLiteral("--from: which fit? Give --fit MODEL"));
        QString why;
        const auto record = parseRecordRuns(parser.value(QStringLiteral("from")), why);
        if (!record)
            return fail(QStringLiteral("--from: ") + why);
        o.fromRecord = record->first;
        o.fromRuns = record->second;
        if (!o.varyValues.isEmpty() || parser.isSet(QStringLiteral("intervals")))
            return fail(QStringLiteral("--from fits recorded runs: --vary and --intervals are for a session with "
                                       "the counter"));
    }

    if (parser.isSet(QStringLiteral("dead-time"))) {
        const QString text = parser.value(QStringLiteral("dead-time"));
        const auto tau = decimalNumber(text);
        if (!tau || *tau < 0 || *tau >= 0.1)
            return fail(QStringLiteral("--dead-time: \"%1\" is not a dead time in seconds from 0 to 0.1 (e.g. 0.0002)")
                            .arg(utf8(text)));
        o.deadTimeSeconds = *tau;
    }
    return true;
}

} // namespace

bool readExperimentOptions(const QCommandLineParser &parser, ExperimentOptions &o, QString &error)
{
    for (const char *name : {"intervals", "vary", "runs-each", "fit", "from", "dead-time", "density", "absorber"})
        if (parser.values(QLatin1String(name)).size() > 1) {
            error = QStringLiteral("--%1 is given more than once").arg(QLatin1String(name));
            return false;
        }
    return readSessionShape(parser, o, error) && readFitChoice(parser, o, error) && readFitDetails(parser, o, error);
}
