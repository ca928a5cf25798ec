#include "link/terminal/ComTerminal.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <qdrawutil.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kColumns = 24;
constexpr int kRows = 24;

// What bytes 127 to 255 show: the Windows Western code page, whose bytes 128 to 159
// need a table; DEL and the code page's holes show as placeholders.
QChar glyphOf(int byte)
{
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
    };
    if (byte == 0x7f)
        return QChar(0x2302);
    if (byte >= 0x80 && byte < 0xa0)
        return QChar(kHigh[byte - 0x80]);
    return QChar(byte);  // ASCII and Latin-1
}

QFont terminalFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(12);
    if (!QFontInfo(font).fixedPitch()) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(12);
    }
    return font;
}

} // namespace

TComTerminal::TComTerminal(QWidget *parent)
    : QWidget(parent)
    , screen_(kColumns, kRows)
{
    setFont(terminalFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted below
    setFocusPolicy(Qt::NoFocus);
    setEnabled(false);

    const QFontMetrics metrics(font());
    baseline_ = std::max(0, (kCellHeight - metrics.height()) / 2) + metrics.ascent();

    frameTimer_.setSingleShot(true);
    connect(&frameTimer_, &QTimer::timeout, this, &TComTerminal::frame);

    fitToGrid();
    screen_.takeDamage();  // the first show paints everything anyway
}

const vt::Screen &TComTerminal::screen() const
{
    return screen_;
}

void TComTerminal::setAnswerSink(std::function<void(const QByteArray &)> sink)
{
    sink_ = std::move(sink);
}

// The whole chunk goes through the emulator before anything is painted or sent:
// the changed cells are only marked for the next frame, which repaints them all
// at once, and the answers go out afterwards, so a send that throws finds the
// grid complete.
void TComTerminal::dataReceived(const QByteArray &chunk)
{
    parser_.feed(reinterpret_cast<const std::uint8_t *>(chunk.constData()),
                 static_cast<std::size_t>(chunk.size()), screen_);

    const vt::Damage d = screen_.takeDamage();
    if (screen_.columns() != shownColumns_) {
        fitToGrid();  // 80 or 132 columns: resizing repaints everything
    } else if (!d.empty()) {
        pending_ |= QRect(kBorder + d.left * kCellWidth, kBorder + d.top * kCellHeight,
                          (d.right - d.left) * kCellWidth, (d.bottom - d.top) * kCellHeight);
        if (!frameTimer_.isActive()) {
            // At most one repaint a frame of the screen: the first change after a
            // quiet spell shows at once, the ones behind it wait for the next frame.
            const QScreen *s = QWidget::screen();
            const qreal hz = s && s->refreshRate() >= 1 ? s->refreshRate() : 60.0;
            const qint64 frameMs = qint64(std::ceil(1000.0 / hz));
            const qint64 since = lastFrame_.isValid() ? lastFrame_.elapsed() : frameMs;
            frameTimer_.start(int(std::clamp<qint64>(frameMs - since, 0, frameMs)));
        }
    }

    const std::vector<std::string> answers = screen_.takeAnswers();
    if (!sink_)
        return;
    for (const std::string &a : answers)
        sink_(QByteArray(a.data(), static_cast<qsizetype>(a.size())));
}

void TComTerminal::frame()
{
    lastFrame_.start();
    if (!pending_.isEmpty())
        update(pending_);
    pending_ = QRect();
}

void TComTerminal::fitToGrid()
{
    shownColumns_ = screen_.columns();
    resize(screen_.columns() * kCellWidth + 2 * kBorder, screen_.rows() * kCellHeight + 2 * kBorder);
}

QColor TComTerminal::colour(vt::Colour c) const
{
    switch (c) {
    case vt::Colour::Font: return Qt::white;
    case vt::Colour::Alt: return QColor(166, 166, 166);
    case vt::Colour::Background: break;
    }
    return Qt::black;
}

// The grid is painted row by row from the rows as last drawn; a row is drawn
// again only when its cells have changed, and one that scrolling only moved is
// found again among the others.
void TComTerminal::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QRect dirty = event->rect();
    const QRect grid(kBorder, kBorder, screen_.columns() * kCellWidth, screen_.rows() * kCellHeight);

    if (!grid.contains(dirty)) {
        p.fillRect(dirty, colour(vt::Colour::Background));
        qDrawWinPanel(&p, rect(), palette(), true);
    }
    const QRect cells = dirty.intersected(grid);
    if (cells.isEmpty())
        return;
    const int firstRow = (cells.top() - kBorder) / kCellHeight;
    const int lastRow = std::min(screen_.rows() - 1, (cells.bottom() - kBorder) / kCellHeight);
    for (int r = firstRow; r <= lastRow; ++r) {
        const QImage &image = rowImage(r);
        const QPoint at(kBorder, kBorder + r * kCellHeight);
        const QRect part = QRect(at, image.size()).intersected(cells);
        p.drawImage(part.topLeft(), image, part.translated(-at));
    }
}

bool TComTerminal::rowMatches(const DrawnRow &drawn, int row) const
{
    const int columns = screen_.columns();
    if (drawn.image.isNull() || static_cast<int>(drawn.cells.size()) != columns)
        return false;
    for (int c = 0; c < columns; ++c)
        if (!(drawn.cells[static_cast<std::size_t>(c)] == screen_.cell(row + 1, c + 1)))
            return false;
    return true;
}

const QImage &TComTerminal::rowImage(int row)
{
    drawn_.resize(static_cast<std::size_t>(screen_.rows()));
    DrawnRow &own = drawn_[static_cast<std::size_t>(row)];
    if (rowMatches(own, row))
        return own.image;
    // Scrolling up moves a row to the one above: look below first.
    const int rows = screen_.rows();
    for (int i = 1; i < rows; ++i) {
        DrawnRow &other = drawn_[static_cast<std::size_t>((row + i) % rows)];
        if (rowMatches(other, row)) {
            std::swap(own, other);
            return own.image;
        }
    }
    drawRow(row, own.image);
    own.cells.resize(static_cast<std::size_t>(screen_.columns()));
    for (int c = 0; c < screen_.columns(); ++c)
        own.cells[static_cast<std::size_t>(c)] = screen_.cell(row + 1, c + 1);
    return own.image;
}

// A row's pixels: each run of cells with the same colours and underline gets its
// background, its glyphs in one call and its underline.
void TComTerminal::drawRow(int row, QImage &image)
{
    const int columns = screen_.columns();
    const QSize size(columns * kCellWidth, kCellHeight);
    if (image.size() != size)
        image = QImage(size, QImage::Format_RGB32);
    image.fill(colour(vt::Colour::Background));

    QPainter p(&image);
    QList<quint32> indexes;
    QList<QPointF> positions;
    for (int c = 0; c < columns;) {
        const vt::Cell &first = screen_.cell(row + 1, c + 1);
        if (first.ch == 0) {  // empty: shows the background
            ++c;
            continue;
        }
        int end = c + 1;
        while (end < columns) {
            const vt::Cell &next = screen_.cell(row + 1, end + 1);
            if (next.ch == 0 || next.fg != first.fg || next.bg != first.bg || next.underline != first.underline)
                break;
            ++end;
        }
        const int x = c * kCellWidth;
        const int width = (end - c) * kCellWidth;
        if (first.bg != vt::Colour::Background)
            p.fillRect(x, 0, width, kCellHeight, colour(first.bg));
        const QColor fg = colour(first.fg);
        p.setPen(fg);
        indexes.clear();
        positions.clear();
        for (int i = c; i < end; ++i) {
            const std::uint8_t byte = screen_.cell(row + 1, i + 1).ch;
            switch (glyph(byte)) {
            case Glyph::Index:
                indexes.append(glyphIndex_[byte]);
                positions.append(QPointF(i * kCellWidth, 0));
                break;
            case Glyph::Text:
                p.setFont(font());
                p.drawText(i * kCellWidth, baseline_, QString(glyphOf(byte)));
                break;
            case Glyph::None:
            case Glyph::Unknown:
                break;
            }
        }
        if (!indexes.isEmpty()) {
            QGlyphRun run;
            run.setRawFont(rawFont_);
            run.setGlyphIndexes(indexes);
            run.setPositions(positions);
            p.drawGlyphRun(QPointF(0, baseline_), run);
        }
        if (first.underline)
            p.fillRect(x, kCellHeight - 2, width, 1, fg);
        c = end;
    }
}

// Looked up once per byte, when it is first drawn.
TComTerminal::Glyph TComTerminal::glyph(std::uint8_t byte)
{
    Glyph &kind = glyphKind_[byte];
    if (kind != Glyph::Unknown)
        return kind;
    const QChar ch = glyphOf(byte);
    if (byte <= ' ' || ch.category() == QChar::Other_Format) {  // blanks; a soft hyphen shows nothing
        kind = Glyph::None;
        return kind;
    }
    if (!rawFont_.isValid())
        rawFont_ = QRawFont::fromFont(font());
    const QList<quint32> index = rawFont_.glyphIndexesForString(QString(ch));
    if (index.size() == 1 && index.first() != 0) {
        glyphIndex_[byte] = index.first();
        kind = Glyph::Index;
    } else {
        kind = Glyph::Text;  // not in the font: text drawing finds a fallback
    }
    return kind;
}
