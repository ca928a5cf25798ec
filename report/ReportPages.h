#pragma once
// A lab report laid out on pages: the text by QTextDocument (in points, its
// fonts sized in points whatever the device's resolution), each graph drawn
// in its place by the same QCustomPlot code as the window's and the files'
// (graph/ViewsPicture), a page number and the day at each page's foot. The
// pages are those of any paged device: a PDF (writeReport: A4, written
// beside its place and renamed into it once whole), or a printer the window
// sets up. Needs a QApplication (the offscreen platform will do).
#include "report/LabReport.h"

#include <QString>

class QPagedPaintDevice;

// Paints the report onto the device's pages, beginning and ending its
// painter; false with the reason in error when the device cannot be painted on.
bool paintReport(const LabReport &report, QPagedPaintDevice &device, QString &error);

// The report as a PDF of A4 pages at path: written beside it under a name
// of its own, put on the disk and renamed into place only when whole, so a
// file already there stays as it was when the writing fails (a symbolic
// link is followed and stays). False with the reason in error.
bool writeReport(const QString &path, const LabReport &report, QString &error);

// The report's text as the pages lay it out (HTML), for a window that shows it.
QString reportHtml(const LabReport &report);
