#pragma once
// The picture of the fits, as SVG: the data with exact Poisson 68 % error bars
// (Garwood), the fitted curve, a panel of pulls under it, the result and the
// method in the legend; for the Poisson test, the histogram of the interval
// counts with the Poisson and Gaussian curves. One panel pair a fit, one
// under the other. Needs a QGuiApplication for its fonts (offscreen will do).
#include <QList>
#include <QString>

struct FitReport;

bool writeFitPlot(const QString &path, const QList<FitReport> &reports, QString &error);
