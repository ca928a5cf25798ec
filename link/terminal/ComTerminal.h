#pragma once
// The terminal pane beside the controls: shows every byte the counter sends on a
// character grid and answers the terminal queries among them. It takes no input.

#include "link/terminal/VtParser.h"
#include "link/terminal/VtScreen.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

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

    void fitToGrid();
    QColor colour(vt::Colour c) const;

    vt::Parser parser_;
    vt::Screen screen_;
    std::function<void(const QByteArray &)> sink_;
    int shownColumns_ = 0;             // grid width the pane is sized for
    int baseline_ = 0;                 // of a glyph, from the top of its cell
    std::array<QString, 256> glyphs_;  // what each byte shows
};
