#include "vt/VtScreen.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace vt {

namespace {
// A count parameter: a missing or zero count moves by one.
int count(int n) { return n < 1 ? 1 : n; }
} // namespace

Screen::Screen(int columns, int rows)
    : rows_(std::max(1, rows))
{
    build(columns);
}

void Screen::build(int columns)
{
    columns_ = std::max(1, columns);
    cells_.assign(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_), Cell{});
    top_ = 0;
    tabs_.assign(static_cast<std::size_t>(columns_), false);
    for (int c = 0; c < columns_; c += kTabWidth)
        tabs_[static_cast<std::size_t>(c)] = true;
    row_ = column_ = 0;
    touchAll();
}

std::size_t Screen::offset(int row) const
{
    int ring = top_ + row;
    if (ring >= rows_)
        ring -= rows_;
    return static_cast<std::size_t>(ring) * static_cast<std::size_t>(columns_);
}

Cell *Screen::line(int row)
{
    return cells_.data() + offset(row);
}

const Cell *Screen::line(int row) const
{
    return cells_.data() + offset(row);
}

const Cell &Screen::cell(int row, int column) const
{
    assert(row >= 1 && row <= rows_ && column >= 1 && column <= columns_);
    return line(row - 1)[column - 1];
}

std::string Screen::rowText(int row) const
{
    const Cell *l = line(row - 1);
    std::string text(static_cast<std::size_t>(columns_), ' ');
    for (int c = 0; c < columns_; ++c)
        if (l[c].ch != 0)
            text[static_cast<std::size_t>(c)] = static_cast<char>(l[c].ch);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

bool Screen::tabStop(int column) const
{
    return column >= 1 && column <= columns_ && tabs_[static_cast<std::size_t>(column - 1)];
}

std::vector<std::string> Screen::takeAnswers()
{
    return std::exchange(answers_, {});
}

Damage Screen::takeDamage()
{
    return std::exchange(damage_, Damage{});
}

void Screen::touch(int row, int from, int to)
{
    if (damage_.empty()) {
        damage_ = {row, from, row + 1, to};
        return;
    }
    damage_.top = std::min(damage_.top, row);
    damage_.bottom = std::max(damage_.bottom, row + 1);
    damage_.left = std::min(damage_.left, from);
    damage_.right = std::max(damage_.right, to);
}

void Screen::touchAll()
{
    damage_ = {0, 0, rows_, columns_};
}

void Screen::moveTo(int row, int column)
{
    row_ = std::clamp(row, 0, rows_ - 1);
    column_ = std::clamp(column, 0, columns_ - 1);
}

// Scrolling drops the top row and brings in an empty one at the bottom: the ring
// turns by one row, so a flood of line feeds costs one row clear each.
void Screen::scrollUp()
{
    std::fill_n(line(0), columns_, Cell{});
    top_ = top_ + 1 == rows_ ? 0 : top_ + 1;
    touchAll();
}

void Screen::lineFeed()
{
    if (row_ == rows_ - 1)
        scrollUp();
    else
        moveTo(row_ + 1, column_);
}

void Screen::erase(int row, int from, int to)
{
    if (from >= to)
        return;
    std::fill(line(row) + from, line(row) + to, Cell{});
    touch(row, from, to);
}

void Screen::setAttributes(Attributes a)
{
    attributes_ = a;
    pen_.fg = a.bold ? Colour::Alt : a.inverse ? Colour::Background : Colour::Font;
    pen_.bg = a.inverse ? Colour::Font : Colour::Background;
    pen_.underline = a.underline;
}

// Characters go into the caret's cell and move it right. Without wrap the caret
// stays in the last column, so of the bytes that do not fit only the last one
// remains there. With wrap a character in the last column sends the caret to the
// start of the next row.
void Screen::print(const std::uint8_t *text, std::size_t length)
{
    const auto put = [this](Cell *to, std::uint8_t ch) {
        *to = pen_;
        to->ch = ch;
    };
    while (length > 0) {
        Cell *l = line(row_);
        const int start = column_;
        const std::size_t room = static_cast<std::size_t>(columns_ - start);
        if (!wrap_ && length > room) {
            // The first room - 1 bytes fill up to the last column; the last byte wins it.
            for (std::size_t i = 0; i + 1 < room; ++i)
                put(l + start + i, text[i]);
            put(l + columns_ - 1, text[length - 1]);
            touch(row_, start, columns_);
            moveTo(row_, columns_ - 1);
            return;
        }
        const std::size_t n = std::min(length, room);
        for (std::size_t i = 0; i < n; ++i)
            put(l + start + i, text[i]);
        const int end = start + static_cast<int>(n);
        touch(row_, start, end);
        text += n;
        length -= n;
        if (end < columns_) {
            moveTo(row_, end);
        } else if (wrap_) {
            moveTo(row_, 0);
            lineFeed();
        } else {
            moveTo(row_, columns_ - 1);
        }
    }
}

void Screen::execute(std::uint8_t control)
{
    switch (control) {
    case 0x08: // BS
        moveTo(row_, column_ - 1);
        break;
    case 0x09: { // HT: to the next stop, or nowhere when there is none
        int c = column_ + 1;
        while (c < columns_ && !tabs_[static_cast<std::size_t>(c)])
            ++c;
        if (c < columns_)
            moveTo(row_, c);
        break;
    }
    case 0x0a: // LF
    case 0x0c: // FF
        lineFeed();
        break;
    case 0x0d: // CR
        moveTo(row_, 0);
        break;
    default: // every other control byte is ignored
        break;
    }
}

void Screen::escDispatch(std::uint8_t lead, std::uint8_t final)
{
    if (lead != 0)
        return;  // ESC # x and ESC O x: none of them is part of the emulation
    switch (final) {
    case '7': saveCaret(true); break;     // DECSC
    case '8': restoreCaret(true); break;  // DECRC
    case 'H':                             // HTS
        tabs_[static_cast<std::size_t>(column_)] = true;
        break;
    default: break;
    }
}

void Screen::csiDispatch(const CsiParams &p, std::uint8_t final)
{
    if (p.marker() == '?') {
        if (final == 'h' || final == 'l')
            setDecMode(p, final == 'h');
        return;
    }
    if (p.marker() != 0)
        return;
    switch (final) {
    case 'A': moveTo(row_ - count(p[0]), column_); break;     // CUU
    case 'B': moveTo(row_ + count(p[0]), column_); break;     // CUD
    case 'C': moveTo(row_, column_ + count(p[0])); break;     // CUF
    case 'D': moveTo(row_, column_ - count(p[0])); break;     // CUB
    case 'H':                                                 // CUP
    case 'f': moveTo(p[0] - 1, p[1] - 1); break;              // HVP
    case 'J': eraseInDisplay(p[0]); break;                    // ED
    case 'K': eraseInLine(p[0]); break;                       // EL
    case 'm': selectGraphicRendition(p); break;               // SGR
    case 'c':                                                 // DA
        if (p[0] <= 1)
            answers_.emplace_back("\x1b[?1;2c");
        break;
    case 'n': deviceStatusReport(p[0]); break;                // DSR
    case 'g': tabClear(p[0]); break;                          // TBC
    case 's': saveCaret(false); break;                        // SCP
    case 'u': restoreCaret(false); break;                     // RCP
    default: break;
    }
}

// A missing parameter reads as 1, so the bare forms ESC[J, ESC[K and ESC[g arrive
// with 1: for these functions 0 and 1 both mean "from the caret on".
void Screen::eraseInDisplay(int mode)
{
    if (mode == 0 || mode == 1) {
        eraseInLine(0);
        for (int r = row_ + 1; r < rows_; ++r)
            erase(r, 0, columns_);
    } else if (mode == 2) {
        for (int r = 0; r < rows_; ++r)
            erase(r, 0, columns_);
    }
}

void Screen::eraseInLine(int mode)
{
    if (mode == 0 || mode == 1)
        erase(row_, column_, columns_);
    else if (mode == 2)
        erase(row_, 0, columns_);
}

void Screen::tabClear(int mode)
{
    if (mode == 0 || mode == 1)
        tabs_[static_cast<std::size_t>(column_)] = false;
    else if (mode == 3)
        std::fill(tabs_.begin(), tabs_.end(), false);
}

void Screen::selectGraphicRendition(const CsiParams &p)
{
    Attributes a = attributes_;
    for (int i = 0; i < p.size(); ++i) {
        switch (p[i]) {
        case 0: a = Attributes{}; break;
        case 1: a.bold = true; break;
        case 4: a.underline = true; break;
        case 7: a.inverse = true; break;
        case 22: a.bold = false; break;
        case 24: a.underline = false; break;
        case 27: a.inverse = false; break;
        default: break;
        }
    }
    setAttributes(a);
}

void Screen::setDecMode(const CsiParams &p, bool on)
{
    for (int i = 0; i < p.size(); ++i) {
        switch (p[i]) {
        case 1: cursorKeys_ = on; break;         // DECCKM: no visible effect
        case 3: build(on ? 132 : 80); break;     // DECCOLM: the grid is rebuilt empty
        case 7: wrap_ = on; break;               // DECAWM
        default: break;
        }
    }
}

void Screen::saveCaret(bool withAttributes)
{
    savedRow_ = row_;
    savedColumn_ = column_;
    if (withAttributes)
        savedAttributes_ = attributes_;
}

void Screen::restoreCaret(bool withAttributes)
{
    moveTo(savedRow_, savedColumn_);  // the grid may have narrowed since
    if (withAttributes)
        setAttributes(savedAttributes_);
}

void Screen::deviceStatusReport(int what)
{
    if (what == 5)
        answers_.emplace_back("\x1b[0n");
    else if (what == 6)  // CPR
        answers_.push_back("\x1b[" + std::to_string(row_ + 1) + ';' + std::to_string(column_ + 1) + 'R');
}

} // namespace vt
