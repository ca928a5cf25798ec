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
// The same for lines of text: the line feeds between them kept.
QString terminalLines(const QString &text);
// JSON text for a terminal: JSON writes C0 characters as \u00NN itself, and
// DEL and C1 are written so too (the same string, read back).
QByteArray terminalJson(const QByteArray &json);

// Qt's own messages on standard error with their control characters as \xNN
// (their line feeds kept): a file's name or a device's in one is text from
// outside.
void escapeQtMessages();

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
