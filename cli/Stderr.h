#pragma once
// Standard error of a command-line program: its name before each message,
// control characters from the counter or the command line shown as \xNN so
// they cannot move, clear or retitle the terminal, and failures as
// "NAME: message" with what they mean indented below.
#include "base/Failure.h"

#include <QString>

#include <functional>

namespace cli {

// The program's name on its messages; set once by its main.
void setProgramName(const char *name);
const char *programName();

// For a terminal: control characters (C0, DEL, C1) as \xNN.
QString terminalText(const QString &text);

// "NAME: text" on a line of standard error.
void note(const QString &text);

// Failures on standard error: the message, then its details, indented.
class StderrSink : public ErrorSink {
public:
    // Wraps each message's writing, e.g. to take a progress line away and
    // put it back after; none: the message is written as it is.
    std::function<void(const std::function<void()> &write)> around;

protected:
    void show(const QString &text) override;
    void showDetailed(const QString &text, const QString &details) override;
};

} // namespace cli
