/*
 * Queues failures with their details while a handler runs and shows them in order when the depth
 * is back at zero.
 */
#include "base/Failure.h"

#include <algorithm>

EFailure::EFailure(QString message, QString kind)
    : message_(std::move(message)), kind_(std::move(kind)), utf8_(message_.toUtf8()),
      place_(__builtin_return_address(0))
{
}

QString withFullStop(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ErrorSink::report(const QString &message, const QString &details)
{
    const QString text = withFullStop(message);
    // Texts are compared with the full stop already added, so "Port lost" and "Port lost." count
    // as one. The details of a repeat are dropped.
    const bool known = (flushing_ && text == showing_)
                       || std::any_of(held_.cbegin(), held_.cend(), [&](const Held &h) { return h.text == text; });
    if (!known)
        held_.append({text, details});
    if (handlerDepth_ == 0)
        flushHeld();
}

void ErrorSink::endHandler()
{
    if (--handlerDepth_ == 0 && !held_.isEmpty())
        scheduleFlush();
}

void ErrorSink::flushHeld()
{
    if (flushing_)
        return;
    flushing_ = true;
    while (!held_.isEmpty()) {
        const Held next = held_.takeFirst();
        // The entry has left held_ by now, so only showing_ still tells report() that this text is
        // on the screen.
        showing_ = next.text;
        if (next.details.isEmpty())
            show(next.text);
        else
            showDetailed(next.text, next.details);
    }
    showing_.clear();
    flushing_ = false;
}
