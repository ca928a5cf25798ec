#pragma once
// The terminal pane beside the controls: shows every byte the counter sends on a
// character grid and answers the terminal queries among them. It takes no input.

#include "vt/VtParser.h"
#include "vt/VtScreen.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QRawFont>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <unordered_map>
#include <vector>

class QPainter;

class TComTerminal : public QWidget {
    Q_OBJECT
public:
    explicit TComTerminal(QWidget *parent = nullptr);
    // One chunk of received bytes, on the GUI thread, in arrival order.
    void dataReceived(const QByteArray &chunk);
    // Where the answers to terminal queries go (the window sends them through the
    // serial port while it is open). The sink may throw; process the whole chunk first,
    // then hand over the answers it produced, in order, so a failing send never leaves
    // the terminal state half-updated.
    void setAnswerSink(std::function<void(const QByteArray &)> sink);
    const vt::Screen &screen() const;   // for tests: grid and caret, rows and columns from 1

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int kCellWidth = 8;
    static constexpr int kCellHeight = 15;
    static constexpr int kBorder = 2;
    // A frame: 20 a second, fewer than any screen shows. The lines of a streaming
    // counter still scroll smoothly, and each repaint costs the program a few
    // wakeups and calls into the system, and the X server a copy.
    static constexpr qint64 kFrameMs = 50;

    // A row as last drawn: its cells and their pixels. A row that only moved
    // (scrolling) keeps its pixels: they are found again by its cells. Rows are
    // put together from the pixels of cells, each drawn once.
    struct DrawnRow {
        std::vector<vt::Cell> cells;
        QImage image;
    };
    // How a byte is drawn: by glyph from the pane's font, by text (a glyph the
    // font lacks, from a fallback font), or not at all.
    enum class Glyph : std::uint8_t { Unknown, Index, Text, None };

    void settleFont();
    void fitToGrid();
    void frame();
    int rowsMovedUp(const std::vector<std::uint64_t> &hashes) const;
    QRect rowRect(int row) const;
    QColor colour(vt::Colour c) const;
    bool rowMatches(const vt::Cell *cells, int row) const;
    const QImage &rowImage(int row);
    void drawRow(int row, QImage &image);
    const QImage &cellImage(const vt::Cell &cell);
    Glyph glyph(std::uint8_t byte);

    vt::Parser parser_;
    vt::Screen screen_;
    std::function<void(const QByteArray &)> sink_;
    int shownColumns_ = 0;             // grid width the pane is sized for
    bool fontSettled_ = false;         // the face found and measured (at the first byte)
    int baseline_ = 0;                 // of a glyph, from the top of its cell

    // Repaints come at most once a frame: damage collects until then.
    QRect pending_;                    // in pixels
    QTimer frameTimer_;
    QElapsedTimer lastFrame_;
    // What the pane's pixels on the screen show, row by row, as of the last frame;
    // a row painted since with other cells is no longer known. Rows that only
    // moved up are moved on the screen instead of painted again.
    std::vector<vt::Cell> shown_;      // rows x columns
    std::vector<std::uint64_t> shownHash_;
    std::vector<char> shownKnown_;

    std::vector<DrawnRow> drawn_;      // one per row of the grid, found again by content
    std::unordered_map<std::uint32_t, QImage> cells_;  // a cell's pixels by byte and looks
    QRawFont rawFont_;                 // the pane's font, for glyph indexes
    std::array<Glyph, 256> glyphKind_{};
    std::array<quint32, 256> glyphIndex_{};
};
