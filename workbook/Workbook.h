#pragma once
// geiger-measure --export: the measurement record as a workbook for a
// spreadsheet, written with libxlsxwriter. The CSV files stay the record; the
// workbook is a copy to read, made again whenever it is wanted.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

// Where the record is: a directory holding messungen.csv and
// messungen-polls.csv, or a record's runs file (its polls beside it, as
// NAME-polls.csv).
struct ExportSource {
    QString runs;
    QString polls;
};
ExportSource exportSource(const QString &directoryOrFile);

// Writes the workbook: a sheet of the runs and one of the polls. Numbers go
// in as numbers, the start and end as date-times in the local time zone
// (named in the column's title), all text as text, never as a formula; a text
// longer than a cell holds is cut, ending in "…[cut]", and said in warnings.
// The workbook is written beside its place and renamed into it only when
// whole and on the disk: a workbook already there stays as it was when the
// export fails (a symbolic link is followed and stays). The exit code: 0, 2
// when the record cannot be read (the reason in error), 1 when the workbook
// cannot be written or a sheet could not hold every row. With runs given,
// only their rows (a session's runs) go into the sheets.
//
// More sheets may follow the record's (a session's points, its fits, a
// class's table): each a row of titles, then its rows, a cell a value:
// numbers (double, int) as numbers, QDateTime as a date-time in the local
// time zone, anything else as text, an invalid value as an empty cell. A
// source without a runs file gives the more sheets alone.
struct WorkbookSheet {
    QString name; // at most 31 characters, as a spreadsheet names a sheet
    QStringList titles;
    QList<QVariantList> rows;
};
int exportWorkbook(const ExportSource &source, const QString &workbook, QString &error, QStringList &warnings,
                   const QList<qint64> &runs = {}, const QList<WorkbookSheet> &sheets = {});
