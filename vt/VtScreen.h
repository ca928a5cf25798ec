#pragma once
// Terminal state of the pane: the grid of cells, the caret, the attributes, the
// saved caret, the tab stops and the modes, changed by what the parser hands it.
// It knows no pixels and no port: answers to queries are collected for the caller
// to send, and the changed cells are collected for the caller to repaint.

#include "vt/VtParser.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vt {

// The three colours a cell can take; the widget maps them to real colours.
enum class Colour : std::uint8_t {
    Font,        // the font's colour (white)
    Background,  // the pane's background (black)
    Alt,         // the colour of bold characters (grey)
};

struct Cell {
    std::uint8_t ch = 0;  // 0: empty, shows the background
    Colour fg = Colour::Font;
    Colour bg = Colour::Background;
    bool underline = false;
    friend bool operator==(const Cell &, const Cell &) = default;
};

struct Attributes {
    bool bold = false;
    bool underline = false;
    bool inverse = false;
    friend bool operator==(const Attributes &, const Attributes &) = default;
};

// Bounding box of the cells changed since it was last taken: 0-based rows and
// columns, half-open.
struct Damage {
    int top = 0, left = 0, bottom = 0, right = 0;
    bool empty() const { return top >= bottom || left >= right; }
};

class Screen final : public Handler {
public:
    static constexpr int kTabWidth = 8;

    Screen(int columns, int rows);

    int columns() const { return columns_; }
    int rows() const { return rows_; }
    // The caret, 1-based: column 1 to columns(), row 1 to rows().
    int caretRow() const { return row_ + 1; }
    int caretColumn() const { return column_ + 1; }
    // A cell, 1-based; row and column must lie inside the grid.
    const Cell &cell(int row, int column) const;
    // A row's cells, 1-based row: columns() of them side by side.
    const Cell *rowCells(int row) const { return line(row - 1); }
    // The row's bytes, empty cells as blanks, trailing blanks cut off.
    std::string rowText(int row) const;

    Attributes attributes() const { return attributes_; }
    bool wrapMode() const { return wrap_; }
    bool cursorKeyMode() const { return cursorKeys_; }
    bool tabStop(int column) const;  // 1-based

    // Answers to queries produced since the last call, one per query, in order;
    // the caller sends them.
    std::vector<std::string> takeAnswers();
    // Cells changed since the last call.
    Damage takeDamage();

    // Handler
    void print(const std::uint8_t *text, std::size_t length) override;
    void execute(std::uint8_t control) override;
    void escDispatch(std::uint8_t lead, std::uint8_t final) override;
    void csiDispatch(const CsiParams &params, std::uint8_t final) override;

private:
    std::size_t offset(int row) const;  // 0-based row on screen -> its first cell in the ring
    Cell *line(int row);
    const Cell *line(int row) const;

    void build(int columns);                 // empty grid, default tab stops, caret home
    void moveTo(int row, int column);        // every caret move ends here: clamps into the grid
    void lineFeed();
    void scrollUp();
    void erase(int row, int from, int to);   // 0-based, half-open
    void touch(int row, int from, int to);
    void touchAll();
    void setAttributes(Attributes a);

    // Control functions
    void selectGraphicRendition(const CsiParams &p);  // SGR
    void eraseInDisplay(int mode);                     // ED
    void eraseInLine(int mode);                        // EL
    void tabClear(int mode);                           // TBC
    void setDecMode(const CsiParams &p, bool on);      // DECSET / DECRST
    void saveCaret(bool withAttributes);               // DECSC / SCP
    void restoreCaret(bool withAttributes);            // DECRC / RCP
    void deviceStatusReport(int what);                 // DSR

    int columns_ = 0;
    int rows_ = 0;
    std::vector<Cell> cells_;  // rows_ x columns_, a ring of rows starting at top_
    int top_ = 0;              // ring index of screen row 0: scrolling moves it
    std::vector<bool> tabs_;
    int row_ = 0;              // caret, 0-based
    int column_ = 0;
    Attributes attributes_;
    Cell pen_;                 // what a written character takes besides its byte
    int savedRow_ = 0;
    int savedColumn_ = 0;
    Attributes savedAttributes_;
    bool wrap_ = false;
    bool cursorKeys_ = false;
    std::vector<std::string> answers_;
    Damage damage_;
};

} // namespace vt
