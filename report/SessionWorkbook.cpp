/*
 * Turns a LabReport into worksheets held in memory and hands them to exportWorkbook, which does
 * the writing. Each sheet is a title, a list of column headings and rows of QVariants matched to
 * the headings by position alone, so a heading and its cell must be added, moved or removed
 * together. An invalid QVariant stands for a figure that does not exist, which keeps the later
 * cells in their columns. The sheets are built afresh from the report on each call, and no state
 * is kept between calls.
 */
#include "report/SessionWorkbook.h"

#include <cmath>

namespace {

// Infinity and NaN become an empty cell, so an open limit is not shown as a number.
QVariant finite(double v)
{
    return std::isfinite(v) ? QVariant(v) : QVariant();
}

WorkbookSheet pointsSheet(const LabReport &report)
{
    WorkbookSheet sheet{QStringLiteral("Punkte - points"),
                        {QStringLiteral("Lauf / run"), QStringLiteral("Probe / label"),
                         QStringLiteral("Intervall / interval"), QStringLiteral("von / from (min)"),
                         QStringLiteral("bis / to (min)"), QStringLiteral("Wert / value"),
                         QStringLiteral("Zählzeit / time (min)"), QStringLiteral("Impulse / count"),
                         QStringLiteral("Zählrate / rate (ipm)"), QStringLiteral("σ Zählrate / rate σ (ipm)"),
                         QStringLiteral("angepasst / in the fit")},
                        {}};
    // Rows follow the order of report.fits. The interval index counts from 0 and is shown from 1,
    // so index 0 reads 1; a negative index means the point has no interval, and number, begin and
    // end all stay empty.
    for (const FitReport &fit : report.fits)
        for (const ReportPoint &p : reportPoints(report, fit))
            sheet.rows << QVariantList{p.run,
                                       p.label,
                                       p.interval >= 0 ? QVariant(p.interval + 1) : QVariant(),
                                       p.interval >= 0 ? QVariant(p.begin) : QVariant(),
                                       p.interval >= 0 ? QVariant(p.end) : QVariant(),
                                       p.value ? QVariant(*p.value) : QVariant(),
                                       p.minutes,
                                       p.count,
                                       p.rate,
                                       p.rateSigma,
                                       p.inFit ? QStringLiteral("ja / yes") : QStringLiteral("nein / no")};
    return sheet;
}

// Adds one row per figure, or a single row for a fit that failed or is not meaningful, so that it
// still appears with its reason. The three cells of head open either kind of row.
void addFit(WorkbookSheet &sheet, const FitReport &fit)
{
    QStringList runs;
    for (const qint64 run : fit.runs)
        runs << QString::number(run);
    const QVariantList head{fit.model, runs.join(QStringLiteral(", ")), fit.subject};
    if (!fit.error.isEmpty() || !fit.meaningful) {
        // Ten empty cells and the reason follow the three of head: 3 + 10 + 1 = 14, which puts the
        // reason under the warnings heading. An error displaces the warnings; they are joined here
        // only when error is empty.
        sheet.rows << head + QVariantList{QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(),
                                          QVariant(), QVariant(), QVariant(), QVariant(),
                                          fit.error.isEmpty() ? fit.warnings.join(QStringLiteral("; ")) : fit.error};
        return;
    }
    QList<FitFigure> figures = fit.parameters;
    figures << fit.derived;
    // Fit-wide cells (χ², ndf, p, method, warnings) repeat on each figure's row, so a row can be
    // read or filtered alone. A fixed figure has no σ, and without chi2 its ndf and p stay empty
    // too.
    for (const FitFigure &f : std::as_const(figures))
        sheet.rows << head + QVariantList{report::figureName(f, fit.model),
                                          f.value,
                                          f.fixed ? QVariant() : QVariant(f.sigma),
                                          f.interval.found() ? finite(f.interval.low) : QVariant(),
                                          f.interval.found() ? finite(f.interval.high) : QVariant(),
                                          f.unit,
                                          fit.chi2 ? QVariant(*fit.chi2) : QVariant(),
                                          fit.chi2 ? QVariant(fit.ndf) : QVariant(),
                                          fit.chi2 ? finite(fit.pValue) : QVariant(),
                                          fit.pMethod,
                                          fit.warnings.join(QStringLiteral("; "))};
}

WorkbookSheet fitsSheet(const LabReport &report)
{
    WorkbookSheet sheet{QStringLiteral("Anpassung - fit"),
                        {QStringLiteral("Modell / model"), QStringLiteral("Läufe / runs"),
                         QStringLiteral("Angepasst / fitted"), QStringLiteral("Größe / figure"),
                         QStringLiteral("Wert / value"), QStringLiteral("σ"), QStringLiteral("68 % untere Grenze / 68 % low"),
                         QStringLiteral("68 % obere Grenze / 68 % high"), QStringLiteral("Einheit / unit"),
                         QStringLiteral("χ²_λ"), QStringLiteral("ndf"), QStringLiteral("p"),
                         QStringLiteral("p-Verfahren / p method"), QStringLiteral("Warnungen / warnings")},
                        {}};
    for (const FitReport &fit : report.fits)
        addFit(sheet, fit);
    // The joint fit comes last, after the single ones, in the same columns.
    if (report.joint)
        addFit(sheet, *report.joint);
    return sheet;
}

} // namespace

QList<WorkbookSheet> sessionSheets(const LabReport &report)
{
    QList<WorkbookSheet> sheets{pointsSheet(report), fitsSheet(report)};
    if (const auto group = reportClass(report)) {
        const SheetRows rows = classRows(*group);
        sheets << WorkbookSheet{QStringLiteral("Klasse - class"), rows.titles, rows.rows};
    }
    return sheets;
}

int exportSessionWorkbook(const LabReport &report, const ExportSource &source, const QString &workbook,
                          QString &error, QStringList &warnings)
{
    // Only positive run numbers select rows of the record: runs 0 and 12 give the list {12}. The
    // session's own sheets still cover the whole report, since sessionSheets gets it unfiltered.
    QList<qint64> runs;
    for (const ExperimentRun &run : report.runs)
        if (run.run > 0)
            runs << run.run;
    // A session without a record, or runs none of which it numbered: its own sheets alone.
    const ExportSource rows = runs.isEmpty() ? ExportSource{} : source;
    return exportWorkbook(rows, workbook, error, warnings, runs, sessionSheets(report));
}
