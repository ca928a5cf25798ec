#pragma once
// A PDF as a reader sees it, through Debian's poppler-utils: its pages' size
// in points (pdfinfo) and its text (pdftotext, the lines as laid out).
#include <QSizeF>
#include <QString>

// The first page's size in points; an empty size when the file is no PDF.
QSizeF pdfPageSize(const QString &path);
// How many pages; 0 when the file is no PDF.
int pdfPages(const QString &path);
// The text of every page, the layout kept (pdftotext -layout), or in the
// order it was drawn (layout false: the same whatever the resolution).
QString pdfText(const QString &path, bool layout = true);
