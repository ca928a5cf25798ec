#pragma once
#include "measure/Session.h"

#include <QList>
#include <QString>

#include <optional>

// One picture of a session, as SVG: each sample run's rate with its ±1σ bar,
// the background rate and the detection limit (background + L_D) as lines.
// Drawn with Qt's SVG generator; needs a QGuiApplication for its fonts (the
// offscreen platform will do). False, with the reason in error, when the file
// cannot be written.
bool writeSessionPlot(const QString &path, const QString &title, const QList<RunReport> &runs,
                      const std::optional<Background> &background, QString &error);
