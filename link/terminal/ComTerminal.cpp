#include "link/terminal/ComTerminal.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <qdrawutil.h>

#include <algorithm>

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
    for (int b = 0; b < 256; ++b)
        glyphs_[static_cast<std::size_t>(b)] = b > ' ' ? QString(glyphOf(b)) : QString();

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
// the changed cells are only marked for the next repaint, which Qt merges with
// others, and the answers go out afterwards, so a send that throws finds the grid
// complete.
void TComTerminal::dataReceived(const QByteArray &chunk)
{
    parser_.feed(reinterpret_cast<const std::uint8_t *>(chunk.constData()),
                 static_cast<std::size_t>(chunk.size()), screen_);

    const vt::Damage d = screen_.takeDamage();
    if (screen_.columns() != shownColumns_)
        fitToGrid();  // 80 or 132 columns: resizing repaints everything
    else if (!d.empty())
        update(kBorder + d.left * kCellWidth, kBorder + d.top * kCellHeight,
               (d.right - d.left) * kCellWidth, (d.bottom - d.top) * kCellHeight);

    const std::vector<std::string> answers = screen_.takeAnswers();
    if (!sink_)
        return;
    for (const std::string &a : answers)
        sink_(QByteArray(a.data(), static_cast<qsizetype>(a.size())));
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

void TComTerminal::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const QRect dirty = event->rect();
    const QRect grid(kBorder, kBorder, screen_.columns() * kCellWidth, screen_.rows() * kCellHeight);

    p.fillRect(dirty, colour(vt::Colour::Background));
    if (!grid.contains(dirty))
        qDrawWinPanel(&p, rect(), palette(), true);

    const QRect cells = dirty.intersected(grid).translated(-kBorder, -kBorder);
    if (cells.isEmpty())
        return;
    const int firstRow = cells.top() / kCellHeight;
    const int lastRow = std::min(screen_.rows() - 1, cells.bottom() / kCellHeight);
    const int firstColumn = cells.left() / kCellWidth;
    const int lastColumn = std::min(screen_.columns() - 1, cells.right() / kCellWidth);

    for (int r = firstRow; r <= lastRow; ++r) {
        const int y = kBorder + r * kCellHeight;
        for (int c = firstColumn; c <= lastColumn; ++c) {
            const vt::Cell &cell = screen_.cell(r + 1, c + 1);
            if (cell.ch == 0)
                continue;  // empty: the background filled above
            const int x = kBorder + c * kCellWidth;
            if (cell.bg != vt::Colour::Background)
                p.fillRect(x, y, kCellWidth, kCellHeight, colour(cell.bg));
            const QColor fg = colour(cell.fg);
            const QString &glyph = glyphs_[cell.ch];
            if (!glyph.isEmpty()) {
                p.setPen(fg);
                p.drawText(x, y + baseline_, glyph);
            }
            if (cell.underline)
                p.fillRect(x, y + kCellHeight - 2, kCellWidth, 1, fg);
        }
    }
}
