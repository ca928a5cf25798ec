// The lab's graph on a real QCustomPlot, on the offscreen platform: the
// markers and their exact bars as the plot holds them, a log axis over zero
// counts, points left out of the fit and points newer than it, the range
// shaded, a point found under the mouse, the range dragged with the mouse
// and a click told apart from a drag, the net rates and their logarithm,
// a double decay's half-lives each alone, views that must draw cleanly
// however little or odd they hold, text made fit for XML, and the three
// file formats.
#include "experiment/Experiment.h"
#include "experiment/Figures.h"
#include "graph/ExperimentGraph.h"
#include "graph/FitPlot.h"
#include "graph/GraphContent.h"
#include "statistics/Statistics.h"

#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "XmlProblem.h"
#include <QPointer>
#include <QXmlStreamReader>
#include <QtEndian>

#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr double OneSigma = 0.682689492137;

// Points of `minutes` each, one after the other, with the counts given.
QList<GraphPoint> pointsOf(const std::vector<double> &counts, double minutes = 1)
{
    QList<GraphPoint> points;
    for (size_t i = 0; i < counts.size(); ++i)
        points << GraphPoint{fit::Observation{counts[i], double(i) * minutes, double(i + 1) * minutes, 0, false}};
    return points;
}

GraphView decayView(const std::vector<double> &counts, double minutes = 1)
{
    GraphView view;
    view.overTime = true;
    view.xTitle = QStringLiteral("time since the run's start, min");
    view.points = pointsOf(counts, minutes);
    return view;
}

// A decay polled every 15 s for 20 min, 2000 ipm at the start, a half-life
// of 2.5 min over 30 ipm, each interval counting what it expects (rounded).
ExperimentRun decayRun()
{
    ExperimentRun run;
    run.run = 2;
    run.label = QStringLiteral("Ba-137m");
    run.outcome = QStringLiteral("ended");
    const double lambda = std::log(2.0) / 2.5;
    qint64 total = 0;
    for (int i = 1; i <= 80; ++i) {
        const double t0 = (i - 1) / 4.0, t1 = i / 4.0;
        total += std::llround(2000 / lambda * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) + 30 * 0.25);
        run.polls.push_back({15.0 * i, total});
    }
    run.minutes = 20;
    run.count = total;
    return run;
}

FitReport decayReport()
{
    ExperimentOptions options;
    options.fitModel = QStringLiteral("decay");
    QString error;
    const auto reports = fitExperiment(options, {decayRun()}, std::nullopt, error);
    if (!reports || reports->isEmpty())
        qFatal("no decay fit: %s", qPrintable(error));
    return reports->first();
}

// A run of `intervals` intervals of `minutes`: sources decaying from their
// initial rate (ipm) with their half-lives (min) over a background (ipm),
// each interval's count drawn with a fixed seed.
ExperimentRun seededDecay(const std::vector<std::pair<double, double>> &sources, double background, int intervals,
                          double minutes, unsigned seed)
{
    std::mt19937_64 random(seed);
    ExperimentRun run;
    run.run = 1;
    run.label = QStringLiteral("seeded");
    run.outcome = QStringLiteral("ended");
    qint64 total = 0;
    for (int i = 1; i <= intervals; ++i) {
        const double t0 = (i - 1) * minutes, t1 = i * minutes;
        double mu = background * minutes;
        for (const auto &[rate, halfLife] : sources) {
            const double lambda = std::log(2.0) / halfLife;
            mu += rate / lambda * (std::exp(-lambda * t0) - std::exp(-lambda * t1));
        }
        total += std::poisson_distribution<qint64>(mu)(random);
        run.polls.push_back({60 * minutes * i, total});
    }
    run.minutes = intervals * minutes;
    run.count = total;
    return run;
}

FitReport fitted(const QString &model, const ExperimentRun &run)
{
    ExperimentOptions options;
    options.fitModel = model;
    QString error;
    const auto reports = fitExperiment(options, {run}, std::nullopt, error);
    if (!reports || reports->isEmpty() || !fitMeansSomething(reports->first()))
        qFatal("no %s fit: %s", qPrintable(model), qPrintable(error));
    return reports->first();
}

double parameter(const FitReport &r, const char *name)
{
    return r.result->value[size_t(r.result->index(name))];
}

// The plottables of a kind the graph named so.
template <class T>
QList<T *> named(QCustomPlot &plot, const QString &name)
{
    QList<T *> found;
    for (int i = 0; i < plot.plottableCount(); ++i)
        if (auto *p = qobject_cast<T *>(plot.plottable(i)); p && p->objectName() == name)
            found << p;
    return found;
}

int dataCount(QCustomPlot &plot, const QString &name)
{
    int n = 0;
    for (QCPGraph *g : named<QCPGraph>(plot, name))
        n += g->dataCount();
    return n;
}

// Every range of every axis finite and not empty.
QString axesProblem(QCustomPlot &plot)
{
    for (QCPAxisRect *rect : plot.axisRects())
        for (QCPAxis *axis : rect->axes()) {
            const QCPRange r = axis->range();
            if (!std::isfinite(r.lower) || !std::isfinite(r.upper) || !(r.upper > r.lower))
                return QStringLiteral("an axis from %1 to %2").arg(r.lower).arg(r.upper);
            if (axis->scaleType() == QCPAxis::stLogarithmic && !(r.lower > 0))
                return QStringLiteral("a log axis from %1").arg(r.lower);
        }
    return {};
}

// A graph's points in order of x.
QList<QPointF> pointsOf(const QCPGraph &graph)
{
    QList<QPointF> points;
    for (auto i = graph.data()->constBegin(); i != graph.data()->constEnd(); ++i)
        points << QPointF(i->key, i->value);
    return points;
}

// The markers' graph (filled ones) with its error bars.
std::pair<QCPGraph *, QCPErrorBars *> markersOf(QCustomPlot &plot)
{
    for (QCPErrorBars *bars : named<QCPErrorBars>(plot, QStringLiteral("bars")))
        if (auto *graph = qobject_cast<QCPGraph *>(bars->dataPlottable());
            graph && graph->objectName() == QLatin1String("markers"))
            return {graph, bars};
    return {nullptr, nullptr};
}

QStringList legendKeys(QCustomPlot &plot)
{
    QStringList keys;
    for (QCPLegend *legend : plot.findChildren<QCPLegend *>())
        for (int i = 0; i < legend->itemCount(); ++i)
            if (auto *item = qobject_cast<QCPPlottableLegendItem *>(legend->item(i)))
                keys << item->plottable()->name();
    return keys;
}

// The spans of x shaded, in order.
QList<std::pair<double, double>> shadedSpans(QCustomPlot &plot)
{
    QList<std::pair<double, double>> shaded;
    for (int i = 0; i < plot.itemCount(); ++i)
        if (auto *rect = qobject_cast<QCPItemRect *>(plot.item(i)))
            shaded << std::pair{rect->topLeft->coords().x(), rect->bottomRight->coords().x()};
    std::sort(shaded.begin(), shaded.end());
    return shaded;
}

// The texts of an SVG file, an element each.
QStringList svgTexts(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QXmlStreamReader xml(&file);
    QStringList texts;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("text"))
            texts << xml.readElementText(QXmlStreamReader::IncludeChildElements);
    return texts;
}

QString noteOf(QCustomPlot &plot)
{
    for (int i = 0; i < plot.itemCount(); ++i)
        if (auto *text = qobject_cast<QCPItemText *>(plot.item(i)); text && text->objectName() == QLatin1String("note"))
            return text->text();
    return {};
}

} // namespace

Q_DECLARE_METATYPE(GraphView)

class GraphTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QCustomPlot plot;

    // Shows the view on the plot at a window's size and lays it out.
    void draw(ExperimentGraph &graph, const GraphView &view)
    {
        plot.resize(800, 600);
        graph.show(view);
        plot.replot();
    }

private slots:
    // Each count's bar is its Garwood 68 % interval over its minutes: a
    // zero has an upper bar, a few counts a longer one above than below.
    void barsAreExactIntervals()
    {
        ExperimentGraph graph(plot);
        const std::vector<double> counts{0, 2, 40, 10000};
        GraphView view = decayView(counts, 2);
        view.logY = false;
        draw(graph, view);
        const QList<QCPErrorBars *> bars = named<QCPErrorBars>(plot, QStringLiteral("bars"));
        QCOMPARE(bars.size(), 1);
        QCOMPARE(bars[0]->dataCount(), int(counts.size()));
        auto *markers = qobject_cast<QCPGraph *>(bars[0]->dataPlottable());
        QVERIFY(markers);
        for (int i = 0; i < bars[0]->dataCount(); ++i) {
            const double rate = markers->data()->at(i)->value;
            const CountInterval exact = poissonInterval(std::llround(rate * 2), OneSigma);
            const QCPErrorBarsData bar = *(bars[0]->data()->begin() + i);
            QVERIFY(std::abs(rate - bar.errorMinus - exact.lower / 2) < 1e-9 * (1 + rate));
            QVERIFY(std::abs(rate + bar.errorPlus - exact.upper / 2) < 1e-9 * (1 + rate));
            if (rate == 0)
                QVERIFY(bar.errorMinus == 0 && bar.errorPlus > 0.9);
            if (rate == 1)
                QVERIFY(bar.errorPlus > 1.5 * bar.errorMinus);
        }
    }

    // Nothing but zeros on a log axis: the axis and every marker and bar
    // stay finite and on it.
    void zeroCountsOnALogAxis()
    {
        ExperimentGraph graph(plot);
        GraphView view = decayView(std::vector<double>(30, 0));
        view.logY = true;
        draw(graph, view);
        QVERIFY2(axesProblem(plot).isEmpty(), qPrintable(axesProblem(plot)));
        QCPAxisRect *data = plot.axisRects().first();
        QCOMPARE(data->axis(QCPAxis::atLeft)->scaleType(), QCPAxis::stLogarithmic);
        const double bottom = data->axis(QCPAxis::atLeft)->range().lower;
        auto *bars = named<QCPErrorBars>(plot, QStringLiteral("bars")).value(0);
        QVERIFY(bars && bars->dataCount() == 30);
        auto *markers = qobject_cast<QCPGraph *>(bars->dataPlottable());
        for (int i = 0; i < bars->dataCount(); ++i) {
            const double y = markers->data()->at(i)->value;
            const QCPErrorBarsData bar = *(bars->data()->begin() + i);
            QVERIFY(y >= bottom && y - bar.errorMinus >= bottom && std::isfinite(y + bar.errorPlus));
            QVERIFY(bar.errorPlus > 0);
            QVERIFY(std::isfinite(data->axis(QCPAxis::atLeft)->coordToPixel(y - bar.errorMinus)));
        }
    }

    // Points left out of the fit are drawn apart, hollow, their pulls too;
    // every point has its pull, those newer than the fit as well.
    void excludedAndNewerPoints()
    {
        const FitReport report = decayReport();
        QVERIFY(fitMeansSomething(report));
        GraphView view = fitView(report, {});
        const qsizetype fitted = view.points.size();
        view.points[3].excluded = view.points[7].excluded = true;
        for (int i = 0; i < 5; ++i) // the minutes since the fit
            view.points << GraphPoint{fit::Observation{8, 20 + i / 4.0, 20 + (i + 1) / 4.0, 0, false}};
        ExperimentGraph graph(plot);
        draw(graph, view);
        const int shown = int(view.points.size());
        QCOMPARE(dataCount(plot, QStringLiteral("hollow")), 2);
        QCOMPARE(dataCount(plot, QStringLiteral("markers")), shown - 2);
        QCOMPARE(dataCount(plot, QStringLiteral("hollow pulls")), 2);
        QCOMPARE(dataCount(plot, QStringLiteral("pulls")), shown - 2);
        QVERIFY(fitted == 80);
        // The curve over the fit's own span, its band, B as a line, the keys.
        const auto curve = named<QCPGraph>(plot, QStringLiteral("curve")).value(0)->data();
        QCOMPARE((curve->constEnd() - 1)->key, 20.0);
        QVERIFY(dataCount(plot, QStringLiteral("band")) > 100);
        QCOMPARE(dataCount(plot, QStringLiteral("fitted B")), 2);
        QStringList keys;
        for (QCPLegend *legend : plot.findChildren<QCPLegend *>())
            for (int i = 0; i < legend->itemCount(); ++i)
                if (auto *item = qobject_cast<QCPPlottableLegendItem *>(legend->item(i)))
                    keys << item->plottable()->name();
        QCOMPARE(keys, (QStringList{"counts as rates, 68 % bar", "left out of the fit", "fitted model",
                                    "its 68 % confidence band", "fitted B"}));
    }

    // Other runs over a view's own: each one's markers and curve in a
    // colour of its own, a key of its name, the axes over all of them; the
    // mouse finds the view's own points only, and a poll more on one of them
    // changes its data in place.
    void runsOverlaid()
    {
        const FitReport report = decayReport();
        GraphView view = fitView(report, {});
        view.pointsName = QStringLiteral("Gruppe 1");
        GraphRun higher{QStringLiteral("Gruppe 2"), fitView(report, {}).points, report};
        for (GraphPoint &p : higher.points)
            p.observation.count *= 30; // thirty times the rate: above the first run's bars
        GraphRun unfitted{QStringLiteral("Gruppe 3"), fitView(report, {}).points.mid(0, 20), std::nullopt};
        view.overlaid = {higher, unfitted};
        ExperimentGraph graph(plot);
        draw(graph, view);
        const QList<QCPGraph *> overlays = named<QCPGraph>(plot, QStringLiteral("overlay"));
        QCOMPARE(overlays.size(), 2);
        QCOMPARE(overlays[0]->dataCount(), 80);
        QCOMPARE(overlays[1]->dataCount(), 20);
        QCOMPARE(named<QCPGraph>(plot, QStringLiteral("overlay curve")).size(), 1); // the fitted one's
        QVERIFY(overlays[0]->scatterStyle().pen().color() != overlays[1]->scatterStyle().pen().color());
        const QCPGraph *own = named<QCPGraph>(plot, QStringLiteral("markers")).value(0);
        QVERIFY(own && own->scatterStyle().pen().color() != overlays[0]->scatterStyle().pen().color());
        QStringList keys;
        for (QCPLegend *legend : plot.findChildren<QCPLegend *>())
            for (int i = 0; i < legend->itemCount(); ++i)
                if (auto *item = qobject_cast<QCPPlottableLegendItem *>(legend->item(i)))
                    keys << item->plottable()->name();
        QCOMPARE(keys.mid(0, 3), (QStringList{"Gruppe 1", "Gruppe 2", "Gruppe 3"}));
        QCPAxis *y = plot.axisRects().first()->axis(QCPAxis::atLeft);
        double highest = 0;
        for (auto it = overlays[0]->data()->constBegin(); it != overlays[0]->data()->constEnd(); ++it)
            highest = std::max(highest, it->value);
        QVERIFY2(y->range().upper >= highest, qPrintable(QString::number(y->range().upper)));
        // Only the view's own points are found under the mouse.
        QCPAxis *x = plot.axisRects().first()->axis(QCPAxis::atBottom);
        const auto at = overlays[0]->data()->at(10);
        QCOMPARE(graph.pointAt(QPointF(x->coordToPixel(at->key), y->coordToPixel(at->value))), std::nullopt);
        // A poll more on an overlay: the same plottables, its data anew.
        const QPointer<QCPGraph> kept = overlays[1];
        view.overlaid[1].points << fitView(report, {}).points.at(20);
        draw(graph, view);
        QVERIFY2(kept, "the plot built anew");
        QCOMPARE(kept->dataCount(), 21);
    }

    // A fit limited to part of x: the rest shaded on both panels.
    void rangeShaded()
    {
        GraphView view = fitView(decayReport(), {});
        view.range = std::pair{5.0, 15.0};
        ExperimentGraph graph(plot);
        draw(graph, view);
        QList<std::pair<double, double>> shaded;
        for (int i = 0; i < plot.itemCount(); ++i)
            if (auto *rect = qobject_cast<QCPItemRect *>(plot.item(i)))
                shaded << std::pair{rect->topLeft->coords().x(), rect->bottomRight->coords().x()};
        QCOMPARE(shaded.size(), 4);
        for (const auto &[from, to] : shaded)
            QVERIFY2((from < 0 && to == 5) || (from == 15 && to > 20), qPrintable(QStringLiteral("%1 … %2").arg(from).arg(to)));
    }

    // A poll more or a new fit changes the plot's data in place: the same
    // graphs with the new data and ranges, and a picture alike to one drawn
    // anew. Anything else (a point left out) builds the panels again.
    void dataChangedInPlace()
    {
        const FitReport report = decayReport();
        GraphView view = fitView(report, {});
        view.points.removeLast();
        ExperimentGraph graph(plot);
        draw(graph, view);
        const QPointer<QCPGraph> markers = named<QCPGraph>(plot, QStringLiteral("markers")).value(0);
        QVERIFY(markers);
        const int plottables = plot.plottableCount();
        view.points << fitView(report, {}).points.last();
        draw(graph, view);
        QVERIFY2(markers, "the plot built anew");
        QCOMPARE(named<QCPGraph>(plot, QStringLiteral("markers")).value(0), markers.data());
        QCOMPARE(plot.plottableCount(), plottables);
        QCOMPARE(markers->dataCount(), int(view.points.size()));
        const QImage inPlace = plot.toPixmap(800, 600).toImage();
        ExperimentGraph fresh(plot);
        draw(fresh, view);
        QCOMPARE(plot.toPixmap(800, 600).toImage(), inPlace);
        view.points[4].excluded = true;
        draw(fresh, view);
        QCOMPARE(dataCount(plot, QStringLiteral("hollow")), 1);
    }

    // The rate axis follows the points, not the fit: a fitted B decades
    // below them (or none) leaves it where the bars are.
    void rateAxisFollowsThePoints()
    {
        const FitReport report = decayReport();
        GraphView view = fitView(report, {});
        view.logY = true;
        ExperimentGraph graph(plot);
        draw(graph, view);
        const QCPRange fitted = plot.axisRects().first()->axis(QCPAxis::atLeft)->range();
        FitReport lowB = report;
        const int b = lowB.result->index("B");
        QVERIFY(b >= 0);
        lowB.result->value[size_t(b)] = 0.5;
        view.fit = lowB;
        draw(graph, view);
        QCOMPARE(plot.axisRects().first()->axis(QCPAxis::atLeft)->range().lower, fitted.lower);
        view.fit.reset();
        draw(graph, view);
        QCOMPARE(plot.axisRects().first()->axis(QCPAxis::atLeft)->range().lower, fitted.lower);
    }

    // The point under the mouse, within a few pixels; none over empty space.
    void pointUnderTheMouse()
    {
        ExperimentGraph graph(plot);
        QVERIFY(!graph.pointAt(QPointF(100, 100)));
        GraphView view = decayView({100, 400, 50, 800, 20});
        view.points[2].excluded = true;
        draw(graph, view);
        QCPAxisRect *data = plot.axisRects().first();
        const auto pixel = [&](int i) {
            const fit::Observation &o = view.points[i].observation;
            return QPointF(data->axis(QCPAxis::atBottom)->coordToPixel(0.5 * (o.begin + o.end)),
                           data->axis(QCPAxis::atLeft)->coordToPixel(o.count / o.minutes()));
        };
        for (int i = 0; i < view.points.size(); ++i)
            QCOMPARE(graph.pointAt(pixel(i) + QPointF(3, -2)), std::optional<int>(i));
        QCOMPARE(graph.pointAt(pixel(1) + QPointF(0, 15)), std::nullopt);
        QCOMPARE(graph.pointAt(QPointF(data->rect().center().x(), data->rect().top() + 2)), std::nullopt);
        QCOMPARE(graph.pointAt(QPointF(-50, -50)), std::nullopt);
    }

    // The left button dragged over the data's panel chooses [low, high] of
    // x, sorted, shaded while it moves, to the panel's edge beyond it; a
    // drag that starts on a point leaves the point alone. Pressed and
    // released where it was (or a pixel or two off) it is a click at the
    // pixel pressed, on the point there. Escape gives a drag up, and a press
    // on the pulls' panel is neither.
    void dragChoosesTheRange_data()
    {
        QTest::addColumn<double>("from"); // minutes; the press on the point drawn nearest
        QTest::addColumn<double>("to");   // minutes; infinity: beyond the panel's right side
        QTest::addColumn<int>("offset");  // pixels more along x at the release
        QTest::addColumn<bool>("escape");
        QTest::addColumn<bool>("onPulls");
        QTest::addColumn<bool>("dragged");
        QTest::addColumn<bool>("clicked");
        const double beyond = std::numeric_limits<double>::infinity();
        QTest::newRow("left to right") << 5.0 << 15.0 << 0 << false << false << true << false;
        QTest::newRow("right to left") << 15.0 << 5.0 << 0 << false << false << true << false;
        QTest::newRow("beyond the panel's side") << 5.0 << beyond << 0 << false << false << true << false;
        QTest::newRow("given up with Escape") << 5.0 << 15.0 << 0 << true << false << false << false;
        QTest::newRow("a click") << 5.0 << 5.0 << 0 << false << false << false << true;
        QTest::newRow("a click a pixel off") << 5.0 << 5.0 << 2 << false << false << false << true;
        QTest::newRow("from the pulls' panel") << 5.0 << 15.0 << 0 << false << true << false << false;
    }
    void dragChoosesTheRange()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(int, offset);
        QFETCH(bool, escape);
        QFETCH(bool, onPulls);
        QFETCH(bool, dragged);
        QFETCH(bool, clicked);
        plot.resize(800, 600);
        plot.setFocusPolicy(Qt::StrongFocus);
        plot.show();
        plot.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&plot));
        plot.setFocus();
        ExperimentGraph graph(plot);
        GraphView view = fitView(decayReport(), {});
        std::optional<std::pair<double, double>> range;
        std::optional<QPointF> click;
        int ranges = 0;
        // As the lab does: the range told is shown at once.
        graph.OnRangeDragged = [&](double low, double high) {
            ++ranges;
            range = std::pair{low, high};
            view.range = range;
            graph.show(view);
        };
        graph.OnClicked = [&](const QPointF &pixel) { click = pixel; };
        graph.show(view);
        plot.replot();
        // The drag's pictures build the panels anew: x as laid out at the press.
        QCPAxisRect *data = plot.axisRects().at(0), *pulls = plot.axisRects().at(1);
        const QCPAxis *x = data->axis(QCPAxis::atBottom);
        const QRect area = data->rect();
        const QCPRange axis = x->range();
        const auto xAt = [&](int pixel) { return x->pixelToCoord(std::min(pixel, area.left() + area.width())); };
        // The press on the point drawn nearest to `from`.
        auto [markers, bars] = markersOf(plot);
        QVERIFY(markers);
        const auto at = markers->data()->findBegin(from);
        const int point = int(at - markers->data()->constBegin());
        const double pressed = at->key;
        QPoint start(qRound(x->coordToPixel(at->key)), qRound(data->axis(QCPAxis::atLeft)->coordToPixel(at->value)));
        if (onPulls)
            start.setY(pulls->rect().center().y());
        const QPoint end(std::isinf(to) ? area.right() + 100 : qRound(x->coordToPixel(to)) + offset, start.y());
        const double low = std::min(xAt(start.x()), xAt(end.x())), high = std::max(xAt(start.x()), xAt(end.x()));
        const double pixel = axis.size() / area.width();
        QTest::mousePress(&plot, Qt::LeftButton, {}, start);
        for (int step = 1; step <= 4; ++step) // as a hand moves
            QTest::mouseMove(&plot, start + (end - start) * step / 4);
        plot.replot();
        // While it moves, what it chooses is shaded, on both panels.
        const QList<std::pair<double, double>> moving = shadedSpans(plot);
        if (dragged || escape) {
            QCOMPARE(moving.size(), std::isinf(to) ? 2 : 4);
            QVERIFY(std::abs(moving.first().second - low) < 1e-3 * pixel);
            if (!std::isinf(to))
                QVERIFY(std::abs(moving.last().first - high) < 1e-3 * pixel);
        } else {
            QVERIFY(moving.isEmpty());
        }
        if (escape) {
            // Escape is the drag's while it goes on, not a shortcut's (the lab's Abort).
            QAction abort(QStringLiteral("abort"));
            abort.setShortcut(Qt::Key_Escape);
            plot.addAction(&abort);
            int aborted = 0;
            connect(&abort, &QAction::triggered, [&] { ++aborted; });
            QTest::keyClick(&plot, Qt::Key_Escape);
            QCOMPARE(aborted, 0);
            plot.removeAction(&abort);
        }
        QTest::mouseRelease(&plot, Qt::LeftButton, {}, end);
        plot.replot();
        QCOMPARE(ranges, dragged ? 1 : 0);
        QCOMPARE(click.has_value(), clicked);
        if (dragged) {
            const QString told = QStringLiteral("%1 … %2").arg(range->first).arg(range->second);
            QVERIFY2(std::abs(range->first - std::min(pressed, to)) <= pixel, qPrintable(told));
            QVERIFY2(std::abs(range->second - (std::isinf(to) ? axis.upper : std::max(pressed, to))) <= pixel,
                     qPrintable(told));
            QCOMPARE(shadedSpans(plot).size(), std::isinf(to) ? 2 : 4); // as the caller showed it
        } else {
            QVERIFY2(shadedSpans(plot).isEmpty(), "the drag's shading left behind");
        }
        if (clicked) {
            QCOMPARE(*click, QPointF(start));
            QCOMPARE(graph.pointAt(*click), std::optional<int>(point));
        }
    }

    // The net rate R − B: every point, its bar's ends and the curve the
    // gross ones less the fitted B, on a linear axis whatever the log axis
    // asked; the fitted B's own σ a band about 0 and a key, not in the bars;
    // the band of the curve without B's share (narrower at the tail).
    void netRatesAreTheRatesLessB()
    {
        const FitReport report = fitted(QStringLiteral("decay"), seededDecay({{3000, 2.5}}, 40, 80, 0.25, 7));
        const double b = parameter(report, "B");
        const double sigmaB = report.result->sigma[size_t(report.result->index("B"))];
        GraphView view = fitView(report, {});
        view.logY = false;
        ExperimentGraph graph(plot);
        draw(graph, view);
        const auto [grossMarkers, grossBars] = markersOf(plot);
        const QList<QPointF> gross = pointsOf(*grossMarkers);
        QList<QCPErrorBarsData> grossBar(grossBars->data()->begin(), grossBars->data()->end());
        const QList<QPointF> grossCurve = pointsOf(*named<QCPGraph>(plot, QStringLiteral("curve")).value(0));
        const QCPGraph *grossBand = named<QCPGraph>(plot, QStringLiteral("band")).value(0);
        const double grossTail = grossBand->data()->at(grossBand->dataCount() - 1)->value - grossCurve.last().y();
        view.values = GraphView::Values::NetRates;
        view.logY = true;
        draw(graph, view);
        QCOMPARE(plot.axisRects().first()->axis(QCPAxis::atLeft)->scaleType(), QCPAxis::stLinear);
        QCOMPARE(plot.axisRects().first()->axis(QCPAxis::atLeft)->label(), QStringLiteral("net rate R − B, pulses per minute"));
        const auto [markers, bars] = markersOf(plot);
        const QList<QPointF> net = pointsOf(*markers);
        QCOMPARE(net.size(), gross.size());
        for (qsizetype i = 0; i < net.size(); ++i) {
            QCOMPARE(net[i].x(), gross[i].x());
            QVERIFY(std::abs(net[i].y() - (gross[i].y() - b)) < 1e-9 * gross[i].y());
            const QCPErrorBarsData bar = *(bars->data()->begin() + i);
            QCOMPARE(bar.errorMinus, grossBar[i].errorMinus);
            QCOMPARE(bar.errorPlus, grossBar[i].errorPlus);
        }
        const QList<QPointF> curve = pointsOf(*named<QCPGraph>(plot, QStringLiteral("curve")).value(0));
        QCOMPARE(curve.size(), grossCurve.size());
        for (qsizetype i = 0; i < curve.size(); ++i)
            QVERIFY(std::abs(curve[i].y() - (grossCurve[i].y() - b)) < 1e-9 * grossCurve[i].y());
        const QCPGraph *band = named<QCPGraph>(plot, QStringLiteral("band")).value(0);
        const double netTail = band->data()->at(band->dataCount() - 1)->value - curve.last().y();
        QVERIFY2(netTail > 0 && netTail < 0.5 * grossTail, qPrintable(QStringLiteral("%1 against %2").arg(netTail).arg(grossTail)));
        QCOMPARE(dataCount(plot, QStringLiteral("fitted B")), 0);
        QCOMPARE(dataCount(plot, QStringLiteral("background")), 0);
        const QCPGraph *subtracted = named<QCPGraph>(plot, QStringLiteral("subtracted")).value(0);
        QVERIFY(subtracted && subtracted->dataCount() == 2);
        QVERIFY(std::abs(subtracted->data()->at(0)->value - sigmaB) < 1e-12);
        QVERIFY(std::abs(subtracted->channelFillGraph()->data()->at(0)->value + sigmaB) < 1e-12);
        const QStringList keys = legendKeys(plot);
        QVERIFY2(keys.contains(QStringLiteral("fitted B = %1 ± %2 ipm taken off")
                                   .arg(roundedTo(b, decimalsFor(sigmaB)), roundedTo(sigmaB, decimalsFor(sigmaB)))),
                 qPrintable(keys.join(" | ")));
        QVERIFY(noteOf(plot).isEmpty());
    }

    // Without a fit the measured background is taken off; without either,
    // the rates stay as counted and the panel says why. In the logarithm a
    // point at or below the background has no place: the panel says how
    // many are not shown.
    void netViewsWithoutAFit_data()
    {
        QTest::addColumn<int>("values");
        QTest::addColumn<bool>("background");
        QTest::addColumn<QList<double>>("shown");
        QTest::addColumn<QString>("note");
        const int net = int(GraphView::Values::NetRates), ln = int(GraphView::Values::LogNetRates);
        QTest::newRow("net, the measured background") << net << true << QList<double>{95, 45, 5, -3, -5, -4} << QString();
        QTest::newRow("ln, the measured background")
            << ln << true << QList<double>{std::log(95.0), std::log(45.0), std::log(5.0)}
            << QStringLiteral("points with R − B ≤ 0, not shown: 3");
        QTest::newRow("net, no background") << net << false << QList<double>{100, 50, 10, 2, 0, 1}
                                            << QStringLiteral("no background known: the rates as counted");
        QTest::newRow("ln, no background") << ln << false << QList<double>{100, 50, 10, 2, 0, 1}
                                           << QStringLiteral("no background known: the rates as counted");
    }
    void netViewsWithoutAFit()
    {
        QFETCH(int, values);
        QFETCH(bool, background);
        QFETCH(QList<double>, shown);
        QFETCH(QString, note);
        GraphView view = decayView({100, 50, 10, 2, 0, 1});
        view.logY = false;
        view.values = GraphView::Values(values);
        if (background)
            view.background = ExperimentBackground{50, 10, QStringLiteral("counted")};
        ExperimentGraph graph(plot);
        draw(graph, view);
        QVERIFY2(axesProblem(plot).isEmpty(), qPrintable(axesProblem(plot)));
        const QList<QPointF> points = pointsOf(*markersOf(plot).first);
        QCOMPARE(points.size(), shown.size());
        for (qsizetype i = 0; i < points.size(); ++i)
            QVERIFY2(std::abs(points[i].y() - shown[i]) < 1e-12, qPrintable(QString::number(points[i].y())));
        QCOMPARE(noteOf(plot), note);
        // The points shown are those the mouse finds, in the view's order.
        QCPAxisRect *data = plot.axisRects().first();
        for (qsizetype i = 0; i < points.size(); ++i)
            QCOMPARE(graph.pointAt(QPointF(data->axis(QCPAxis::atBottom)->coordToPixel(points[i].x()),
                                           data->axis(QCPAxis::atLeft)->coordToPixel(points[i].y()))),
                     std::optional<int>(int(i)));
        if (background && values == int(GraphView::Values::NetRates))
            QVERIFY(std::abs(named<QCPGraph>(plot, QStringLiteral("subtracted")).value(0)->data()->at(0)->value
                             - std::sqrt(50.0) / 10) < 1e-12);
    }

    // ln(R − B) of a seeded decay of one half-life: the fitted curve a
    // straight line of slope −λ, the points about it as their bars say, a
    // line through the first half of them of the true slope; the points at
    // or below the fitted B left out and counted in the panel's note.
    void lnViewIsAStraightLine()
    {
        const double halfLife = 2.5;
        const FitReport report = fitted(QStringLiteral("decay"), seededDecay({{3000, halfLife}}, 40, 80, 0.25, 11));
        const double b = parameter(report, "B"), lambda = parameter(report, "lambda");
        GraphView view = fitView(report, {});
        view.values = GraphView::Values::LogNetRates;
        ExperimentGraph graph(plot);
        draw(graph, view);
        QCPAxis *y = plot.axisRects().first()->axis(QCPAxis::atLeft);
        QCOMPARE(y->scaleType(), QCPAxis::stLinear);
        QCOMPARE(y->label(), QStringLiteral("ln(R − B), R − B in pulses per minute"));
        int unshown = 0;
        for (const GraphPoint &p : view.points)
            unshown += p.observation.count / p.observation.minutes() - b <= 0;
        QVERIFY2(unshown > 0, "the fixture's tail never at or below B");
        QCOMPARE(noteOf(plot), QStringLiteral("points with R − B ≤ 0, not shown: %1").arg(unshown));
        const auto [markers, bars] = markersOf(plot);
        const QList<QPointF> points = pointsOf(*markers);
        QCOMPARE(points.size(), view.points.size() - unshown);

        const QList<QPointF> curve = pointsOf(*named<QCPGraph>(plot, QStringLiteral("curve")).value(0));
        QVERIFY(curve.size() > 100);
        for (qsizetype i = 1; i < curve.size(); ++i) {
            const double slope = (curve[i].y() - curve[i - 1].y()) / (curve[i].x() - curve[i - 1].x());
            QVERIFY2(std::abs(slope / -lambda - 1) < 1e-4, qPrintable(QString::number(slope)));
        }
        const auto line = [&](double x) { return curve.first().y() - lambda * (x - curve.first().x()); };
        int reached = 0;
        for (qsizetype i = 0; i < points.size(); ++i) {
            const QCPErrorBarsData bar = *(bars->data()->begin() + i);
            reached += points[i].y() - bar.errorMinus <= line(points[i].x()) && line(points[i].x()) <= points[i].y() + bar.errorPlus;
        }
        const double share = double(reached) / double(points.size());
        QVERIFY2(share > 0.55 && share < 0.85, qPrintable(QString::number(share)));
        // Least squares through the first half, where the counts are many.
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const int n = 40;
        for (int i = 0; i < n; ++i) {
            sx += points[i].x();
            sy += points[i].y();
            sxx += points[i].x() * points[i].x();
            sxy += points[i].x() * points[i].y();
        }
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        QVERIFY2(std::abs(slope / -(std::log(2.0) / halfLife) - 1) < 0.05, qPrintable(QString::number(slope)));
    }

    // A double decay: each half-life alone, dashed, with its key, the two
    // and B adding up to the fitted curve; in the ln view each a straight
    // line of its own λ. The file holds their keys.
    void doubleDecayComponents()
    {
        const FitReport report =
            fitted(QStringLiteral("double-decay"), seededDecay({{20000, 0.4}, {3000, 2.4}}, 30, 120, 1.0 / 12, 3));
        GraphView view = fitView(report, {});
        view.logY = false;
        ExperimentGraph graph(plot);
        draw(graph, view);
        const QList<QCPGraph *> terms = named<QCPGraph>(plot, QStringLiteral("component"));
        QCOMPARE(terms.size(), 2);
        const QString shorter = QStringLiteral("the shorter half-life alone, A₁·e^(−λ₁t)");
        const QString longer = QStringLiteral("the longer half-life alone, A₂·e^(−λ₂t)");
        QCOMPARE(legendKeys(plot), (QStringList{"counts as rates, 68 % bar", "fitted model", "its 68 % confidence band",
                                                shorter, longer, "fitted B"}));
        for (QCPGraph *term : terms)
            QCOMPARE(term->pen().style(), Qt::DashLine);
        const QList<QPointF> curve = pointsOf(*named<QCPGraph>(plot, QStringLiteral("curve")).value(0));
        const QList<QPointF> first = pointsOf(*terms[0]), second = pointsOf(*terms[1]);
        QCOMPARE(first.size(), curve.size());
        QCOMPARE(second.size(), curve.size());
        const double b = parameter(report, "B");
        for (qsizetype i = 0; i < curve.size(); ++i)
            QVERIFY(std::abs(first[i].y() + second[i].y() + b - curve[i].y()) < 1e-9 * curve[i].y());
        QVERIFY(first.first().y() > second.first().y() && first.last().y() < second.last().y());

        view.values = GraphView::Values::LogNetRates;
        draw(graph, view);
        const QList<QCPGraph *> logTerms = named<QCPGraph>(plot, QStringLiteral("component"));
        QCOMPARE(logTerms.size(), 2);
        const double bottom = plot.axisRects().first()->axis(QCPAxis::atLeft)->range().lower;
        for (int k = 0; k < 2; ++k) {
            const QList<QPointF> term = pointsOf(*logTerms[k]);
            const double lambda = parameter(report, k == 0 ? "lambda1" : "lambda2");
            QVERIFY(term.size() > 10);
            // Straight up to where it leaves the panel, ending on its bottom.
            for (qsizetype i = 1; i < term.size(); ++i)
                QVERIFY(std::abs((term[i].y() - term[i - 1].y()) / (term[i].x() - term[i - 1].x()) / -lambda - 1) < 1e-4);
            QVERIFY(term.last().y() >= bottom - 1e-9);
        }

        const QString path = dir.filePath(QStringLiteral("double.svg"));
        QString error;
        QVERIFY2(writeFitPlot(path, {report}, FitPlotStyle{}, error), qPrintable(error));
        // (A key in several pieces where a glyph comes from another font.)
        const QString texts = svgTexts(path).join(QString());
        for (const QString &key : {shorter, longer, QStringLiteral("fitted B")})
            QVERIFY2(texts.contains(key), qPrintable(texts));
    }

    // Views that hold little, nothing or odd figures: drawn with finite
    // axes, on the plot and into a well-formed SVG; a fit with figures
    // that mean nothing shows no curve.
    void drawsCleanly_data()
    {
        QTest::addColumn<GraphView>("view");
        QTest::addColumn<bool>("curve");
        QTest::addColumn<bool>("band");
        QTest::newRow("empty") << GraphView{} << false << false;
        QTest::newRow("one point") << decayView({12}) << false << false;
        QTest::newRow("the first minutes of a decay, no fit yet") << decayView({900, 850, 700}) << false << false;
        QTest::newRow("huge counts") << decayView({1e18, 4e17, 1e17}) << false << false;
        QTest::newRow("a zero-length interval") << decayView({5, 4}, 0) << false << false;
        GraphView poisoned = fitView(decayReport(), {});
        for (auto &row : poisoned.fit->result->covariance)
            std::fill(row.begin(), row.end(), std::numeric_limits<double>::quiet_NaN());
        poisoned.fit->result->sigma.assign(poisoned.fit->result->sigma.size(), std::numeric_limits<double>::quiet_NaN());
        QTest::newRow("NaN σ") << poisoned << true << false;
        GraphView meaningless = fitView(decayReport(), {});
        meaningless.fit->meaningful = false;
        meaningless.fit->warnings = QStringList{QStringLiteral("lambda is on its bound")};
        QTest::newRow("a fit that means nothing") << meaningless << false << false;
        GraphView lnZeros = decayView(std::vector<double>(30, 0));
        lnZeros.background = ExperimentBackground{50, 10, QStringLiteral("counted")};
        lnZeros.values = GraphView::Values::LogNetRates;
        QTest::newRow("ln(R − B) of zeros: nothing to show") << lnZeros << false << false;
        poisoned.values = GraphView::Values::LogNetRates;
        QTest::newRow("ln(R − B), NaN σ") << poisoned << true << false;
        meaningless.values = GraphView::Values::NetRates;
        QTest::newRow("net rates of a fit that means nothing") << meaningless << false << false;
        GraphView histogram;
        histogram.kind = GraphView::Kind::Histogram;
        histogram.values = GraphView::Values::LogNetRates; // no more than the counts for a histogram
        QTest::newRow("empty histogram") << histogram << false << false;
        histogram.histogram = {0, 0, 1, 3, 2, 1, 0, 2};
        QTest::newRow("histogram without its test") << histogram << false << false;
        GraphView session;
        session.kind = GraphView::Kind::Session;
        QTest::newRow("empty session") << session << false << false;
        RunReport interrupted;
        interrupted.index = 1;
        interrupted.minutes = 0.5;
        interrupted.rate = rateStatistics(0, 0.5);
        session.runs = {interrupted};
        session.sessionBackground = Background{0, 10, QStringLiteral("counted")};
        QTest::newRow("session: a zero over a zero background") << session << false << false;
    }
    void drawsCleanly()
    {
        QFETCH(GraphView, view);
        QFETCH(bool, curve);
        QFETCH(bool, band);
        ExperimentGraph graph(plot);
        draw(graph, view);
        QVERIFY2(axesProblem(plot).isEmpty(), qPrintable(axesProblem(plot)));
        QCOMPARE(dataCount(plot, QStringLiteral("curve")) > 0, curve);
        QCOMPARE(dataCount(plot, QStringLiteral("band")) > 0, band);
        const QString path = dir.filePath(QStringLiteral("clean.svg"));
        QString error;
        QVERIFY2(writeGraph(path, view, QSize(600, 400), error), qPrintable(error));
        const QString problem = xmlProblem(path);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Text from the counter and the command line as the picture holds it:
    // what XML cannot hold goes, a character beyond the BMP stays whole.
    void textFitForXml_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString pair = QString::fromUcs4(U"\U0001F9EA");
        QTest::newRow("control characters") << QStringLiteral("a\x01" "b\x1b[2Jc\x7f\u0085" "d") << QStringLiteral("ab[2Jcd");
        QTest::newRow("lone surrogates") << QStringLiteral("x") + QChar(0xd800) + QStringLiteral("y") + QChar(0xdc00)
                                         << QStringLiteral("xy");
        QTest::newRow("a pair kept") << QStringLiteral("tube ") + pair << QStringLiteral("tube ") + pair;
        QTest::newRow("non-characters") << QStringLiteral("a\ufffeb\uffff") + QString::fromUcs4(U"\U0001FFFE")
                                        << QStringLiteral("ab");
        QTest::newRow("markup stays text") << QStringLiteral("</title><&>") << QStringLiteral("</title><&>");
    }
    void textFitForXml()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        GraphView view;
        view.title = text;
        view.xTitle = text;
        const graph::GraphContent content = graph::graphContent(view);
        QCOMPARE(content.title, shown);
        QCOMPARE(content.xTitle, shown);
    }

    // The format by the file's name; a file that cannot be written says why.
    void fileFormats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("svg") << "decay.svg" << QByteArray("<?xml");
        QTest::newRow("no suffix: svg") << "decay" << QByteArray("<?xml");
        QTest::newRow("pdf") << "decay.PDF" << QByteArray("%PDF-");
        QTest::newRow("png") << "decay.png" << QByteArray("\x89PNG\r\n\x1a\n");
    }
    void fileFormats()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, magic);
        const QString path = dir.filePath(name);
        QString error;
        QVERIFY2(writeGraph(path, fitView(decayReport(), {}), QSize(700, 500), error), qPrintable(error));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY2(bytes.startsWith(magic), bytes.left(16).toHex().constData());
        if (name.endsWith(QLatin1String(".png"))) {
            QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + 16), 1400u);
            QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + 20), 1000u);
        }
        // Through a symbolic link: the file it names is replaced, the link stays.
        const QString link = dir.filePath(QStringLiteral("link-") + name);
        QVERIFY(QFile::link(path, link));
        file.close();
        QVERIFY(file.resize(0));
        QVERIFY2(writeGraph(link, fitView(decayReport(), {}), QSize(700, 500), error), qPrintable(error));
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith(magic));
        QVERIFY(!writeGraph(dir.filePath(QStringLiteral("no/such/") + name), GraphView{}, QSize(700, 500), error));
        QVERIFY2(error.startsWith(dir.filePath(QStringLiteral("no/such/") + name) + QStringLiteral(": ")), qPrintable(error));
    }
};

QTEST_MAIN(GraphTest)
#include "tst_graph.moc"
