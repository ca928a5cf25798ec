#pragma once
// The workbook of a session: beside the record's own rows (its runs and
// polls, those of the session's runs), the points as the window shows them
// (each interval's count or each run's, the rate with its σ, in or out of
// the fit), the fits' results a figure a row, and for several runs the
// class's table. Titles German / English as the record's sheets; numbers as
// numbers, times as date-times.
#include "report/LabReport.h"
#include "workbook/Workbook.h"

#include <QList>
#include <QString>
#include <QStringList>

// The session's own sheets: points, fits, and the class where there is one.
QList<WorkbookSheet> sessionSheets(const LabReport &report);

// The workbook: the record's rows of the report's runs (none where source
// names no record: a session counted without one), then the session's
// sheets. Exit codes and the file's writing as exportWorkbook's.
int exportSessionWorkbook(const LabReport &report, const ExportSource &source, const QString &workbook,
                          QString &error, QStringList &warnings);
