/*
 * Presents the results of a class as a table model and writes the same table out as tab-separated
 * text and as HTML. Until setResults gives it results, the table has its columns but no rows. The
 * text of a cell is made in cell(), from which data() and both exports take it, so the window and
 * the copies read alike. classSummary builds the lines that the exports put under the table, from
 * the class results and the joint fit or the reason there is none.
 */
#include "lab/ClassTable.h"

#include "experiment/Figures.h"
#include "lab/ResultText.h"
#include "report/LabReport.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QLocale>

#include <cmath>

namespace {

// The report's words for the same lines, in its context: one translation for both.
QString reportWords(const char *text)
{
    // A text reaches this through a variable, where lupdate cannot find it, so the callers mark
    // their literals with QT_TRANSLATE_NOOP in the same context.
    return QCoreApplication::translate("Report", text);
}

// Why a row has no figure, in the window's words.
QString whyNone(const QString &error)
{
    if (error == QLatin1String("no meaningful result"))
        return ClassTable::tr("no meaningful result");
    if (error == QLatin1String("held fixed"))
        return ClassTable::tr("held fixed");
    if (error == QLatin1String("no figure"))
        return ClassTable::tr("no figure");
    // An empty answer from localFitText counts as no translation, and the error is then shown as
    // it came.
    const QString local = localFitText(error);
    return local.isEmpty() ? error : local;
}

QString warningsText(const QStringList &warnings)
{
    QStringList shown;
    for (const QString &w : warnings) {
        const QString local = localFitText(w);
        shown << (local.isEmpty() ? w : local);
    }
    return shown.join(QStringLiteral("; "));
}

QString figureTitle(const ClassResults &c)
{
    // A FitFigure with just the key and name filled in, so that figureName picks the title here as
    // it does for a fit's own figures.
    FitFigure f;
    f.key = c.key;
    f.name = c.name;
    const QString name = figureName(f);
    return c.unit.isEmpty() ? name : QStringLiteral("%1, %2").arg(name, c.unit);
}

// Names how p was found; every method other than the bootstrap, an empty one too, reads as the χ²
// distribution.
QString pMethodText(const FitReport &fit)
{
    if (fit.pMethod == QLatin1String("parametric-bootstrap"))
        return reportWords(QT_TRANSLATE_NOOP("Report", "parametric bootstrap, %1 sets, seed %2"))
            .arg(fit.pSets)
            .arg(fit.pSeed);
    return reportWords(QT_TRANSLATE_NOOP("Report", "χ² distribution"));
}

} // namespace

void ClassTable::setResults(const std::optional<ClassResults> &results)
{
    // A full reset, since the number of rows and the title of the figure column both change with
    // the results.
    beginResetModel();
    results_ = results;
    endResetModel();
}

int ClassTable::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell of the table, and cells have no children.
    return parent.isValid() || !results_ ? 0 : int(results_->rows.size());
}

int ClassTable::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : Columns;
}

QString ClassTable::cell(int r, int column) const
{
    // The exports call this with plain row numbers and no model index, so the range is checked
    // here as well as in data().
    if (!results_ || r < 0 || r >= results_->rows.size())
        return {};
    const ClassRow &row = results_->rows.at(r);
    switch (column) {
    case GroupColumn:
        return localRunName(row.label);
    case RunsColumn: {
        QStringList numbers;
        for (const qint64 run : row.runs)
            numbers << QString::number(run);
        return numbers.join(QStringLiteral(", "));
    }
    case StartColumn:
        return row.start.isValid() ? row.start.toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("—");
    case CounterColumn:
        return row.counter.isEmpty() ? QStringLiteral("—") : row.counter;
    case FigureColumn:
        return row.figure ? localFigureText(*row.figure) : tr("no result: %1").arg(whyNone(row.error));
    case IntervalColumn: {
        if (!row.figure || !row.figure->interval.found())
            return QStringLiteral("—");
        // Both ends get the decimals that suit sigma, never fewer than zero: were decimalsFor to
        // give -1, whole numbers would be shown. An end that is not finite becomes ∞.
        const int decimals = std::max(0, decimalsFor(row.figure->sigma));
        const auto end = [decimals](double v) { return std::isfinite(v) ? localRounded(v, decimals) : QStringLiteral("∞"); };
        return QStringLiteral("%1 … %2").arg(end(row.figure->interval.low), end(row.figure->interval.high));
    }
    case Chi2Column:
        return row.chi2 ? QStringLiteral("%1/%2").arg(localRounded(*row.chi2, 1)).arg(row.ndf) : QStringLiteral("—");
    case PColumn:
        // Needs a figure as well as χ², whereas the column before it shows χ² even for a row
        // without a result.
        return row.chi2 && row.figure ? localPValue(row.pValue) : QStringLiteral("—");
    case PullColumn:
        // The " !" carries the mark into the tab-separated text, which has no colour or bold.
        return row.pull ? localRounded(*row.pull, 1) + (row.marked ? QStringLiteral(" !") : QString()) : QStringLiteral("—");
    case WarningsColumn:
        return warningsText(row.warnings);
    }
    return {};
}

QVariant ClassTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !results_ || index.row() >= results_->rows.size())
        return {};
    const ClassRow &row = results_->rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cell(index.row(), index.column());
    case Qt::ToolTipRole:
        // Texts that may be too long for their column are repeated whole. This test comes before
        // the one for marked rows, so the warnings cell of a marked row shows its warnings and not
        // the remark on its pull.
        if (index.column() == WarningsColumn || (index.column() == FigureColumn && !row.figure))
            return cell(index.row(), index.column());
        if (row.marked)
            return tr("%1 lies %2σ from the others' mean: it does not agree with them.")
                .arg(localRunName(row.label), localRounded(std::abs(*row.pull), 1));
        return {};
    case Qt::ForegroundRole:
        // The same red as #c03020 in classHtml; change both together.
        return row.marked ? QVariant(QBrush(QColor(0xc0, 0x30, 0x20))) : QVariant();
    case Qt::FontRole:
        if (row.marked) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::TextAlignmentRole:
        // A test on a range of column numbers: a column inserted between Chi2Column and PullColumn
        // would be set right as well.
        if (index.column() >= Chi2Column && index.column() <= PullColumn)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

QVariant ClassTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case GroupColumn:
        return tr("Group");
    case RunsColumn:
        return tr("Run");
    case StartColumn:
        return tr("Start");
    case CounterColumn:
        return tr("Counter");
    case FigureColumn:
        return results_ ? figureTitle(*results_) : QString();
    case IntervalColumn:
        return tr("68 % interval");
    case Chi2Column:
        return QStringLiteral("χ²_λ/ndf");
    case PColumn:
        return QStringLiteral("p");
    case PullColumn:
        return tr("Pull");
    case WarningsColumn:
        return tr("Warnings");
    }
    return {};
}

QString jointLine(const FitReport &joint)
{
    QStringList runs;
    // Numbers of zero or less are left out: 3, 0, 5 is written as "3, 5".
    for (const qint64 run : joint.runs)
        if (run > 0)
            runs << QString::number(run);
    // Checked first, so that no half-life is quoted from a fit that means nothing. The reason
    // given is the fit's error or, when that is empty, its warnings.
    if (!fitMeansSomething(joint)) {
        const QString why = joint.error.isEmpty() ? warningsText(joint.warnings) : whyNone(joint.error);
        return reportWords(QT_TRANSLATE_NOOP("Report", "Joint fit of runs %1: no meaningful result (%2)"))
            .arg(runs.join(QStringLiteral(", ")), why);
    }
    // value(0) falls back to the first derived figure, or to an empty one if there are none; a
    // figure with the key half_life_min replaces it wherever it stands in the list.
    FitFigure halfLife = joint.derived.value(0);
    for (const FitFigure &f : joint.derived)
        if (f.key == QLatin1String("half_life_min"))
            halfLife = f;
    // The first arg fills %1 to %3 in one pass, the next %4, the last %5 and %6, so the calls must
    // keep this order. A translation may move the placeholders about but not renumber them.
    return reportWords(QT_TRANSLATE_NOOP("Report", "Joint fit of runs %1, one half-life for all, each run its own "
                                                   "amplitude: %2, χ²_λ/ndf = %3/%4, p = %5 (%6)"))
        .arg(runs.join(QStringLiteral(", ")), localFigureText(halfLife), localRounded(joint.chi2.value_or(0), 1))
        .arg(joint.ndf)
        .arg(localPValue(joint.pValue), pMethodText(joint));
}

// The joint fit's line comes last. Without a fit its place is taken by the reason, and with
// neither a fit nor a reason nothing is added.
QStringList classSummary(const ClassResults &c, const std::optional<FitReport> &joint, const QString &jointError)
{
    QStringList lines;
    for (const report::ClassLine &line : report::classLines(c, localRunName))
        lines << line.text;
    if (joint)
        lines << jointLine(*joint);
    else if (!jointError.isEmpty())
        lines << ClassTable::tr("No joint fit: %1").arg(whyNone(jointError));
    return lines;
}

namespace {

QStringList headers(const ClassTable &table)
{
    // Asked from headerData, so the exports carry the window's titles; without results the figure
    // column's title is empty.
    QStringList titles;
    for (int c = 0; c < table.columnCount(); ++c)
        titles << table.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return titles;
}

} // namespace

QString classTsv(const ClassTable &table, const QStringList &summary)
{
    // A tab or a line break inside a cell would split it: a space instead.
    const auto clean = [](QString text) { return text.replace(u'\t', u' ').replace(u'\n', u' '); };
    QStringList lines;
    QStringList titles = headers(table);
    for (QString &t : titles)
        t = clean(t);
    lines << titles.join(u'\t');
    for (int r = 0; r < table.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table.columnCount(); ++c)
            cells << clean(table.cell(r, c));
        lines << cells.join(u'\t');
    }
    // An empty line parts the table from the summary, and stands even if the summary is empty. Two
    // rows and one summary line make five lines: titles, two rows, the empty one and the summary.
    lines << QString();
    for (const QString &line : summary)
        lines << clean(line);
    return lines.join(u'\n') + u'\n';
}

// Names, warnings and titles are escaped one by one before they go in, so that a "<" or "&" in
// them stays text and does not break the markup.
QString classHtml(const ClassTable &table, const QStringList &summary)
{
    QString html = QStringLiteral("<table border='1' cellspacing='0' cellpadding='3'><thead><tr>");
    for (const QString &t : headers(table))
        html += QStringLiteral("<th>%1</th>").arg(t.toHtmlEscaped());
    html += QStringLiteral("</tr></thead><tbody>");
    for (int r = 0; r < table.rowCount(); ++r) {
        const bool marked = table.results() && table.results()->rows.at(r).marked;
        // HTML takes nothing from the model's colour and font roles, so a marked row gets its red
        // and bold again here, in the row's own style.
        html += marked ? QStringLiteral("<tr style='color:#c03020;font-weight:bold'>") : QStringLiteral("<tr>");
        for (int c = 0; c < table.columnCount(); ++c)
            html += QStringLiteral("<td>%1</td>").arg(table.cell(r, c).toHtmlEscaped());
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</tbody></table>");
    for (const QString &line : summary)
        html += QStringLiteral("<p>%1</p>").arg(line.toHtmlEscaped());
    return html;
}
