/*
 * Queues failure texts while a handler runs and shows them in order afterwards; a report made from
 * within show() joins the running loop in flushHeld.
 */
#include "app/Failure.h"

EFailure::EFailure(QString message, QString kind)
    : message_(std::move(message)), kind_(std::move(kind)), utf8_(message_.toUtf8()),
      place_(__builtin_return_address(0))
{
}

QString withFullStop(const QString &message)
{
    // Compares character codes: "failed" gains a stop, "(5)" and "done." stay as they are.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void ErrorSink::report(const QString &message)
{
    held_.append(withFullStop(message));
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
    while (!held_.isEmpty())
        show(held_.takeFirst());
    flushing_ = false;
}
