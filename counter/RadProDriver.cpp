/*
 * Makes a run's count out of readings of a pulse total that the counter never resets. Answers do
 * not name their request, so asked_ holds what was sent and received() pairs each answer with the
 * oldest entry. The probe's answer sets off a chain in answer(), each answer sending the next
 * request, and counting is possible only once the chain has ended.
 */
#include "counter/RadProDriver.h"

#include "base/Failure.h"
#include "serial/ComDataPacket.h"
#include "serial/ComPort.h"

#include <cmath>

namespace counter {

namespace {

QByteArray request(const char *what)
{
    return QByteArrayLiteral("GET ") + what + "\r\n";
}

// A decimal number of the answers ("153.800", "0.0002420"); none for anything else.
std::optional<double> decimalOf(const QByteArray &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || text.isEmpty() || !(text[0] >= '0' && text[0] <= '9'))
        return std::nullopt;
    return value;
}

} // namespace

QByteArray RadProDriver::requestOf(Asked what)
{
    switch (what) {
    case Asked::DeviceId:
        return request("deviceId");
    case Asked::Sensitivity:
        return request("tubeSensitivity");
    case Asked::DeadTime:
        return request("tubeDeadTime");
    case Asked::StartCount:
    case Asked::Count:
        break;
    }
    return request("tubePulseCount");
}

void RadProDriver::opened()
{
    asked_.clear();
    identified_ = false;
    identification_.clear();
    sensitivity_.reset();
    deadTime_.reset();
    last_.reset();
    counted_ = 0;
    link_.framing.setStartString(QByteArray());
    link_.framing.setStopString(QByteArray("\n"));
}

void RadProDriver::probe(bool)
{
    // Unanswered so far: what was asked before is no longer waited for.
    asked_ = {Asked::DeviceId};
    // Written to the port directly, not through link_.send, so a failed write reaches the caller
    // as an exception.
    link_.port.WriteStr(requestOf(Asked::DeviceId));
}

void RadProDriver::ask(Asked what)
{
    asked_.append(what);
    if (!link_.send(requestOf(what)))
        asked_.clear();
}

void RadProDriver::received(const QByteArray &packet)
{
    QByteArray line = packet;
    // The framing cuts at "\n" alone; a "\r" left on would make "ERROR" unrecognisable.
    if (line.endsWith('\r'))
        line.chop(1);
    if (asked_.isEmpty())
        return; // nothing asked: not an answer of ours
    if (line == "ERROR") {
        answer(asked_.takeFirst(), {}, false);
        return;
    }
    if (line == "OK" || line.startsWith("OK "))
        answer(asked_.takeFirst(), line.mid(3), true);
}

void RadProDriver::answer(Asked what, const QByteArray &value, bool ok)
{
    switch (what) {
    case Asked::DeviceId:
        // "OK hardware;software;id"
        if (!ok || value.count(';') < 2)
            return;
        identification_ = value;
        // Told before the next request: the watchdog stops here, and another probe would overwrite
        // asked_ in mid-chain.
        if (events.answered)
            events.answered();
        ask(Asked::Sensitivity);
        return;
    case Asked::Sensitivity:
        // An ERROR only leaves the value empty; the chain goes on and the counter is still
        // identified.
        sensitivity_ = ok ? decimalOf(value) : std::nullopt;
        if (sensitivity_ && *sensitivity_ <= 0)
            sensitivity_.reset();
        ask(Asked::DeadTime);
        return;
    case Asked::DeadTime:
        deadTime_ = ok ? decimalOf(value) : std::nullopt;
        // Set before the event, since startCount() does nothing without it.
        identified_ = true;
        if (events.identified)
            events.identified(identification_);
        return;
    case Asked::StartCount:
    case Asked::Count:
        if (!ok) {
            link_.errors.report(QStringLiteral("the counter answered \"GET tubePulseCount\" with ERROR"));
            return;
        }
        pulseCount(what, value);
        return;
    }
}

void RadProDriver::pulseCount(Asked what, const QByteArray &value)
{
    bool ok = false;
    const qulonglong n = value.toULongLong(&ok);
    if (!ok || value.isEmpty() || value[0] < '0' || value[0] > '9' || n > 0xFFFFFFFFull) {
        // last_ stays unchanged, so the next good reading still includes the pulses since the last
        // one.
        link_.errors.report(QStringLiteral("the counter's answer \"OK %1\" to \"GET tubePulseCount\" is no count of "
                                           "pulses (a whole number below 2^32)")
                                .arg(QString::fromLatin1(value)));
        return;
    }
    const quint32 reading = quint32(n);
    // A start's reading becomes the zero point and gives 0; later, 4294967290 followed by 4 adds
    // 10.
    if (what == Asked::StartCount || !last_) {
        counted_ = 0;
    } else {
        // The lifetime count wraps to 0 after 2³² − 1: the difference modulo 2³².
        counted_ += qint64(quint32(reading - *last_));
    }
    last_ = reading;
    if (events.count)
        events.count(QByteArray::number(counted_));
}

void RadProDriver::startCount()
{
    if (identified_)
        ask(Asked::StartCount);
}

void RadProDriver::readCount()
{
    if (identified_)
        ask(Asked::Count);
}

void RadProDriver::stopCount()
{
    readCount();
}

} // namespace counter
