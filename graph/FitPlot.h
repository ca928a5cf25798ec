#pragma once
// The picture of the fits, for a lab report, drawn by the lab window's own
// graph: for each fit a panel of the data with exact Poisson 68 % bars
// (Garwood), the fitted curve with its 68 % band, the measured background
// and the fitted B, a panel of pulls under it, the result and the method in
// the legend (a double decay's two half-lives each alone, dashed, beside
// them); for the Poisson test, the histogram of the interval counts
// with the Poisson and Gaussian curves. Decays on a logarithmic rate axis
// unless asked otherwise. One panel pair a fit, one under the other; a fit
// that failed is left out, one that means nothing shows its data and why.
// SVG, PDF or PNG by the file's name. Needs a QApplication (offscreen will do).
#include "graph/ExperimentGraph.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

struct FitPlotStyle {
    std::optional<bool> logY; // none: logarithmic for the decays, linear for the rest
    GraphView::Values values = GraphView::Values::Rates; // the rates as counted, R − B or ln(R − B)
    // What the title says of a run beyond its label, by its number in the
    // record: the day it began and the counter ("2026-12-16, Orvelt GZ-1").
    QHash<qint64, QString> runCaptions;
};

// A fit as the graph shows it: its observations, the fit, its background
// and its title.
GraphView fitView(const FitReport &report, const FitPlotStyle &style);

bool writeFitPlot(const QString &path, const QList<FitReport> &reports, const FitPlotStyle &style, QString &error);
