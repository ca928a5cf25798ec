// The lab graph's time on a shown QCustomPlot of 860 x 640 on the offscreen
// platform: a decay of 10,000 intervals of 5 s (250 pulses an interval down
// to a few) with their Garwood bars, linear and semi-log, then with the
// fitted curve and its 68 % band, and as ln(R − B) with its fitted line;
// and a drag over the data choosing a range, each move's picture with the
// range shaded until repainted. For each: replot() (the whole picture
// drawn into the plot's buffer, what a frame of the live graph costs) and
// show() (the view worked out and put on the plot, then a queued replot),
// each the median of several; antialiased and not (the graph leaves
// antialiasing off above 2,000 points). The aim is a replot within a frame,
// 16 ms. Meant for a Release build.
//
// bench_graph [points] [repeats]   (default 10000 and 15)
// Prints tab-separated rows: what, median ms, slowest ms.
#include "fit/Fit.h"
#include "fit/Models.h"
#include "graph/ExperimentGraph.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

namespace {

// A decay of `n` intervals of 5 s: 3000 ipm at the start, a half-life of
// n/30 minutes, over 30 ipm; counts drawn with a fixed seed.
std::vector<fit::Observation> decay(int n)
{
    std::mt19937_64 random(1);
    const double minutes = 5.0 / 60, lambda = std::log(2.0) / (n / 30.0);
    std::vector<fit::Observation> data;
    for (int i = 0; i < n; ++i) {
        const double t0 = i * minutes, t1 = t0 + minutes;
        const double mu = 3000 / lambda * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) + 30 * minutes;
        data.push_back({double(std::poisson_distribution<long long>(mu)(random)), t0, t1, 0, false});
    }
    return data;
}

FitReport fitted(const std::vector<fit::Observation> &data)
{
    fit::FitOptions options;
    options.profile = false;
    options.goodness = false;
    FitReport report;
    report.model = QStringLiteral("decay");
    report.subject = QStringLiteral("%1 intervals of 5 s").arg(data.size());
    report.problem = fit::decayProblem(data, std::nullopt);
    report.result = fit::fitPoisson(*report.problem, options);
    if (!report.result) {
        std::fprintf(stderr, "bench_graph: the decay could not be fitted\n");
        std::exit(1);
    }
    report.meaningful = report.result->meaningful;
    return report;
}

double milliseconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

void row(const char *what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf("%s\t%.2f\t%.2f\n", what, ms[ms.size() / 2], ms.back());
}

// A drag across the data's panel with the left button, as the mouse sends
// it: each move's picture (the range shaded) until it is repainted.
void dragged(QCustomPlot &plot, ExperimentGraph &graph, const GraphView &view, int repeats)
{
    graph.show(view);
    QCoreApplication::processEvents();
    const QRect area = plot.axisRects().first()->rect();
    const QPointF from(area.left() + 0.2 * area.width(), area.center().y());
    const auto send = [&plot](QEvent::Type type, const QPointF &at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, plot.mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&plot, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    std::vector<double> moves;
    for (int i = 0; i <= repeats; ++i) {
        const QPointF to = from + QPointF(0.3 * area.width() + 3 * i, 0);
        const double ms = milliseconds([&] {
            send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
            QCoreApplication::processEvents(); // the queued replot
        });
        if (i > 0) // the first builds the panels with their shading
            moves.push_back(ms);
    }
    send(QEvent::MouseButtonRelease, from + QPointF(0.5 * area.width(), 0), Qt::LeftButton, Qt::NoButton);
    row("drag, a move's picture, with the fitted curve and band", moves);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int points = argc > 1 ? std::max(10, std::atoi(argv[1])) : 10000;
    const int repeats = argc > 2 ? std::max(3, std::atoi(argv[2])) : 15;

    QCustomPlot plot;
    plot.resize(860, 640);
    plot.show();
    QCoreApplication::processEvents();
    ExperimentGraph graph(plot);

    const std::vector<fit::Observation> data = decay(points);
    GraphView view;
    view.overTime = true;
    view.title = QStringLiteral("decay");
    view.xTitle = QStringLiteral("time since the run's start, min");
    for (const fit::Observation &o : data)
        view.points << GraphPoint{o, false};
    GraphView withFit = view;
    withFit.fit = fitted(data);
    GraphView linear = view;
    linear.logY = false;
    GraphView logNet = withFit;
    logNet.values = GraphView::Values::LogNetRates;

    std::printf("%d points, %dx%d, median of %d\nwhat\tmedian ms\tslowest ms\n", points, plot.width(), plot.height(),
                repeats);
    struct Case {
        const char *replot, *show;
        const GraphView *view;
    };
    for (const Case &c : {Case{"replot, points with bars, linear", "show, points with bars, linear", &linear},
                          Case{"replot, points with bars, semi-log", "show, points with bars, semi-log", &view},
                          Case{"replot, with the fitted curve and band", "show, with the fitted curve and band", &withFit},
                          Case{"replot, ln(R - B) with the fitted line", "show, ln(R - B) with the fitted line", &logNet}}) {
        std::vector<double> shows, replots, antialiased;
        for (int i = 0; i < repeats; ++i) {
            shows.push_back(milliseconds([&] {
                graph.show(*c.view);
                QCoreApplication::processEvents(); // the queued replot
            }));
        }
        for (int i = 0; i < repeats; ++i)
            replots.push_back(milliseconds([&] { plot.replot(); }));
        const QCP::AntialiasedElements chosen = plot.notAntialiasedElements();
        plot.setNotAntialiasedElements(QCP::aeNone);
        for (int i = 0; i < repeats; ++i)
            antialiased.push_back(milliseconds([&] { plot.replot(); }));
        plot.setNotAntialiasedElements(chosen);
        row(c.replot, replots);
        row((std::string(c.replot) + ", antialiased").c_str(), antialiased);
        row(c.show, shows);
    }
    dragged(plot, graph, withFit, repeats);
    return 0;
}
