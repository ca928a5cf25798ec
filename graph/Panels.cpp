/*
 * Turns a GraphContent into panels on a QCustomPlot: a column of rows with the title, the data's
 * axes, the pulls' axes where there are pulls, the legend and the result's lines. addPanels hands
 * the content to a PanelGroup that lives for one build; clearPlot empties the plot beforehand.
 * Steps that draw data run at once and are kept in the returned Panels, bound to the plot's
 * objects they made, so that another content can go into the same objects without a rebuild. That
 * holds for a content whose shapeOf string equals the one kept, because texts, ticks, keys and the
 * set of series are settled while building. The legend comes after the panels, since they record
 * in keyed_ what stands for its keys.
 */
#include "graph/Panels.h"

#include <QCoreApplication>

#include <qcustomplot.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <utility>

namespace graph {

namespace {

const QColor Ink(0x20, 0x20, 0x20);
const QColor GridColour(0xdd, 0xdd, 0xdd);
const QColor DataColour(0x1f, 0x5f, 0xa8);
const QColor ExcludedColour(0x9a, 0x9a, 0x9a);
const QColor DetectedColour(0xc0, 0x30, 0x20);
const QColor CurveColour(0xc0, 0x30, 0x20);
const QColor GaussColour(0x2e, 0x7d, 0x32);
// The fourth number is the opacity: 0x40 of 0xff is about a quarter, so the grid and the lines
// beneath stay visible through the fill.
const QColor BandColour(0xc0, 0x30, 0x20, 0x40);     // the fit's 68 % confidence band
const QColor BackgroundFill(0x80, 0x80, 0x80, 0x40); // the measured background ±1σ
const QColor BackgroundLine(0x60, 0x60, 0x60);       // the fitted B
const QColor SessionBackground(0x2e, 0x7d, 0x32);
const QColor SessionBand(0x2e, 0x7d, 0x32, 0x26);
const QColor LimitColour(0xe0, 0x8a, 0x00);
const QColor CriticalColour(0x8e, 0x24, 0xaa);
const QColor OutsideRange(0x00, 0x00, 0x00, 0x14); // x the fit left out
// The other runs drawn over a view's own, one colour each in turn: none the
// data's blue or the curve's red.
const QColor OverlayColours[] = {QColor(0x2e, 0x7d, 0x32), QColor(0xe0, 0x8a, 0x00), QColor(0x8e, 0x24, 0xaa),
                                 QColor(0x00, 0x83, 0x8f), QColor(0x6d, 0x4c, 0x41), QColor(0xad, 0x14, 0x57)};

// The colour goes by place and wraps round: with six colours, overlay 6 takes 6 % 6 = 0, the first
// one again.
QColor overlayColour(size_t i)
{
    return OverlayColours[i % std::size(OverlayColours)];
}
const QColor ComponentColours[] = {QColor(0x8e, 0x24, 0xaa), QColor(0xe0, 0x8a, 0x00)}; // the model's terms alone
// Mostly opaque, so the note stays readable where markers or curves run behind it.
const QColor NoteFill(0xff, 0xff, 0xff, 0xd0);

constexpr double MarkerSize = 6;
constexpr double PullSize = 5;
constexpr double Whisker = 6;
constexpr double PenWidth = 1;

QFont textFont(int pixels = 12, bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // Pixels, not points: the widths that elided and the legend measure are then in the same unit
    // as the picture's width.
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QVector<double> vector(const std::vector<double> &values)
{
    return QVector<double>(values.begin(), values.end());
}

// The bottom, left, top and right axes of a panel, the top and right a
// frame with ticks and no labels, following the other two.
void frame(QCPAxisRect &rect, bool log)
{
    QCPAxis *left = rect.axis(QCPAxis::atLeft);
    // The scale and the ticker are set before the box is made, because setupFullAxesBox copies
    // them from the left and bottom axes to the right and top ones.
    if (log) {
        left->setScaleType(QCPAxis::stLogarithmic);
        left->setTicker(QSharedPointer<QCPAxisTickerLog>::create());
    }
    // With true, the top and right axes also follow later changes of range. A ticker is copied
    // just this once, so code that replaces one afterwards has to set it on both axes of the pair.
    rect.setupFullAxesBox(true);
    for (QCPAxis *axis : rect.axes()) {
        axis->setBasePen(QPen(Ink, 1));
        axis->setTickPen(QPen(Ink, 1));
        axis->setSubTickPen(QPen(Ink, 1));
        axis->setTickLabelFont(textFont());
        axis->setLabelFont(textFont());
        axis->setTickLabelColor(Ink);
        axis->setLabelColor(Ink);
        axis->grid()->setPen(QPen(GridColour, 1));
        axis->grid()->setZeroLinePen(Qt::NoPen);
    }
}

// A marker: a disc, or a ring for a hollow one; as a shape, or stamped from a
// small picture drawn once at the screen's pixel ratio.
QCPScatterStyle markerStyle(const QColor &colour, bool hollow, double size, MarkerDrawing drawing, double ratio)
{
    const QPen pen(colour, PenWidth);
    // A hollow marker is filled with white rather than left open, so that its own bar and the
    // lines beneath do not show through the ring.
    const QBrush brush = hollow ? QBrush(Qt::white) : QBrush(colour);
    if (drawing == MarkerDrawing::Shapes)
        return QCPScatterStyle(hollow ? QCPScatterStyle::ssCircle : QCPScatterStyle::ssDisc, pen, brush, size);
    // A unit of space on either side for the pen and its smoothed edge: size 6 gives a side of 8,
    // with the circle of radius 3 centred at (4, 4).
    const int side = int(std::ceil(size)) + 2;
    QPixmap stamp(QSize(side, side) * ratio);
    // Set before painting, so that the painter works in units, not device pixels: at ratio 2 the
    // stamp has 16 × 16 pixels but is still drawn on as 8 × 8.
    stamp.setDevicePixelRatio(ratio);
    stamp.fill(Qt::transparent);
    QPainter painter(&stamp);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(pen);
    painter.setBrush(brush);
    painter.drawEllipse(QPointF(side, side) / 2, size / 2, size / 2);
    painter.end();
    return QCPScatterStyle(stamp);
}

// The markers of one look and their bars, their data anew.
void fillMarkers(QCPGraph &graph, QCPErrorBars &bars, std::vector<const Marker *> markers)
{
    // The sort is what allows setData below to be told that its keys are in order. The bars have
    // no x of their own and are matched to the graph's points by index, so all four lists must be
    // filled from this one order; the stable sort keeps markers at the same x in the content's
    // order.
    std::stable_sort(markers.begin(), markers.end(), [](const Marker *a, const Marker *b) { return a->x < b->x; });
    QVector<double> keys, values, minus, plus;
    keys.reserve(qsizetype(markers.size()));
    values.reserve(qsizetype(markers.size()));
    minus.reserve(qsizetype(markers.size()));
    plus.reserve(qsizetype(markers.size()));
    for (const Marker *m : markers) {
        keys << m->x;
        values << m->y;
        // QCustomPlot wants distances from the marker, not the ends of the bar: y = 10 with low =
        // 7 and high = 14 gives minus 3 and plus 4.
        minus << m->y - m->low;
        plus << m->high - m->y;
    }
    graph.setData(keys, values, true);
    bars.setData(minus, plus);
}

// The markers of one look: error bars first, so the marker is drawn over its bar.
QCPGraph *markerSeries(QCustomPlot &plot, QCPAxis *x, QCPAxis *y, const std::vector<const Marker *> &markers,
                       const QCPScatterStyle &style, const QColor &colour, QCPErrorBars *&bars)
{
    // Made before the graph because plottables on one layer are drawn in the order they were made.
    // The bars take their positions from the graph, so they are tied to it before the data goes
    // in.
    bars = new QCPErrorBars(x, y);
    auto *graph = plot.addGraph(x, y);
    graph->setLineStyle(QCPGraph::lsNone);
    graph->setScatterStyle(style);
    bars->setDataPlottable(graph);
    fillMarkers(*graph, *bars, markers);
    bars->setPen(QPen(colour, PenWidth));
    // Thousands of bars (stamped markers) without whiskers: a third of the lines.
    bars->setWhiskerWidth(style.shape() == QCPScatterStyle::ssPixmap ? 0 : Whisker);
    // The bar runs right up to the marker's centre; the marker drawn over it covers the middle.
    bars->setSymbolGap(0);
    bars->setObjectName(QStringLiteral("bars"));
    return graph;
}

// A line (or a fill) through the points given.
QCPGraph *line(QCustomPlot &plot, QCPAxis *x, QCPAxis *y, const Curve &curve, const QPen &pen, const QString &name)
{
    auto *graph = plot.addGraph(x, y);
    // The true says that x is already in ascending order; nothing here checks or sorts it, so a
    // curve must come in that way. Points are joined by straight lines, so a curve that moves in
    // steps must bring its corners as points.
    graph->setData(vector(curve.x), vector(curve.y), true);
    graph->setPen(pen);
    graph->setObjectName(name);
    return graph;
}

// A filled band between two lines; the upper one stands for it in the legend.
QCPGraph *band(QCustomPlot &plot, QCPAxis *x, QCPAxis *y, const Band &b, const QColor &fill, const QString &name)
{
    // The lower line is a graph of its own, drawn without a pen. It is reached later through the
    // upper one's channelFillGraph, which is how setBand finds it.
    QCPGraph *low = line(plot, x, y, Curve{b.x, b.low}, Qt::NoPen, name + QStringLiteral(" low"));
    QCPGraph *high = line(plot, x, y, Curve{b.x, b.high}, Qt::NoPen, name);
    high->setBrush(fill);
    high->setChannelFillGraph(low);
    return high;
}

// A level across the panel.
Curve across(const Span &x, double level)
{
    // Two points are enough for a level, but they end at the given range, so the steps set them
    // again for each new content, whose x range may differ.
    return Curve{{x.low, x.high}, {level, level}};
}

// Which look each marker has: data, left out of the fit, detected; filled or
// hollow (left out, or a run that did not end).
Part partOf(const Marker &m)
{
    // Being left out of the fit comes before being detected: a marker with both flags counts as
    // Excluded and is drawn grey.
    return m.excluded ? Part::Excluded : m.detected ? Part::Detected : Part::Data;
}

bool hollowOf(const Marker &m)
{
    return m.excluded || !m.ended;
}

// The pointers lead into c.markers, so they hold only as long as that content does; the steps use
// them at once and keep none.
std::vector<const Marker *> markersOf(const GraphContent &c, Part part, bool hollow)
{
    std::vector<const Marker *> chosen;
    for (const Marker &m : c.markers)
        if (partOf(m) == part && hollowOf(m) == hollow)
            chosen.push_back(&m);
    return chosen;
}

// The background's ±1σ across the panel; on a log axis a band reaching
// below the axis ends on it.
Band backgroundArea(const GraphContent &c)
{
    // Needs a background to be present; the callers have checked it, or rely on the shape, which
    // records it.
    const Level &b = *c.background;
    // A logarithmic axis has no place for zero or less. With value 3, sigma 5 and an axis from
    // 0.1, the lower edge 3 − 5 = −2 becomes 0.1; on a linear axis it stays −2.
    const double low = c.logY ? std::max(b.value - b.sigma, c.y.low) : b.value - b.sigma;
    return Band{{c.x.low, c.x.high}, {low, low}, {b.value + b.sigma, b.value + b.sigma}};
}

void setBand(QCPGraph &high, const Band &b)
{
    high.setData(vector(b.x), vector(b.high), true);
    // The lower line is the graph that band() gave the upper one to fill towards; both get the
    // same x, so the fill's two edges stay matched.
    if (QCPGraph *low = high.channelFillGraph())
        low->setData(vector(b.x), vector(b.low), true);
}

void setCurve(QCPGraph &graph, const Curve &curve)
{
    graph.setData(vector(curve.x), vector(curve.y), true);
}

// Where a view's panels go, filled step by step. Each step that draws data
// leaves a fill beside it, which puts the data of another content of the
// same shape into what it made.
class PanelGroup {
public:
    // Keeps a reference to the content, which must therefore outlive build() but not the panels.
    // The width is held to at least 100, so that the room left for text after its margins stays
    // positive: 100 − 24 = 76.
    PanelGroup(QCustomPlot &plot, const GraphContent &content, int width, MarkerDrawing drawing)
        : plot_(plot), c_(content), width_(std::max(width, 100)), drawing_(drawing), ratio_(plot.devicePixelRatioF()),
          grid_(new QCPLayoutGrid)
    {
    }

    Panels build(QCPMarginGroup *margins)
    {
        // The grid joins the plot's layout before anything goes into it: elements placed in it
        // then know their plot, which the legend needs for its layer and its items. Taking the
        // next free row puts several views one under another.
        plot_.plotLayout()->addElement(plot_.plotLayout()->rowCount(), 0, grid_);
        grid_->setRowSpacing(0);
        title();
        dataPanel();
        if (c_.hasPulls)
            pullPanel();
        // A shared margin group gives the panels equal left and right margins, so that the same x
        // lies at the same place in the data, the pulls and the other views. Without one, each
        // panel sizes its margins by its own labels.
        for (QCPAxisRect *rect : {panels_.data, panels_.pulls})
            if (rect && margins)
                rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
        legend();
        lines();
        // The panels share what the title, legend and lines leave, 3 : 1.
        QList<double> stretch;
        for (int row = 0; row < grid_->rowCount(); ++row) {
            QCPLayoutElement *element = grid_->element(row, 0);
            // Stretch factors must be above 0, so the text rows get a tiny one and stay at about
            // their least height. With 400 pixels left over, the data gets about 300 and the pulls
            // about 100.
            stretch << (element == panels_.data ? 3.0 : element == panels_.pulls ? 1.0 : 0.001);
        }
        grid_->setRowStretchFactors(stretch);
        // Kept with the steps, so that the string of a later content can be compared with it
        // before the steps are run on that content.
        panels_.shape = shapeOf(c_, width_, drawing_);
        return panels_;
    }

private:
    void add(QCPLayoutElement *element) { grid_->addElement(grid_->rowCount(), 0, element); }
    // A later plottable for the same part and index replaces the earlier one in the legend;
    // markers() uses try_emplace instead, where the first one stays.
    void keyed(Part part, QCPAbstractPlottable *plottable, int index = 0)
    {
        keyed_.insert_or_assign(std::pair{part, index}, plottable);
    }
    // A step of the data: done now, and again for each content of the same shape.
    void fill(std::function<void(const GraphContent &)> step)
    {
        step(c_);
        panels_.fills.push_back(std::move(step));
    }

    QString elided(const QString &text, const QFont &font, double width) const
    {
        return QFontMetricsF(font).elidedText(text, Qt::ElideRight, width);
    }

    void title()
    {
        const bool session = c_.kind == GraphView::Kind::Session;
        const QFont font = textFont(session ? 15 : 12, !session);
        // The 24 are the margins of 12 on either side set below: in a picture 600 wide, a title
        // longer than 576 ends in an ellipsis.
        auto *title = new QCPTextElement(&plot_, elided(c_.title, font, width_ - 24), font);
        title->setTextFlags((session ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
        title->setTextColor(Ink);
        title->setMargins(QMargins(12, 8, 12, 4));
        add(title);
    }

    void dataPanel()
    {
        auto *rect = new QCPAxisRect(&plot_);
        add(rect);
        // Stored now because build() and pullPanel() look the data's panel up here.
        panels_.data = rect;
        frame(*rect, c_.logY);
        QCPAxis *x = rect->axis(QCPAxis::atBottom), *y = rect->axis(QCPAxis::atLeft);
        if (c_.kind == GraphView::Kind::Session)
            runTicks(*rect);
        else if (c_.hasPulls)
            x->setTickLabels(false); // the pulls' axis says
        if (c_.kind == GraphView::Kind::Histogram)
            wholeNumbers(*rect);
        // The ranges belong to the data and are set again for each content; the labels are set
        // once, as shapeOf includes their texts.
        fill([x, y](const GraphContent &c) {
            x->setRange(c.x.low, c.x.high);
            y->setRange(c.y.low, c.y.high);
        });
        y->setLabel(c_.yTitle);
        if (!c_.hasPulls)
            x->setLabel(c_.xTitle);
        // From here the order of the calls is the order of drawing: the backgrounds, the
        // histogram's bars, the fit, the other runs and last the view's own markers, which must
        // not be covered. The shading sits on a lower layer of its own.
        outsideRange(*rect, false);
        backgrounds(x, y);
        if (c_.kind == GraphView::Kind::Histogram)
            histogramBars(x, y);
        fitted(x, y);
        overlays(x, y);
        markers(x, y);
        note(*rect);
    }

    // What the panel cannot show, said in its upper right corner.
    void note(QCPAxisRect &rect)
    {
        if (c_.note.isEmpty())
            return;
        auto *text = new QCPItemText(&plot_);
        text->setClipAxisRect(&rect);
        // The position is a share of the panel, counted from its upper left corner, so the note
        // stays put when the axes are zoomed or dragged. Aligned right and top, the box grows
        // leftwards and down from that point.
        text->position->setType(QCPItemPosition::ptAxisRectRatio);
        text->position->setAxisRect(&rect);
        text->position->setCoords(0.99, 0.015); // a little inside the frame
        text->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
        text->setFont(textFont());
        text->setColor(Ink);
        text->setBrush(NoteFill);
        text->setPadding(QMargins(6, 3, 6, 3));
        text->setObjectName(QStringLiteral("note"));
        // Just the text changes between contents of one shape; whether there is a note at all is
        // part of the shape, since the item is made only for one that is not empty.
        fill([text](const GraphContent &c) { text->setText(c.note); });
    }

    // The other runs: each one's curve and markers in its colour, its
    // markers standing for it in the legend.
    void overlays(QCPAxis *x, QCPAxis *y)
    {
        for (size_t i = 0; i < c_.overlays.size(); ++i) {
            const QColor colour = overlayColour(i);
            if (!c_.overlays[i].curve.x.empty()) {
                QCPGraph *curve = line(plot_, x, y, c_.overlays[i].curve, QPen(colour, 1.5), QStringLiteral("overlay curve"));
                // The index is kept rather than a reference to the overlay, so the step finds the
                // overlay at the same place in the next content; shapeOf lists the overlays by
                // name and by whether they have a curve.
                fill([curve, i](const GraphContent &c) { setCurve(*curve, c.overlays[i].curve); });
            }
            std::vector<const Marker *> chosen;
            for (const Marker &m : c_.overlays[i].markers)
                chosen.push_back(&m);
            QCPErrorBars *bars = nullptr;
            // An overlay's markers are all drawn filled in its one colour: their excluded and
            // detected flags have no effect here.
            QCPGraph *graph = markerSeries(plot_, x, y, chosen, markerStyle(colour, false, MarkerSize, drawing_, ratio_),
                                           colour, bars);
            graph->setObjectName(QStringLiteral("overlay"));
            keyed_.emplace(std::pair{Part::Overlay, int(i)}, graph);
            fill([graph, bars, i](const GraphContent &c) {
                std::vector<const Marker *> markers;
                for (const Marker &m : c.overlays[i].markers)
                    markers.push_back(&m);
                fillMarkers(*graph, *bars, markers);
            });
        }
    }

    // A histogram's counts along x: ticks at whole numbers of pulses only.
    static void wholeNumbers(QCPAxisRect &rect)
    {
        auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
        // The base step is 1 and may only be scaled by whole factors. Six ticks over a range of 4
        // counts would ask for a step of about 0.67; it stays 1, so no tick falls between two
        // counts.
        ticker->setTickStep(1);
        ticker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
        ticker->setTickCount(6);
        for (QCPAxis *axis : {rect.axis(QCPAxis::atBottom), rect.axis(QCPAxis::atTop)})
            axis->setTicker(ticker);
    }

    // A session's runs along x: each one's name over its number and time, cut to its slot.
    void runTicks(QCPAxisRect &rect)
    {
        auto ticker = QSharedPointer<QCPAxisTickerText>::create();
        // The width less 120 for the margins, shared among the runs: 900 wide with 6 runs gives
        // 780 / 6 = 130 for each, and text cut to 126. With many runs a slot stays at 20, and with
        // none the division is still by 1.
        const double slot = std::max(20.0, (width_ - 120.0) / std::max<qsizetype>(1, c_.ticks.size()));
        for (qsizetype i = 0; i < c_.ticks.size(); ++i) {
            // Cut line by line, so that a long name does not take the number and time below it
            // along.
            QStringList parts = c_.ticks[i].split(QLatin1Char('\n'));
            for (QString &part : parts)
                part = elided(part, textFont(), slot - 4);
            // A run's tick sits at its index, so the label meets the marker whose x is that index.
            ticker->addTick(double(i), parts.join(QLatin1Char('\n')));
        }
        ticker->setSubTickCount(0);
        for (QCPAxis *axis : {rect.axis(QCPAxis::atBottom), rect.axis(QCPAxis::atTop)})
            axis->setTicker(ticker);
        rect.axis(QCPAxis::atBottom)->grid()->setVisible(false);
    }

    // The x the fit left out, shaded under everything, in the data's panel or the pulls'.
    void outsideRange(QCPAxisRect &rect, bool pulls)
    {
        for (size_t i = 0; i < c_.shaded.size(); ++i) {
            auto *shade = new QCPItemRect(&plot_);
            // This layer lies below the grid and the plottables, so the shade covers neither,
            // whatever the order of creation.
            shade->setLayer(QStringLiteral("background"));
            shade->setClipAxisRect(&rect);
            // An item starts out on the plot's first axis rect. With pulls or several views that
            // can be another panel, so both corners, like the clip above, are tied to this one.
            for (QCPItemPosition *corner : {shade->topLeft, shade->bottomRight})
                corner->setAxes(rect.axis(QCPAxis::atBottom), rect.axis(QCPAxis::atLeft));
            shade->setPen(Qt::NoPen);
            shade->setBrush(OutsideRange);
            // Spans the panel's whole height, taken from the content's y range or the pulls' own,
            // so it is placed anew when that range changes. The index is good for the next content
            // because the number of shaded spans is in its shape.
            const auto place = [shade, i, pulls](const GraphContent &c) {
                const Span &y = pulls ? c.pullSpan : c.y;
                shade->topLeft->setCoords(c.shaded[i].low, y.high);
                shade->bottomRight->setCoords(c.shaded[i].high, y.low);
            };
            fill(place);
        }
    }

    void backgrounds(QCPAxis *x, QCPAxis *y)
    {
        if (c_.background) {
            // A session draws its level as a dashed line over the band, and the line stands in the
            // legend; in the other kinds the band itself does.
            if (c_.kind == GraphView::Kind::Session) {
                QCPGraph *area = band(plot_, x, y, backgroundArea(c_), SessionBand, QStringLiteral("background band"));
                QCPGraph *level = line(plot_, x, y, across(c_.x, c_.background->value),
                                       QPen(SessionBackground, 2, Qt::DashLine), QStringLiteral("background"));
                keyed(Part::BackgroundLevel, level);
                fill([area, level](const GraphContent &c) {
                    setBand(*area, backgroundArea(c));
                    setCurve(*level, across(c.x, c.background->value));
                });
            } else {
                QCPGraph *area = band(plot_, x, y, backgroundArea(c_), BackgroundFill, QStringLiteral("background"));
                keyed(Part::Background, area);
                fill([area](const GraphContent &c) { setBand(*area, backgroundArea(c)); });
            }
        }
        // The second condition makes an empty band, so that the legend still has something to show
        // for the key when no level is given. With a sigma of 0.4 the band runs from −0.4 to 0.4,
        // not about the measured value.
        if (c_.subtracted
            || std::any_of(c_.keys.begin(), c_.keys.end(), [](const Key &k) { return k.part == Part::Subtracted; })) {
            // The B taken off: its ±1σ about 0 where the axis is of net rates; elsewhere its key alone.
            const auto area = [](const GraphContent &c) {
                return c.subtracted ? Band{{c.x.low, c.x.high}, {-c.subtracted->sigma, -c.subtracted->sigma},
                                           {c.subtracted->sigma, c.subtracted->sigma}}
                                    : Band{};
            };
            QCPGraph *subtracted = band(plot_, x, y, area(c_), BackgroundFill, QStringLiteral("subtracted"));
            keyed(Part::Subtracted, subtracted);
            fill([subtracted, area](const GraphContent &c) { setBand(*subtracted, area(c)); });
        }
        if (c_.fittedB) {
            QCPGraph *b = line(plot_, x, y, across(c_.x, *c_.fittedB), QPen(BackgroundLine, 1.2, Qt::DashDotLine),
                               QStringLiteral("fitted B"));
            keyed(Part::FittedB, b);
            // Reading fittedB without a check relies on the shape, which records whether it is
            // there; the same goes for the background above.
            fill([b](const GraphContent &c) { setCurve(*b, across(c.x, *c.fittedB)); });
        }
        if (!c_.critical.x.empty()) {
            QCPGraph *critical = line(plot_, x, y, c_.critical, QPen(CriticalColour, 1.5, Qt::DotLine),
                                      QStringLiteral("critical level"));
            keyed(Part::Critical, critical);
            fill([critical](const GraphContent &c) { setCurve(*critical, c.critical); });
        }
        if (!c_.limit.x.empty()) {
            QCPGraph *limit = line(plot_, x, y, c_.limit, QPen(LimitColour, 1.5, Qt::DotLine),
                                   QStringLiteral("detection limit"));
            keyed(Part::Limit, limit);
            fill([limit](const GraphContent &c) { setCurve(*limit, c.limit); });
        }
    }

    void histogramBars(QCPAxis *x, QCPAxis *y)
    {
        auto *bars = new QCPBars(x, y);
        const auto data = [bars](const GraphContent &c) {
            QVector<double> keys, values;
            for (const Marker &m : c.markers) {
                keys << m.x;
                values << m.y;
            }
            // Told that the keys are in order, and unlike fillMarkers nothing sorts them here: a
            // histogram's markers must come by ascending count.
            bars->setData(keys, values, true);
        };
        fill(data);
        // In units of x, not pixels: bars one count apart leave a gap of 0.2 between them at any
        // zoom. They have no key of their own; the markers on top stand for the data.
        bars->setWidth(0.8);
        bars->setPen(QPen(DataColour.lighter(160), 1));
        bars->setBrush(DataColour.lighter(185));
        bars->setObjectName(QStringLiteral("histogram"));
    }

    void fitted(QCPAxis *x, QCPAxis *y)
    {
        if (!c_.gauss.x.empty()) {
            QCPGraph *gauss = line(plot_, x, y, c_.gauss, QPen(GaussColour, 1.5, Qt::DashLine), QStringLiteral("gauss"));
            keyed(Part::Gauss, gauss);
            fill([gauss](const GraphContent &c) { setCurve(*gauss, c.gauss); });
        }
        for (size_t k = 0; k < c_.components.size(); ++k) {
            // Two colours in turn, by the term's place: the third term would get the first colour
            // again.
            const QColor &colour = ComponentColours[k % std::size(ComponentColours)];
            QCPGraph *term = line(plot_, x, y, c_.components[k], QPen(colour, 1.5, Qt::DashLine),
                                  QStringLiteral("component"));
            keyed(Part::Component, term, int(k));
            fill([term, k](const GraphContent &c) { setCurve(*term, c.components[k]); });
        }
        // The band goes before the curve, so that the curve is drawn over its fill.
        if (!c_.band.x.empty()) {
            QCPGraph *area = band(plot_, x, y, c_.band, BandColour, QStringLiteral("band"));
            keyed(Part::Band, area);
            fill([area](const GraphContent &c) { setBand(*area, c.band); });
        }
        if (!c_.curve.x.empty()) {
            QCPGraph *curve = line(plot_, x, y, c_.curve, QPen(CurveColour, 1.8), QStringLiteral("curve"));
            keyed(Part::Curve, curve);
            fill([curve](const GraphContent &c) { setCurve(*curve, c.curve); });
        }
    }

    // The markers by their look: data, left out of the fit, detected; filled
    // or hollow (left out, or a run that did not end).
    void markers(QCPAxis *x, QCPAxis *y)
    {
        const auto colourOf = [](Part part) {
            return part == Part::Excluded ? ExcludedColour : part == Part::Detected ? DetectedColour : DataColour;
        };
        for (const Part part : {Part::Data, Part::Detected, Part::Excluded}) {
            for (const bool hollow : {false, true}) {
                const std::vector<const Marker *> chosen = markersOf(c_, part, hollow);
                if (chosen.empty())
                    continue;
                QCPErrorBars *bars = nullptr;
                QCPGraph *graph = series(x, y, chosen, colourOf(part), hollow, bars);
                // The filled series is tried first, so it stands in the legend when both looks
                // occur; a hollow one does so only when there is no filled one.
                keyed_.try_emplace({part, 0}, graph);
                fill([graph, bars, part, hollow](const GraphContent &c) {
                    fillMarkers(*graph, *bars, markersOf(c, part, hollow));
                });
            }
            // A key with no marker of its own (yet) still shows its look.
            const bool keyed = std::any_of(c_.keys.begin(), c_.keys.end(), [&](const Key &k) { return k.part == part; });
            if (keyed && !keyed_.count({part, 0})) {
                QCPErrorBars *bars = nullptr;
                // An empty series drawn just for the legend. It needs no step of its own: a
                // content of the same shape has no such markers either.
                keyed_.emplace(std::pair{part, 0}, series(x, y, {}, colourOf(part), part == Part::Excluded, bars));
            }
        }
    }

    QCPGraph *series(QCPAxis *x, QCPAxis *y, const std::vector<const Marker *> &chosen, const QColor &colour,
                     bool hollow, QCPErrorBars *&bars)
    {
        QCPGraph *graph =
            markerSeries(plot_, x, y, chosen, markerStyle(colour, hollow, MarkerSize, drawing_, ratio_), colour, bars);
        graph->setObjectName(hollow ? QStringLiteral("hollow") : QStringLiteral("markers"));
        return graph;
    }

    void pullPanel()
    {
        auto *rect = new QCPAxisRect(&plot_);
        add(rect);
        panels_.pulls = rect;
        frame(*rect, false);
        QCPAxis *x = rect->axis(QCPAxis::atBottom), *y = rect->axis(QCPAxis::atLeft);
        auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
        ticker->setTickStep(c_.pullStep);
        // The step is taken exactly as pullStep gives it, whatever the panel's height, so it must
        // suit the span. It is fixed here once, which is why shapeOf includes it.
        ticker->setScaleStrategy(QCPAxisTickerFixed::ssNone);
        for (QCPAxis *axis : {y, rect->axis(QCPAxis::atRight)})
            axis->setTicker(ticker);
        if (c_.kind == GraphView::Kind::Histogram)
            wholeNumbers(*rect);
        fill([x, y](const GraphContent &c) {
            x->setRange(c.x.low, c.x.high);
            y->setRange(c.pullSpan.low, c.pullSpan.high);
        });
        x->setLabel(c_.xTitle);
        y->setLabel(QCoreApplication::translate("GraphContent", "pull"));
        // The panels move together when the window zooms or drags the data's.
        QObject::connect(panels_.data->axis(QCPAxis::atBottom), qOverload<const QCPRange &>(&QCPAxis::rangeChanged), x,
                         qOverload<const QCPRange &>(&QCPAxis::setRange));
        outsideRange(*rect, true);
        QCPGraph *zero = line(plot_, x, y, across(c_.x, 0), QPen(Ink, 1), QStringLiteral("zero"));
        fill([zero](const GraphContent &c) { setCurve(*zero, across(c.x, 0)); });
        // Guides at ±2 in the pull's unit, drawn before the pulls so that they lie beneath them.
        for (const double level : {-2.0, 2.0}) {
            QCPGraph *sigmas = line(plot_, x, y, across(c_.x, level), QPen(GridColour.darker(130), 1, Qt::DashLine),
                                    QStringLiteral("two sigma"));
            fill([sigmas, level](const GraphContent &c) { setCurve(*sigmas, across(c.x, level)); });
        }
        // Both graphs are made even when one has nothing to show, so pulls may pass from one to
        // the other without new objects.
        for (const bool excluded : {false, true}) {
            const QColor colour = excluded ? ExcludedColour : DataColour;
            auto *pulls = plot_.addGraph(x, y);
            // A stem from 0 to the value, with the marker at its end.
            pulls->setLineStyle(QCPGraph::lsImpulse);
            pulls->setPen(QPen(colour, PenWidth));
            pulls->setScatterStyle(markerStyle(colour, excluded, PullSize, drawing_, ratio_));
            pulls->setObjectName(excluded ? QStringLiteral("hollow pulls") : QStringLiteral("pulls"));
            const auto data = [pulls, excluded](const GraphContent &c) {
                std::vector<const Pull *> chosen;
                for (const Pull &p : c.pulls)
                    if (p.excluded == excluded)
                        chosen.push_back(&p);
                std::stable_sort(chosen.begin(), chosen.end(), [](const Pull *a, const Pull *b) { return a->x < b->x; });
                QVector<double> keys, values;
                for (const Pull *p : chosen) {
                    keys << p->x;
                    values << p->value;
                }
                pulls->setData(keys, values, true);
            };
            fill(data);
        }
    }

    // The keys in as many columns as the width holds, from the left.
    void legend()
    {
        if (c_.keys.isEmpty())
            return;
        // The legend beside an empty element that takes the width it leaves.
        auto *row = new QCPLayoutGrid;
        // The row goes into the grid before the legend goes into the row: the legend gets its plot
        // that way, and both setLayer by name and addToLegend depend on it.
        add(row);
        auto *legend = new QCPLegend;
        row->addElement(0, 0, legend);
        row->addElement(0, 1, new QCPLayoutElement(&plot_));
        row->setColumnStretchFactors({0.001, 1});
        legend->setLayer(QStringLiteral("legend"));
        legend->setFont(textFont());
        legend->setTextColor(Ink);
        legend->setBorderPen(Qt::NoPen);
        legend->setBrush(Qt::NoBrush);
        legend->setIconSize(24, 16);
        legend->setMargins(QMargins(4, 2, 4, 2));
        // Items are added in the order of the keys, not in the order of drawing. A key that no
        // panel has recorded in keyed_ is passed over.
        for (const Key &key : c_.keys)
            if (const auto found = keyed_.find({key.part, key.index}); found != keyed_.end()) {
                found->second->setName(key.text);
                found->second->addToLegend(legend);
            }
        QList<double> widths;
        for (int i = 0; i < legend->itemCount(); ++i) {
            QCPAbstractLegendItem *item = legend->item(i);
            // Each key as wide as it needs: the columns do not spread over the width.
            item->setSizeConstraintRect(QCPLayoutElement::scrOuterRect);
            // Measured after the names are set, since an item's width depends on its text.
            item->setMaximumSize(item->minimumOuterSizeHint());
            widths << item->minimumOuterSizeHint().width();
        }
        const double room = width_ - legend->margins().left() - legend->margins().right();
        legend->setWrap(columnsFor(widths, room, legend->columnSpacing()));
        // The true lays out again the items already added. It comes after setWrap, so that they
        // are placed with the new number of columns, row by row, which is the order columnsFor
        // reckons with.
        legend->setFillOrder(QCPLayoutGrid::foColumnsFirst, true);
    }

    // The most columns whose widest keys fit side by side.
    static int columnsFor(const QList<double> &widths, double room, int spacing)
    {
        // Tries one row first, then fewer columns. Key i falls into column i % columns. Widths 50,
        // 80, 60 with room 150 and spacing 5: three columns need 190 + 10 = 200, too much; two
        // need max(50, 60) + 80 + 5 = 145 and fit.
        for (int columns = int(widths.size()); columns > 1; --columns) {
            double total = double(spacing) * (columns - 1);
            for (int column = 0; column < columns; ++column) {
                double widest = 0;
                for (qsizetype i = column; i < widths.size(); i += columns)
                    widest = std::max(widest, widths[i]);
                total += widest;
            }
            if (total <= room)
                return columns;
        }
        // Reached when even two columns are too wide, and also for one key or none; a single key
        // wider than the room still gets its column.
        return 1;
    }

    void lines()
    {
        if (c_.lines.isEmpty())
            return;
        const QFont font = textFont();
        QStringList cut;
        // Each line is cut by itself, so that one long line neither wraps nor widens the picture;
        // the 24 are again the side margins.
        for (const QString &line : c_.lines)
            cut << elided(line, font, width_ - 24);
        auto *text = new QCPTextElement(&plot_, cut.join(QLatin1Char('\n')), font);
        text->setTextFlags(Qt::AlignLeft | Qt::AlignTop);
        text->setTextColor(Ink);
        text->setMargins(QMargins(12, 2, 12, 8));
        add(text);
    }

    QCustomPlot &plot_;
    // The content being built; not to be used by the steps, which get theirs as an argument.
    const GraphContent &c_;
    int width_;
    MarkerDrawing drawing_;
    double ratio_; // the screen's pixels to a unit, for stamped markers
    QCPLayoutGrid *grid_; // owned by the plot's layout once built
    Panels panels_;
    // Pointers without ownership: the plottables belong to the plot. The number tells apart
    // several of one part, such as the components or the overlays, and is 0 otherwise.
    std::map<std::pair<Part, int>, QCPAbstractPlottable *> keyed_; // what stands for each key in the legend
};

} // namespace

// Sums up what is settled while building. Anything a build reads once (a text, a ticker's step,
// whether a series exists, how many there are) needs a part here, or a content that differs in it
// would be put into panels that do not match. What the steps set anew, such as values and ranges,
// stays out, so that new data alone does not change the shape.
QString shapeOf(const GraphContent &c, int width, MarkerDrawing drawing)
{
    QStringList parts{QString::number(int(c.kind)), QString::number(c.logY), QString::number(c.hasPulls),
                      QString::number(width), QString::number(int(drawing)), c.title, c.xTitle, c.yTitle,
                      QString::number(c.shaded.size()), QString::number(c.pullStep),
                      QString::number(c.background.has_value()), QString::number(c.fittedB.has_value()),
                      QString::number(c.critical.x.empty()), QString::number(c.limit.x.empty()),
                      QString::number(c.gauss.x.empty()), QString::number(c.band.x.empty()),
                      QString::number(c.curve.x.empty()), c.numbers.name(), QString::number(c.components.size()),
                      QString::number(c.subtracted.has_value()), QString::number(c.note.isEmpty())};
    // One mark for each look that has markers, not their number. When the only hollow run among
    // the data ends, its mark goes from 1 to 0 and the shape changes, as it may need a series that
    // was never made; a further filled marker beside others changes nothing.
    for (const Part part : {Part::Data, Part::Detected, Part::Excluded})
        for (const bool hollow : {false, true})
            parts << QString::number(!markersOf(c, part, hollow).empty());
    // The text counts as well as the part, because the legend's names and column widths are
    // settled once.
    for (const Key &key : c.keys)
        parts << QString::number(int(key.part)) + key.text;
    for (const Overlay &o : c.overlays)
        parts << o.name + QString::number(o.curve.x.empty());
    parts << c.lines << c.ticks;
    // A separator between the parts keeps neighbours from running together: 1 and 23 would
    // otherwise read the same as 12 and 3.
    return parts.join(QChar(0x1f));
}

// Needed before the first view too, as a new QCustomPlot comes with an axis rect of its own in the
// layout. Panels returned earlier for this plot hold dead pointers after it.
void clearPlot(QCustomPlot &plot)
{
    plot.clearItems();
    plot.clearPlottables();
    plot.plotLayout()->clear();
    // Margin groups are children of the plot, not of the layout, so clearing the layout leaves
    // them. They go last, when no axis rect uses them any more.
    qDeleteAll(plot.findChildren<QCPMarginGroup *>(Qt::FindDirectChildrenOnly));
}

Panels addPanels(QCustomPlot &plot, const GraphContent &content, int width, QCPMarginGroup *margins,
                 MarkerDrawing drawing)
{
    // The axes' numbers in the content's locale where one is asked for (the lab's).
    if (content.numbers != QLocale::c() && plot.locale() != content.numbers)
        plot.setLocale(content.numbers);
    // The group is a temporary; the objects it made live on in the plot, and the returned Panels
    // carries the steps and the shape. Nothing is cleared here, so a further call adds its panels
    // below the earlier ones.
    return PanelGroup(plot, content, width, drawing).build(margins);
}

} // namespace graph
