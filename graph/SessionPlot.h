#pragma once
// One picture of a session, drawn by the lab window's own graph: each sample
// run's rate with its ±1σ bar, its name, number and counting time; the
// background rate with its ±1σ band, background + L_C and background + L_D as
// lines; each series' χ² test. Text from the counter and the command line is
// made fit for XML. SVG, PDF or PNG by the file's name; needs a QApplication
// (the offscreen platform will do). False, with the reason in error, when the
// file cannot be written.
#include "experiment/RunReport.h"

#include <QList>
#include <QString>

#include <optional>

bool writeSessionPlot(const QString &path, const QString &title, const QList<RunReport> &runs,
                      const QList<SeriesReport> &series, const std::optional<Background> &background,
                      QString &error);
