#pragma once
// The progress line on standard error, redrawn in place; only on a terminal.
// Whatever else goes to the terminal is written around it.
#include <QString>

#include <functional>

class ProgressLine {
public:
    ProgressLine();
    bool enabled() const { return enabled_; }

    // Shows the text in place of the line's; an empty text takes the line
    // away and leaves what is there (a question, say).
    void show(const QString &text);
    // Takes the line away while write() writes something else, then puts it back.
    void around(const std::function<void()> &write);

private:
    void draw();

    bool enabled_;
    bool shown_ = false;
    QString text_;
};
