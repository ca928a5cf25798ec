/*
 * Speaks the GMC protocol as a chain of steps driven by timers, since the binary answers have no
 * end mark and only a pause shows that one is complete. A probe silences the heartbeat, waits,
 * asks for the version and, if the model is known, makes the driver ready. Counting turns the
 * heartbeat on, gathers its bytes into bursts and enters their values in the tally. Stopping turns
 * it off and holds the result until the tally is ready. step_ decides what incoming bytes mean, so
 * it has to be set before the command that brings them is sent.
 */
#include "counter/GmcDriver.h"

#include "base/Clock.h"
#include "base/Failure.h"
#include "serial/ComDataPacket.h"
#include "serial/ComPort.h"

#include <algorithm>
#include <cmath>

namespace counter {

namespace {

const QByteArray HeartbeatOff = QByteArrayLiteral("<HEARTBEAT0>>");
const QByteArray HeartbeatOn = QByteArrayLiteral("<HEARTBEAT1>>");
const QByteArray GetVersion = QByteArrayLiteral("<GETVER>>");

// The heartbeat's last seconds, after "<HEARTBEAT0>>", are let pass before
// "<GETVER>>" goes out; the version's bytes end when none comes for a while.
constexpr int QuietMs = 300;
constexpr int AnswerMs = 200;

// RFC1801's default first, then RFC1201's.
constexpr int Rfc1801Baud = 115200;
constexpr int Rfc1201Baud = 57600;

// Switching off and on begins the interval anew, so a timer restarted at each chunk fires only
// once the bytes pause. The lower bound of 1 covers a moment that is already due or past.
void restart(TTimer &timer, int ms)
{
    timer.setEnabled(false);
    timer.setInterval(std::max(1, ms));
    timer.setEnabled(true);
}

} // namespace

GmcDriver::GmcDriver(const DriverLink &link, std::optional<int> baud)
    : link_(link), speeds_(baud ? QList<int>{*baud} : QList<int>{Rfc1801Baud, Rfc1201Baud}),
      quiet_(link.clock, QuietMs), answer_(link.clock, AnswerMs), burst_(link.clock, BurstMs), whole_(link.clock)
{
    quiet_.OnTimer = [this] { guarded(link_.errors, [this] { ask(); }); };
    answer_.OnTimer = [this] { guarded(link_.errors, [this] { identify(); }); };
    burst_.OnTimer = [this] { guarded(link_.errors, [this] { burstOver(); }); };
    whole_.OnTimer = [this] { guarded(link_.errors, [this] { finishIfWhole(); }); };
}

GmcDriver::~GmcDriver()
{
    // The handlers capture this, so they are taken off before the members they use are destroyed.
    for (TTimer *timer : {&quiet_, &answer_, &burst_, &whole_})
        timer->OnTimer = nullptr;
}

// The model number decides the size of a count: "GMC-320" gives 2 bytes, "GMC-500+" gives 4, and
// "GMC-" without a digit gives none. At most five digits are read, which keeps toInt() in range.
std::optional<int> GmcDriver::answerBytes(const QByteArray &version)
{
    if (!version.startsWith("GMC-"))
        return std::nullopt;
    qsizetype digits = 4;
    while (digits < version.size() && digits < 9 && version[digits] >= '0' && version[digits] <= '9')
        ++digits;
    if (digits == 4)
        return std::nullopt;
    return version.mid(4, digits - 4).toInt() >= 500 ? 4 : 2;
}

QString GmcDriver::probeText() const
{
    QStringList speeds;
    for (const int speed : speeds_)
        speeds << QString::number(speed);
    return QStringLiteral("no model from \"<GETVER>>\" at %1 baud").arg(speeds.join(QLatin1String(" or ")));
}

void GmcDriver::opened()
{
    for (TTimer *timer : {&quiet_, &answer_, &burst_, &whole_})
        timer->setEnabled(false);
    // Timers, step and version are cleared, but speedIndex_ is kept: a port opened again starts at
    // the speed last used.
    step_ = Step::Idle;
    version_.clear();
    heartbeat_ = false;
    link_.port.setBaudRate(speeds_.at(speedIndex_));
    // Bytes as they come: the answers have no end mark.
    link_.framing.setStartString(QByteArray());
    link_.framing.setStopString(QByteArray());
}

void GmcDriver::probe(bool first)
{
    // The first probe keeps the speed that opened() set. Each later one means no answer came, so
    // with two speeds the index goes 0, 1, 0 and so on.
    if (!first && speeds_.size() > 1) {
        // No model at this speed: the next.
        speedIndex_ = (speedIndex_ + 1) % int(speeds_.size());
        link_.port.setBaudRate(speeds_.at(speedIndex_));
    }
    // A version still being awaited belongs to the earlier probe and must not be judged after this
    // one has begun.
    answer_.setEnabled(false);
    link_.port.WriteStr(HeartbeatOff);
    step_ = Step::Quieting;
    restart(quiet_, QuietMs);
}

void GmcDriver::ask()
{
    quiet_.setEnabled(false);
    if (step_ != Step::Quieting)
        return;
    version_.clear();
    step_ = Step::Asking;
    // With the 300 ms of quiet before it, a silent counter is given up after about 1300 ms, well
    // within the watchdog's 5000 ms.
    if (link_.send(GetVersion))
        restart(answer_, AnswerMs * 5); // the first byte may take longer than the gaps between them
}

void GmcDriver::identify()
{
    answer_.setEnabled(false);
    if (step_ != Step::Asking)
        return;
    // Idle unless the model proves known: the late bytes are then ignored until the next probe,
    // and as answered is not called, the watchdog goes on probing.
    step_ = Step::Idle;
    const QByteArray version = version_.trimmed();
    const std::optional<int> size = answerBytes(version);
    if (!size) {
        // At the wrong speed the bytes are noise; the watchdog tries the next.
        const bool text = version.size() >= 4 && std::all_of(version.begin(), version.end(), [](char c) {
                              return c >= 0x20 && c < 0x7f;
                          });
        // Only readable text that begins with GMC is reported; noise from a wrong speed stays
        // silent, as it is expected while the speeds are tried.
        if (text && version.startsWith("GMC"))
            link_.errors.report(QStringLiteral("the counter calls itself \"%1\": no GMC model whose answers' length "
                                               "is known here (the GMC-500 and later send 4 bytes, the models "
                                               "below 2); it is not counted with")
                                    .arg(QString::fromLatin1(version)));
        return;
    }
    size_ = *size;
    step_ = Step::Ready;
    if (events.answered)
        events.answered();
    if (events.identified)
        events.identified(version);
}

void GmcDriver::received(const QByteArray &packet)
{
    switch (step_) {
    case Step::Asking:
        version_ += packet;
        if (version_.size() > 64) { // no version is this long
            // The answer timer may still fire after this, but identify() does nothing once the
            // step is no longer Asking.
            version_.clear();
            step_ = Step::Idle;
            return;
        }
        restart(answer_, AnswerMs);
        return;
    case Step::Counting:
    case Step::Ending:
        // The burst is dated by its first chunk, since burstOver() runs only after the pause that
        // follows the last one.
        if (burstBytes_.isEmpty())
            burstAt_ = link_.clock.nowMs();
        burstBytes_ += packet;
        restart(burst_, BurstMs);
        return;
    case Step::Idle:
    case Step::Quieting:
    case Step::Ready:
        return; // the heartbeat's last bytes, or noise
    }
}

void GmcDriver::burstOver()
{
    burst_.setEnabled(false);
    // Emptied before anything else, because finishIfWhole() takes a buffer with bytes in it for a
    // burst still coming.
    const QByteArray bytes = std::exchange(burstBytes_, {});
    if (bytes.isEmpty() || (step_ != Step::Counting && step_ != Step::Ending))
        return;
    // One second's count a burst; several after a delay of reading, as many
    // as seconds passed.
    const qint64 since = lastBurstAt_ ? *lastBurstAt_ : tallyStartMs_;
    // A burst 3020 ms after the last may hold 3 values, that is 6 bytes from a 2-byte model; one
    // after 400 ms rounds to 0 and is still allowed 1.
    const qint64 allowed = std::max<qint64>(1, std::llround(double(burstAt_ - since) / 1000.0));
    const qint64 values = bytes.size() / size_;
    // Moved on even if the burst is refused below, so the next one is measured from here and
    // cannot claim this one's seconds as well.
    lastBurstAt_ = burstAt_;
    if (bytes.size() % size_ != 0 || values > allowed) {
        // Reported once for each count; startCount() clears the flag.
        if (!lengthSaid_)
            link_.errors.report(QStringLiteral("the counter's heartbeat came as %1 bytes where the %2 sends %3 a "
                                               "second: an answer of another length is not counted, its seconds "
                                               "are missed")
                                    .arg(bytes.size())
                                    .arg(QString::fromLatin1(version_.trimmed()))
                                    .arg(size_));
        lengthSaid_ = true;
    } else {
        // The high byte comes first: 01 2C is 300. With 2-byte answers 80 1C gives 801C, and the
        // mask leaves 1C, which is 28.
        for (qint64 i = 0; i < values; ++i) {
            quint32 value = 0;
            for (int b = 0; b < size_; ++b)
                value = (value << 8) | quint8(bytes[i * size_ + b]);
            // RFC1201: only the lower 14 bits are the count; the two high bits are flags.
            if (size_ == 2)
                value &= 0x3fff;
            tally_.second(burstAt_, qint64(value));
        }
    }
    if (step_ == Step::Ending)
        finishIfWhole();
}

void GmcDriver::tellCount()
{
    counted_ = tally_.received() * 1000;
    missed_ = tally_.missed(link_.clock.nowMs());
    if (events.count)
        events.count(QByteArray::number(tally_.pulses()));
}

void GmcDriver::startCount()
{
    if (step_ != Step::Ready)
        return;
    tallyStartMs_ = link_.clock.nowMs();
    // The same moment serves the tally and, through tallyStartMs_, the allowance of the first
    // burst, which has no earlier one to be measured from.
    tally_.start(tallyStartMs_, true);
    lastBurstAt_.reset();
    burstBytes_.clear();
    lengthSaid_ = false;
    step_ = Step::Counting;
    // A failed send has already reported itself, so no starting count is told.
    if (!link_.send(HeartbeatOn))
        return;
    heartbeat_ = true;
    tellCount();
}

void GmcDriver::readCount()
{
    if (step_ == Step::Counting)
        tellCount();
}

void GmcDriver::stopCount()
{
    if (step_ != Step::Counting)
        return;
    tally_.stopAt(link_.clock.nowMs());
    // Bursts are still accepted in this step, since the run's last second may arrive after the
    // stop.
    step_ = Step::Ending;
    heartbeat_ = false;
    if (!link_.send(HeartbeatOff))
        return;
    finishIfWhole();
}

void GmcDriver::finishIfWhole()
{
    whole_.setEnabled(false);
    // burstOver() calls this again once the burst has been entered, so nothing needs to be timed
    // here.
    if (step_ != Step::Ending || !burstBytes_.isEmpty())
        return; // a burst still coming is waited for
    const qint64 now = link_.clock.nowMs();
    if (!tally_.ready(now)) {
        restart(whole_, int(tally_.readyAt() - now));
        return;
    }
    // Ready again, so another count can start without a new handshake. The count is told before
    // end(), because it is read from the tally.
    step_ = Step::Ready;
    tellCount();
    tally_.end();
}

void GmcDriver::leave()
{
    // Nothing is sent unless this driver turned the heartbeat on and has not turned it off since;
    // a second call therefore does nothing.
    if (!heartbeat_ || !link_.port.Connected())
        return;
    heartbeat_ = false;
    try {
        link_.port.WriteStr(HeartbeatOff);
    } catch (const EFailure &) {
        // going anyway
    }
}

} // namespace counter
