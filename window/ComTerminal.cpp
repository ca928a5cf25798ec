#include "window/ComTerminal.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QPaintEvent>
#include <QPainter>
#include <qdrawutil.h>

#include <algorithm>
#include <cstring>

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

// The pane's font as asked for; whether the system has a fixed-pitch face for
// it is settled when the first byte arrives (settleFont).
QFont terminalFont()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(12);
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
    if (!fontSettled_)
        settleFont();
    parser_.feed(reinterpret_cast<const std::uint8_t *>(chunk.constData()),
                 static_cast<std::size_t>(chunk.size()), screen_);

    const vt::Damage d = screen_.takeDamage();
    if (screen_.columns() != shownColumns_) {
        fitToGrid();  // 80 or 132 columns: resizing repaints everything
    } else if (!d.empty()) {
        pending_ |= QRect(kBorder + d.left * kCellWidth, kBorder + d.top * kCellHeight,
                          (d.right - d.left) * kCellWidth, (d.bottom - d.top) * kCellHeight);
        // At most one repaint a frame: a change after a frame's time without
        // one shows at once, the ones behind it wait. While bytes keep coming,
        // the repaint goes with the bytes that find the frame over, rather than
        // waking the program in between; the last change of a burst shows at
        // most a frame after that.
        const qint64 since = lastFrame_.isValid() ? lastFrame_.elapsed() : kFrameMs;
        if (since >= kFrameMs)
            frameTimer_.start(0);
        else if (!frameTimer_.isActive())
            frameTimer_.start(int(2 * kFrameMs - since));
    }

    const std::vector<std::string> answers = screen_.takeAnswers();
    if (!sink_)
        return;
    for (const std::string &a : answers)
        sink_(QByteArray(a.data(), static_cast<qsizetype>(a.size())));
}

// The pane is empty until the first byte arrives, and an empty pane draws no
// glyph: its face is looked for and loaded only then, not while the program
// starts. When the system has no fixed-pitch face of that name, the system's
// fixed-pitch font takes its place.
void TComTerminal::settleFont()
{
    fontSettled_ = true;
    if (!QFontInfo(font()).fixedPitch()) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPixelSize(12);
        setFont(fixed);
    }
    const QFontMetrics metrics(font());
    baseline_ = std::max(0, (kCellHeight - metrics.height()) / 2) + metrics.ascent();
}

namespace {

std::uint64_t rowHash(const vt::Cell *cells, int columns)
{
    std::uint64_t h = 14695981039346656037ull;
    for (int c = 0; c < columns; ++c) {
        const vt::Cell &cell = cells[c];
        const std::uint32_t v = cell.ch | std::uint32_t(cell.fg) << 8 | std::uint32_t(cell.bg) << 16
                              | std::uint32_t(cell.underline) << 24;
        h = (h ^ v) * 1099511628211ull;
    }
    return h;
}

} // namespace

// The repaint of a frame. When the grid has scrolled since the last one, the
// rows that only moved are moved on the screen and only the others are painted.
void TComTerminal::frame()
{
    lastFrame_.start();
    if (pending_.isEmpty())
        return;
    QRegion region(pending_);
    pending_ = QRect();

    const int rows = screen_.rows();
    const int columns = screen_.columns();
    const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    if (shown_.size() != cells) {
        shown_.assign(cells, vt::Cell{});
        shownHash_.assign(static_cast<std::size_t>(rows), 0);
        shownKnown_.assign(static_cast<std::size_t>(rows), 0);
    }
    std::vector<std::uint64_t> hashes(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r)
        hashes[static_cast<std::size_t>(r)] = rowHash(screen_.rowCells(r + 1), columns);

    const int moved = isVisible() ? rowsMovedUp(hashes) : 0;
    if (moved > 0) {
        const std::size_t by = static_cast<std::size_t>(moved);
        scroll(0, -moved * kCellHeight, rowRect(0).united(rowRect(rows - 1)));
        std::move(shown_.begin() + std::ptrdiff_t(by * std::size_t(columns)), shown_.end(), shown_.begin());
        std::move(shownHash_.begin() + std::ptrdiff_t(by), shownHash_.end(), shownHash_.begin());
        std::move(shownKnown_.begin() + std::ptrdiff_t(by), shownKnown_.end(), shownKnown_.begin());
        std::fill(shownKnown_.end() - std::ptrdiff_t(by), shownKnown_.end(), 0);
        region = QRegion();
        for (int r = 0; r < rows; ++r) {
            const std::size_t i = static_cast<std::size_t>(r);
            if (!shownKnown_[i] || shownHash_[i] != hashes[i]
                || !rowMatches(shown_.data() + i * std::size_t(columns), r))
                region += rowRect(r);
        }
    }
    for (int r = 0; r < rows; ++r) {
        const std::size_t i = static_cast<std::size_t>(r);
        std::copy_n(screen_.rowCells(r + 1), columns, shown_.begin() + std::ptrdiff_t(i * std::size_t(columns)));
        shownHash_[i] = hashes[i];
        shownKnown_[i] = 1;
    }
    if (!region.isEmpty())
        repaint(region);
}

// How many rows the grid has moved up since the last frame: the shift under which
// the most rows are found again, if it finds more than no shift does.
int TComTerminal::rowsMovedUp(const std::vector<std::uint64_t> &hashes) const
{
    const int rows = static_cast<int>(hashes.size());
    const auto found = [&](int by) {
        int n = 0;
        for (int r = 0; r + by < rows; ++r) {
            const std::size_t was = static_cast<std::size_t>(r + by);
            n += shownKnown_[was] && shownHash_[was] == hashes[static_cast<std::size_t>(r)];
        }
        return n;
    };
    int best = 0;
    int bestFound = found(0);
    for (int by = 1; by < rows && rows - by > bestFound; ++by) {
        if (const int n = found(by); n > bestFound) {
            best = by;
            bestFound = n;
        }
    }
    return best;
}

QRect TComTerminal::rowRect(int row) const
{
    return QRect(kBorder, kBorder + row * kCellHeight, screen_.columns() * kCellWidth, kCellHeight);
}

void TComTerminal::fitToGrid()
{
    shownColumns_ = screen_.columns();
    std::fill(shownKnown_.begin(), shownKnown_.end(), 0);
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
    const QRect grid(kBorder, kBorder, screen_.columns() * kCellWidth, screen_.rows() * kCellHeight);
    const int columns = screen_.columns();
    const bool tracked = shown_.size() == static_cast<std::size_t>(screen_.rows()) * static_cast<std::size_t>(columns);

    for (const QRect &dirty : event->region()) {
        if (!grid.contains(dirty)) {
            p.fillRect(dirty, colour(vt::Colour::Background));
            qDrawWinPanel(&p, rect(), palette(), true);
        }
        const QRect cells = dirty.intersected(grid);
        if (cells.isEmpty())
            continue;
        const int firstRow = (cells.top() - kBorder) / kCellHeight;
        const int lastRow = std::min(screen_.rows() - 1, (cells.bottom() - kBorder) / kCellHeight);
        for (int r = firstRow; r <= lastRow; ++r) {
            const std::size_t i = static_cast<std::size_t>(r);
            if (tracked && shownKnown_[i] && !rowMatches(shown_.data() + i * std::size_t(columns), r))
                shownKnown_[i] = 0;  // painted with cells newer than the last frame's
            const QImage &image = rowImage(r);
            const QPoint at(kBorder, kBorder + r * kCellHeight);
            const QRect part = QRect(at, image.size()).intersected(cells);
            p.drawImage(part.topLeft(), image, part.translated(-at));
        }
    }
}

bool TComTerminal::rowMatches(const vt::Cell *cells, int row) const
{
    const vt::Cell *now = screen_.rowCells(row + 1);
    return std::equal(cells, cells + screen_.columns(), now);
}

const QImage &TComTerminal::rowImage(int row)
{
    const int rows = screen_.rows();
    const std::size_t columns = static_cast<std::size_t>(screen_.columns());
    drawn_.resize(static_cast<std::size_t>(rows));
    const auto holds = [&](const DrawnRow &d) {
        return !d.image.isNull() && d.cells.size() == columns && rowMatches(d.cells.data(), row);
    };
    DrawnRow &own = drawn_[static_cast<std::size_t>(row)];
    if (holds(own))
        return own.image;
    // Scrolling up moves a row to the one above: look below first.
    for (int i = 1; i < rows; ++i) {
        DrawnRow &other = drawn_[static_cast<std::size_t>((row + i) % rows)];
        if (holds(other)) {
            std::swap(own, other);
            return own.image;
        }
    }
    drawRow(row, own.image);
    const vt::Cell *cells = screen_.rowCells(row + 1);
    own.cells.assign(cells, cells + columns);
    return own.image;
}

// A row's pixels, put together from the pixels of its cells.
void TComTerminal::drawRow(int row, QImage &image)
{
    const int columns = screen_.columns();
    const QSize size(columns * kCellWidth, kCellHeight);
    if (image.size() != size)
        image = QImage(size, QImage::Format_RGB32);
    uchar *const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const quint32 background = colour(vt::Colour::Background).rgb();
    const vt::Cell *cells = screen_.rowCells(row + 1);
    for (int c = 0; c < columns; ++c) {
        uchar *to = bits + c * kCellWidth * 4;
        if (cells[c].ch == 0) {  // empty: shows the background
            for (int y = 0; y < kCellHeight; ++y, to += stride)
                std::fill_n(reinterpret_cast<quint32 *>(to), kCellWidth, background);
            continue;
        }
        const QImage &cell = cellImage(cells[c]);
        const uchar *from = cell.constBits();
        for (int y = 0; y < kCellHeight; ++y, to += stride, from += cell.bytesPerLine())
            std::memcpy(to, from, kCellWidth * 4);
    }
}

// A cell's pixels, drawn the first time a byte shows in these colours: its
// background, its glyph and its underline.
const QImage &TComTerminal::cellImage(const vt::Cell &cell)
{
    const std::uint32_t key = cell.ch | std::uint32_t(cell.fg) << 8 | std::uint32_t(cell.bg) << 16
                            | std::uint32_t(cell.underline) << 24;
    QImage &image = cells_[key];
    if (!image.isNull())
        return image;
    image = QImage(kCellWidth, kCellHeight, QImage::Format_RGB32);
    image.fill(colour(cell.bg));
    QPainter p(&image);
    const QColor fg = colour(cell.fg);
    p.setPen(fg);
    switch (glyph(cell.ch)) {
    case Glyph::Index: {
        QGlyphRun run;
        run.setRawFont(rawFont_);
        run.setGlyphIndexes({glyphIndex_[cell.ch]});
        run.setPositions({QPointF(0, 0)});
        p.drawGlyphRun(QPointF(0, baseline_), run);
        break;
    }
    case Glyph::Text:
        p.setFont(font());
        p.drawText(0, baseline_, QString(glyphOf(cell.ch)));
        break;
    case Glyph::None:
    case Glyph::Unknown:
        break;
    }
    if (cell.underline)
        p.fillRect(0, kCellHeight - 2, kCellWidth, 1, fg);
    return image;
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
