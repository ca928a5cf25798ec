#pragma once
#include <QString>
#include <QStringList>
#include <exception>
#include <utility>

// The one failure type of the console: a failing step throws it with its text,
// the guard around the handler shows the text, and the program carries on.
class EFailure : public std::exception {
public:
    explicit EFailure(QString message, QString kind = QStringLiteral("Exception"));
    const QString &message() const { return message_; }
    // The failure's kind as the fatal error box names it ("EComPort", "EConvertError"...).
    const QString &kind() const { return kind_; }
    const char *what() const noexcept override { return utf8_.constData(); }
    // Where the failure was raised, as the fatal error box shows it.
    const void *place() const { return place_; }
    // What the operator may want to know beyond the message: what is wrong in
    // plain words and what to do. Shown apart from the message (the box's
    // details), so the message itself stays as it always reads.
    const QString &details() const { return details_; }
    EFailure &withDetails(QString details)
    {
        details_ = std::move(details);
        return *this;
    }

private:
    QString message_;
    QString kind_;
    QString details_;
    QByteArray utf8_;
    const void *place_;
};

// A message as the error boxes show it: a full stop is added when the last
// character sorts above "." (so a text ending in ")" gets none).
QString withFullStop(const QString &message);

// Where failures end up: the standard error box in the program, a list in tests.
// Failures raised while a handler runs (a click, a tick, the delivery of received
// data) are held back and shown once it has returned: a modal box then never
// re-enters the handler, and its timer and the reception go on under the box.
// A failure whose text is already on the screen or waiting to be shown is not
// queued again: a poll failing every 5 seconds under an open box gives one box,
// not one more for every poll.
class ErrorSink {
public:
    virtual ~ErrorSink() = default;
    void report(const QString &message, const QString &details = {});
    void beginHandler() { ++handlerDepth_; }
    void endHandler();
    // Shows what is held, one box after the other. Called while a box is
    // already open, it leaves the rest to that box's loop, so boxes never nest.
    void flushHeld();

protected:
    // Shows one failure text (full stop already applied).
    virtual void show(const QString &text) = 0;
    // The same with the failure's details, where there are any.
    virtual void showDetailed(const QString &text, const QString &details)
    {
        Q_UNUSED(details);
        show(text);
    }
    // Arranges for flushHeld() to run once the outermost handler has returned.
    virtual void scheduleFlush() { flushHeld(); }

private:
    struct Held {
        QString text;
        QString details;
    };
    int handlerDepth_ = 0;
    bool flushing_ = false;
    QString showing_; // the text of the box on the screen, if any
    QList<Held> held_;
};

// Runs one event handler: a failure it raises is reported and the program carries on.
template <typename F>
void guarded(ErrorSink &sink, F &&handler)
{
    sink.beginHandler();
    try {
        std::forward<F>(handler)();
    } catch (const EFailure &e) {
        sink.report(e.message(), e.details());
    } catch (const std::exception &e) {
        sink.report(QString::fromLocal8Bit(e.what()));
    }
    sink.endHandler();
}
