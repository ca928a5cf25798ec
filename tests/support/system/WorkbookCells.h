#pragma once
// A workbook's cells as a spreadsheet reads them, for the tests of the
// export: the sheet's XML taken out of the archive by Python's zipfile (an
// archive that is not whole is no workbook) and read cell by cell.
#include <QHash>
#include <QPair>
#include <QString>

// The cells of a workbook's sheet (1, 2, ...), by reference ("B2"): the
// cell's type ("n" for a number, "inlineStr" or "s" for text, "f" for a
// formula) and its text.
QHash<QString, QPair<QString, QString>> sheetCells(const QString &workbook, int sheet);
