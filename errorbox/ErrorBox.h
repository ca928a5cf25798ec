#pragma once
// The standard error box, as every window of the project shows a failure:
// modal, titled with the program's name, the error icon, OK, and the
// failure's details (what is wrong in plain words, what to do) under "Show
// Details...". The console's and the lab's windows report through it.
#include "base/Failure.h"

#include <QString>

// The title of the error boxes: the program file's name up to its first full
// stop, every letter after the first in lower case.
QString applicationTitle();

class MessageBoxSink : public ErrorSink {
public:
    explicit MessageBoxSink(QString title) : title_(std::move(title)) {}

protected:
    void show(const QString &text) override { showDetailed(text, QString()); }
    void showDetailed(const QString &text, const QString &details) override;
    // A box raised by a handler is shown once the handler has returned, from the
    // event loop, so that timers and reception go on under the open box.
    void scheduleFlush() override;

private:
    QString title_;
};
