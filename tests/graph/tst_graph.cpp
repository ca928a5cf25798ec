// The lab's graph on a real QCustomPlot, on the offscreen platform: the
// markers and their exact bars as the plot holds them, a log axis over zero
// counts, points left out of the fit and points newer than it, the range
// shaded, a point found under the mouse, views that must draw cleanly
// however little or odd they hold, text made fit for XML, and the three
// file formats.
#include "experiment/Experiment.h"
#include "graph/ExperimentGraph.h"
#include "graph/FitPlot.h"
#include "graph/GraphContent.h"
#include "statistics/Statistics.h"

#include <qcustomplot.h>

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
        GraphView histogram;
        histogram.kind = GraphView::Kind::Histogram;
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
