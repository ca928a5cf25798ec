#pragma once
// What a graph shows, worked out without a widget, in the data's units: the
// markers with their exact bars, the fitted curve with its band, the pulls,
// the background, the session's limits, the legend's keys and lines, the
// titles and the axes' ranges. graph/Panels puts it on a QCustomPlot.
#include "graph/ExperimentGraph.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace graph {

// The share of a normal distribution within ±1σ: the confidence of the bars
// and of the band.
inline constexpr double OneSigma = 0.682689492137;

// An axis' range.
struct Span {
    double low = 0;
    double high = 1;
};

// One datum as drawn: a rate (a frequency, a session's run) with its bar.
struct Marker {
    double x = 0;
    double y = 0;
    double low = 0;        // the bar's lower end
    double high = 0;       // its upper end
    bool excluded = false; // left out of the fit: hollow and grey
    bool detected = false; // a session's run detected above the background: red
    bool ended = true;     // a session's run that ended; one that did not is hollow
    int point = -1;        // its index in the view's points; -1 for none
};

// A datum's pull under it, (n − μ)/√μ.
struct Pull {
    double x = 0;
    double value = 0;
    bool excluded = false;
};

// A line through points in order of x.
struct Curve {
    std::vector<double> x;
    std::vector<double> y;
};

// A band between two lines over the same x.
struct Band {
    std::vector<double> x;
    std::vector<double> low;
    std::vector<double> high;
};

// A rate with its ±1σ: a background.
struct Level {
    double value = 0;
    double sigma = 0;
};

// Another run over the same axes: its markers and its fitted curve, in the
// colour of its place among the overlays.
struct Overlay {
    QString name;
    std::vector<Marker> markers;
    Curve curve;
};

// What a key of the legend stands for.
enum class Part {
    Data,
    Excluded,
    Detected,
    Curve,
    Band,
    Background,
    FittedB,
    Gauss,
    BackgroundLevel,
    Critical,
    Limit,
    Component,  // one of the fitted model's terms alone (a double decay's half-lives)
    Subtracted, // the background taken off the net rates, its ±1σ about 0
    Overlay,    // another run drawn over the view's own
};

struct Key {
    Part part = Part::Data;
    QString text;
    int index = 0; // which of several of the part (the components, the overlays)
};

// A picture's content. Text is made fit for a picture (pictureText).
struct GraphContent {
    GraphView::Kind kind = GraphView::Kind::Points;
    QString title;
    QString xTitle;
    QString yTitle;
    bool logY = false;
    Span x, y;              // the data panel's axes; on a log axis every value drawn lies within y
    bool hasPulls = false;  // a panel of pulls under the data (Points, Histogram)
    Span pullSpan{-3, 3};
    double pullStep = 1;
    std::vector<Marker> markers; // Histogram: the frequency of each count; Session: the sample runs
    std::vector<Overlay> overlays; // Points: the other runs drawn over the same axes
    std::vector<Pull> pulls;     // one for each marker when the fit means something
    Curve curve;                 // the fitted model; the Poisson law for the histogram
    Band band;                   // the fitted rate's 68 % band (the delta method)
    Curve gauss;                 // Histogram: the Gaussian of the same mean
    std::vector<Curve> components; // the fitted model's terms alone, each with its key
    std::optional<Level> background; // Points: the measured background; Session: the one compared with
    std::optional<double> fittedB;
    std::optional<Level> subtracted; // the net views' B: its ±1σ about 0 on a linear axis
    std::vector<Span> shaded;    // x outside the fit's range
    Curve critical, limit;       // Session: background + L_C and + L_D, a step for each run
    QStringList ticks;           // Session: each marker's run, its name over its number and time
    QList<Key> keys;             // the legend's keys, in order
    QStringList lines;           // the result and the method, or the series' tests, a line each
    QString note;                // in the data panel's corner: the points that cannot be shown
    QLocale numbers = QLocale::c(); // the legend's and the axes' numbers
};

GraphContent graphContent(const GraphView &view);

// The content with x outside [low, high] shaded, both panels, as a range
// shades it (a drag's picture of the range it chooses).
void shadeOutside(GraphContent &content, double low, double high);

// Text for a picture: control characters have no place in XML (not even as
// references), so they go, and so do lone surrogates, non-characters and the
// explicit direction marks that would reverse the text after them.
QString pictureText(const QString &text);

} // namespace graph
