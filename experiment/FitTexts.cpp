#include "experiment/FitTexts.h"

#include "experiment/Figures.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <vector>

namespace {

// The texts whole, as the fit library (fit/Fit.cpp, fit/Models.cpp) and the
// experiments' driver (experiment/Experiment.cpp, ExperimentTable.cpp,
// JointFit.cpp, ClassResults.cpp) word them: each %1, %2 … stands for a
// part, the same number for the same part. Where one text begins another,
// the longer comes first.
const char *const FitTexts[] = {
    // The fit's own doubts.
    QT_TRANSLATE_NOOP("FitTexts", "the likelihood has no curvature in some direction at its minimum: the data do "
                                  "not determine the parameters"),
    QT_TRANSLATE_NOOP("FitTexts", "the data hardly tell %1 from the other parameters: the Hessian is ill-conditioned"),
    QT_TRANSLATE_NOOP("FitTexts", "%1's profile-likelihood interval could not be found"),
    QT_TRANSLATE_NOOP("FitTexts", "%1 lies on its bound %2: its interval is one-sided"),
    QT_TRANSLATE_NOOP("FitTexts", "%1 lies on its bound %2: the data do not determine it"),
    QT_TRANSLATE_NOOP("FitTexts", "%1's 68.3 % interval reaches its bound %2: the data do not determine it"),
    QT_TRANSLATE_NOOP("FitTexts", "%1's 68.3 % interval has no end: the data do not determine it"),
    QT_TRANSLATE_NOOP("FitTexts", "%1 of the %2 bootstrap sets did not converge and were left out of p"),
    QT_TRANSLATE_NOOP("FitTexts", "the fit did not converge: its figures are not a result"),
    // %2: the model's advice, a part.
    QT_TRANSLATE_NOOP("FitTexts", "the model does not describe the counts: p = %1; %2"),
    QT_TRANSLATE_NOOP("FitTexts", "the model does not describe the counts: p = %1"),
    // %1, %2: "B = 36, lambda = 0.3".
    QT_TRANSLATE_NOOP("FitTexts", "the counts do not agree with the value held (%1): fitted, %2, and χ²_λ falls by "
                                  "%3 (p = %4); free it or check the value"),
    QT_TRANSLATE_NOOP("FitTexts", "the counts do not agree with the values held (%1): fitted, %2, and χ²_λ falls by "
                                  "%3 (p = %4); free them or check the values"),
    // The models' own.
    QT_TRANSLATE_NOOP("FitTexts", "only %1 pulses and no background run: B is fitted from the runs' own counts, and "
                                  "at so few the figures often lie far from the truth; count a background run"),
    QT_TRANSLATE_NOOP("FitTexts", "the half-life is uncertain by %1 %: its ±σ is a poor guide there, its interval a "
                                  "better one; count longer"),
    QT_TRANSLATE_NOOP("FitTexts", "half-life %1 is uncertain by %2 %: its ±σ is a poor guide there, its interval a "
                                  "better one; count longer"),
    // Why a fit could not be tried, after the model and what it took (a part).
    QT_TRANSLATE_NOOP("FitTexts", "%1, %2: needs more observations (%3) than parameters (%4)"),
    QT_TRANSLATE_NOOP("FitTexts", "%1, %2: the start values expect no pulse where pulses were counted"),
    QT_TRANSLATE_NOOP("FitTexts", "%1, %2: %3 = %4 lies below its bound: %3 is at least %5"),
    QT_TRANSLATE_NOOP("FitTexts", "%1, %2: needs at least 2 intervals"),
    QT_TRANSLATE_NOOP("FitTexts", "%1, %2: no pulse was counted"),
    QT_TRANSLATE_NOOP("FitTexts", "%1, %2: too few intervals: %3 classes expecting at least 5 each, the test needs 3"),
    // The experiments' driver: the model (%1 of most) and the runs given.
    QT_TRANSLATE_NOOP("FitTexts", "\"%1\" is no model; the models are %2"),
    QT_TRANSLATE_NOOP("FitTexts", "--fix: the joint decay has no parameter \"%1\"; its parameters are A, lambda, B "
                                  "(A and B held for every run)"),
    QT_TRANSLATE_NOOP("FitTexts", "--fix: %1 has no parameter \"%2\"; its parameters are %3"),
    QT_TRANSLATE_NOOP("FitTexts", "--fix: %1 = %2 lies below its bound: %1 is at least %3"),
    QT_TRANSLATE_NOOP("FitTexts", "%1 fits the intervals of a sample run: the runs given hold none"),
    QT_TRANSLATE_NOOP("FitTexts", "%1 has no count to fit (%2)"),
    QT_TRANSLATE_NOOP("FitTexts", "%1: %2 has no count lines of its intervals; measure it with --intervals"),
    QT_TRANSLATE_NOOP("FitTexts", "%1: %2 has no counts of its intervals; measure it with --intervals"),
    QT_TRANSLATE_NOOP("FitTexts", "%1: the count of %2 goes down between two polls: no counts of a run"),
    QT_TRANSLATE_NOOP("FitTexts", "%1 needs at least %2 intervals of a run; %3 has %4"),
    QT_TRANSLATE_NOOP("FitTexts", "%1: %2 has no value of a varied quantity; measure with --vary NAME=V1,V2,..."),
    QT_TRANSLATE_NOOP("FitTexts", "%1: the runs vary different quantities, \"%2\" and \"%3\""),
    QT_TRANSLATE_NOOP("FitTexts", "%1 needs runs at %2 values of the varied quantity at least; the runs give %3"),
    QT_TRANSLATE_NOOP("FitTexts", "%1 needs runs at %2 values of the varied quantity at least (with a background); "
                                  "the runs give %3"),
    QT_TRANSLATE_NOOP("FitTexts", "%1 needs runs at %2 values of the varied quantity at least (without a "
                                  "background); the runs give %3"),
    QT_TRANSLATE_NOOP("FitTexts", "%1 needs three sample runs in the order source 1, both sources, source 2 (--label "
                                  "A --label A+B --label B) and a background; the runs give %2 sample run(s) and a "
                                  "background"),
    QT_TRANSLATE_NOOP("FitTexts", "%1 needs three sample runs in the order source 1, both sources, source 2 (--label "
                                  "A --label A+B --label B) and a background; the runs give %2 sample run(s) and no "
                                  "background"),
    QT_TRANSLATE_NOOP("FitTexts", "%1: these rates give no dead time (source 1 %2, both %3, source 2 %4, background "
                                  "%5 per second): the runs must come in the order source 1, both sources, source 2, "
                                  "and both together count more than either alone"),
    QT_TRANSLATE_NOOP("FitTexts", "a density of %1 g/cm³ lies outside 1e-6 to 100 g/cm³"),
    QT_TRANSLATE_NOOP("FitTexts", "--density turns a thickness in mm, cm or m into a mass thickness; the runs vary "
                                  "\"%1\", already a mass thickness"),
    QT_TRANSLATE_NOOP("FitTexts", "--density turns a thickness in mm, cm or m into a mass thickness; the runs vary "
                                  "\"%1\""),
    // %2: why runs were left out, a part each, "; " between them.
    QT_TRANSLATE_NOOP("FitTexts", "the joint decay fits two sample runs at least, each with 4 intervals or more; the "
                                  "runs give %1 (%2)"),
    QT_TRANSLATE_NOOP("FitTexts", "the joint decay fits two sample runs at least, each with 4 intervals or more; the "
                                  "runs give %1"),
    // A group of the class without its figure.
    QT_TRANSLATE_NOOP("FitTexts", "no meaningful result"),
    QT_TRANSLATE_NOOP("FitTexts", "held fixed"),
    QT_TRANSLATE_NOOP("FitTexts", "no figure"),
};

// The parts the texts are made of that have words of their own: what a fit
// took (its subject), why runs were left out of the joint fit, a run's
// outcome, the models' advice (fit/Models.cpp, each Problem's misfit), a run.
const char *const FitParts[] = {
    QT_TRANSLATE_NOOP("FitTexts", "%1, %2 intervals, %3 left out"),
    QT_TRANSLATE_NOOP("FitTexts", "%1, %2 intervals"),
    QT_TRANSLATE_NOOP("FitTexts", "%1 runs at %2 values of %3, %4 left out"),
    QT_TRANSLATE_NOOP("FitTexts", "%1 runs at %2 values of %3"),
    QT_TRANSLATE_NOOP("FitTexts", "runs %1, %2 intervals, %3 left out: one half-life, each run its own A, one "
                                  "background"),
    QT_TRANSLATE_NOOP("FitTexts", "runs %1, %2 intervals, %3 left out: one half-life, each run its own A and B"),
    QT_TRANSLATE_NOOP("FitTexts", "runs %1, %2 intervals: one half-life, each run its own A, one background"),
    QT_TRANSLATE_NOOP("FitTexts", "runs %1, %2 intervals: one half-life, each run its own A and B"),
    QT_TRANSLATE_NOOP("FitTexts", "run %1 has no counts of its intervals"),
    QT_TRANSLATE_NOOP("FitTexts", "run %1 has %2 intervals"),
    QT_TRANSLATE_NOOP("FitTexts", "ended"),
    QT_TRANSLATE_NOOP("FitTexts", "aborted"),
    QT_TRANSLATE_NOOP("FitTexts", "interrupted"),
    QT_TRANSLATE_NOOP("FitTexts", "a second half-life? try the double decay"),
    QT_TRANSLATE_NOOP("FitTexts", "fit only the range of thickness where the attenuation is exponential"),
    QT_TRANSLATE_NOOP("FitTexts", "try the exponent free"),
    QT_TRANSLATE_NOOP("FitTexts", "fit only the plateau's flat part"),
    QT_TRANSLATE_NOOP("FitTexts", "the run"),
    // A run's number, and its label after it.
    QT_TRANSLATE_NOOP("FitTexts", "run %1"),
};

// A template as a pattern: its words as they are, each %n a part (the
// first of each number a group, any other a back reference to it).
struct Template {
    const char *source;
    QRegularExpression pattern;
    QHash<int, int> group; // the group of each %n
};

Template made(const char *source)
{
    static const QRegularExpression place(QStringLiteral("%(\\d)"));
    const QString text = QString::fromUtf8(source);
    Template t{source, {}, {}};
    QString pattern(u'^');
    qsizetype at = 0;
    for (const QRegularExpressionMatch &m : place.globalMatch(text)) {
        pattern += QRegularExpression::escape(text.mid(at, m.capturedStart() - at));
        const int n = m.captured(1).toInt();
        if (const auto known = t.group.constFind(n); known != t.group.constEnd()) {
            pattern += QStringLiteral("\\%1").arg(*known);
        } else {
            const int group = int(t.group.size()) + 1;
            t.group.insert(n, group);
            pattern += QStringLiteral("(.+?)");
        }
        at = m.capturedEnd();
    }
    t.pattern = QRegularExpression(pattern + QRegularExpression::escape(text.mid(at)) + u'$');
    return t;
}

template <size_t N>
std::vector<Template> madeAll(const char *const (&sources)[N])
{
    std::vector<Template> all;
    for (const char *source : sources)
        all.push_back(made(source));
    return all;
}

const std::vector<Template> &texts()
{
    static const std::vector<Template> all = madeAll(FitTexts);
    return all;
}

const std::vector<Template> &parts()
{
    static const std::vector<Template> all = madeAll(FitParts);
    return all;
}

bool isNumber(const QString &text)
{
    bool number = false;
    text.toDouble(&number);
    return number;
}

QString translated(const std::vector<Template> &templates, const QString &text, int depth);

// A part in the caller's words: a number in its decimal sign, a part with
// words of its own translated, each of a list ("; ") so, and each number of
// values named ("B = 36, lambda = 0.3"); any other (a parameter's or a
// model's name, a label) as it is.
QString localPart(const QString &part, int depth)
{
    if (isNumber(part))
        return localDecimals(part);
    if (depth > 3)
        return part;
    if (part.contains(QLatin1String("; "))) {
        QStringList items = part.split(QStringLiteral("; "));
        for (QString &item : items)
            item = localPart(item, depth + 1);
        return items.join(QStringLiteral("; "));
    }
    if (const QString words = translated(parts(), part, depth + 1); !words.isEmpty())
        return words;
    static const QRegularExpression values(QStringLiteral("^[^ ,=]+ = [^ ,]+(, [^ ,=]+ = [^ ,]+)*$"));
    if (values.match(part).hasMatch()) {
        QStringList items = part.split(QStringLiteral(", "));
        for (QString &item : items) {
            const qsizetype equals = item.indexOf(QLatin1String(" = "));
            const QString value = item.mid(equals + 3);
            if (isNumber(value))
                item = item.left(equals + 3) + localDecimals(value);
        }
        // With a decimal comma the values are told apart by semicolons.
        return items.join(QLocale().decimalPoint() == QLatin1String(",") ? QStringLiteral("; ") : QStringLiteral(", "));
    }
    return part;
}

// The text by the first template it matches, translated, each %n its part
// in the caller's words; empty where none matches.
QString translated(const std::vector<Template> &templates, const QString &text, int depth)
{
    for (const Template &t : templates) {
        const QRegularExpressionMatch m = t.pattern.match(text);
        if (!m.hasMatch())
            continue;
        const QString words = QCoreApplication::translate("FitTexts", t.source);
        QString shown;
        for (qsizetype i = 0; i < words.size(); ++i) {
            const int n = i + 1 < words.size() && words[i] == u'%' ? words[i + 1].digitValue() : -1;
            if (n < 0 || !t.group.contains(n)) {
                shown += words[i];
                continue;
            }
            shown += localPart(m.captured(t.group.value(n)), depth);
            ++i;
        }
        return shown;
    }
    return {};
}

} // namespace

QString localFitText(const QString &text)
{
    return translated(texts(), text, 0);
}

QString shownFitText(const QString &text)
{
    const QString local = localFitText(text);
    return local.isEmpty() ? text : local;
}

QStringList fitTextTemplates()
{
    QStringList all;
    for (const Template &t : texts())
        all << QString::fromUtf8(t.source);
    return all;
}

QString fitTextTemplate(const QString &text)
{
    for (const Template &t : texts())
        if (t.pattern.match(text).hasMatch())
            return QString::fromUtf8(t.source);
    return {};
}

QString localDecimals(const QString &number)
{
    QString text = number;
    const QString point = QLocale().decimalPoint();
    if (point != QLatin1String("."))
        text.replace(u'.', point);
    return text;
}

QString localRounded(double value, int decimals)
{
    return localDecimals(roundedTo(value, decimals));
}

QString localPValue(double p)
{
    if (!std::isfinite(p))
        return QStringLiteral("—");
    return p == 0 ? QStringLiteral("< 1e-300") : localDecimals(QString::number(p, 'g', 3));
}
