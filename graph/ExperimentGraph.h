#pragma once
// The lab's pictures on QCustomPlot, for the window and for files alike: a
// view (the data, the fit, the background, the session) drawn into a plot the
// caller owns, with the mouse choosing a range or a point on it, or written
// to an SVG, PDF or PNG file. What the picture shows is worked out by
// graph/GraphContent without any widget; graph/Panels puts it on the plot.
#include "experiment/Experiment.h" // FitReport, ExperimentBackground
#include "experiment/RunReport.h"  // RunReport, SeriesReport, Background
#include "fit/Fit.h"

#include <QList>
#include <QLocale>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// One datum of a view: a count and where it was taken.
struct GraphPoint {
    fit::Observation observation; // count over [begin, end] minutes since the run's start, or at x
    bool excluded = false;        // left out of the fit: drawn hollow and grey, its pull too
};

// Another run drawn over a view's own (several runs at once): its points
// and its fit's curve in a colour of its own, named in the legend. Its
// points are not found under the mouse; its pulls are not drawn.
struct GraphRun {
    QString name;
    QList<GraphPoint> points;
    std::optional<FitReport> fit;
};

// What a picture shows: its data, the fit made to it, and how to draw it.
struct GraphView {
    enum class Kind { Points, Histogram, Session };
    Kind kind = Kind::Points;
    QString title;         // the picture's title (sample, day, counter)
    QString xTitle;        // "time since the run's start, min", "thickness, mm"
    bool overTime = false; // x is the interval's middle in minutes (decays); else observation.x
    QList<GraphPoint> points;                       // Points: drawn as rates (count / minutes)
    std::optional<ExperimentBackground> background; // measured background: a ±1σ band
    std::optional<FitReport> fit; // curve + band + fitted B + pulls + legend, when it has problem and result;
                                  // a report that means nothing shows its data and its warnings, no curve
    QList<GraphRun> overlaid;     // Points: other runs over the same axes, each in its colour
    QString pointsName;           // with others overlaid: the legend's name of the points' own run
    std::vector<std::int64_t> histogram;            // Histogram: the interval counts (poisson)
    QList<RunReport> runs;                          // Session: the runs, the samples drawn
    QList<SeriesReport> series;                     // Session: each series' χ² test, a line each
    std::optional<Background> sessionBackground;    // Session: the band with background + L_C and + L_D
    std::optional<bool> logY; // none: semi-log for the decays, linear for the rest
    // What the points and the fitted curve stand for (Points): the rates as
    // counted; the net rate R − B, the fitted B taken off where the fit has
    // one (what its curve stands on), else the measured background, on a
    // linear axis whatever logY asks (a net rate may be below 0); or
    // ln(R − B) on a linear axis, a straight line for one half-life. A
    // count's bar is its Garwood bar shifted by B: B's own σ is one shift
    // common to every point, said in the legend (and drawn as a band about
    // 0 on the net axis), not added to each bar. A point with R − B ≤ 0 has
    // no logarithm: the picture says how many are not shown. Without a
    // background to take off, the rates as counted, and the picture says so.
    enum class Values { Rates, NetRates, LogNetRates };
    Values values = Values::Rates;
    std::optional<std::pair<double, double>> range; // the fit limited to [low, high] of x: outside shaded
    bool withResult = true; // the result's lines under the legend (a window may show them beside)
    bool legend = true;     // the legend's keys; a small window's graph leaves them for the data
    bool pulls = true;      // the pulls' panel under the data, where the content has one; the same
    // The result's lines as the caller words them (the lab's, in its
    // language); none: the fit's own, in English, as geiger-measure writes them.
    std::optional<QStringList> resultLines;
    // The numbers of the legend and the axes: C (a decimal point) for
    // geiger-measure's files, the window's locale in the lab.
    QLocale numbers = QLocale::c();
};

class QCustomPlot;
class QCPAxisRect;
namespace graph {
struct GraphContent;
struct Panels;
}

// A view drawn into a QCustomPlot that the caller owns and shows.
class ExperimentGraph {
public:
    explicit ExperimentGraph(QCustomPlot &plot); // fills that plot; does not own it
    ~ExperimentGraph();
    ExperimentGraph(const ExperimentGraph &) = delete;
    ExperimentGraph &operator=(const ExperimentGraph &) = delete;

    // Replaces whatever the plot showed by the view, and redraws with
    // replot(rpQueuedReplot), so several views shown in a row cost one
    // repaint. Long texts are cut to the plot's width at the time. A view
    // that differs from the last one only in its data (a poll more, a new
    // fit) updates the plot's data in place.
    void show(const GraphView &view);
    // The next view builds the plot anew (the plot was resized, or emptied).
    void rebuild();

    // The index into view.points of the point drawn nearest to a pixel of
    // the plot, within a few pixels; none over empty space, and for views
    // without points. As the plot was last laid out (by its last replot).
    std::optional<int> pointAt(const QPointF &pixel) const;

    // The left button on the data's panel of a view of points: pressed,
    // dragged along x and released, it chooses [low, high] of x (beyond the
    // panel's sides, to its edge), shaded as the range is while the drag
    // goes on; then the picture is as shown before unless the caller shows
    // its view with the range at once. Escape, or the focus going
    // elsewhere, gives a drag up.
    std::function<void(double low, double high)> OnRangeDragged;
    // Pressed and released without a drag: a click, at the pixel pressed
    // (pointAt finds its point).
    std::function<void(const QPointF &pixel)> OnClicked;

private:
    struct Drawn {
        double x = 0;
        double y = 0;
        int point = 0;
    };
    // The data panel's x from its left to its right edge, as laid out.
    struct XAxis {
        double low = 0, high = 1;
        double left = 0, right = 1; // pixels
        double at(double pixel) const; // x at a pixel, the edge's beyond the sides
    };
    class Mouse;
    friend class Mouse;

    void place(const graph::GraphContent &content);
    std::optional<XAxis> axisAt(const QPointF &pixel) const; // none off the data's panel of points
    void showDragged(const std::pair<double, double> &range);

    QCustomPlot &plot_;
    std::unique_ptr<graph::Panels> panels_; // the panels shown, with their fills
    std::unique_ptr<graph::GraphContent> content_; // what the last view showed, for a drag's picture
    QPointer<QCPAxisRect> main_; // the data's panel, whose axes place the points
    std::vector<Drawn> drawn_;   // the points as drawn, in the data's units
    unsigned shown_ = 0;         // views shown so far
    std::unique_ptr<Mouse> mouse_;
};

// The view into a file, by its name: .png (twice the size, for print), .pdf,
// anything else SVG (QCustomPlot's savePng/savePdf, toPainter onto a
// QSvgGenerator for SVG); false with the reason in error. Needs a
// QApplication (the offscreen platform will do).
bool writeGraph(const QString &path, const GraphView &view, const QSize &size, QString &error);
