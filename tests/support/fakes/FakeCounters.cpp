/*
 * Turns bytes from the program into whole commands, logs them with their times and answers them,
 * while pulses are drawn at random for the time passed since the last draw. Counters that beat
 * also send by themselves once a second and record what they told. The same counter objects are
 * driven either by actions on the virtual clock or by a thread that polls a pseudo-terminal; in
 * the second case the thread changes their lists until it is joined.
 */
#include "FakeCounters.h"

#include "FakeClock.h"
#include "FakeDevice.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

QByteArray FakeCounter::take(const QByteArray &bytes, qint64 nowMs, int lineBaud)
{
    // Bytes at another speed reach neither pending_ nor the logs, so a command begun at the right
    // speed stays waiting.
    if (lineBaud != baud)
        return {}; // noise at this speed
    pending_ += bytes;
    QByteArray answer;
    for (const QByteArray &whole : split(pending_)) {
        commands.append(whole);
        commandTimes.append(nowMs);
        answer += command(whole, nowMs);
    }
    return answer;
}

QByteArray FakeCounter::heard(const QByteArray &bytes, int lineBaud) const
{
    if (lineBaud == baud)
        return bytes;
    // At the wrong speed every byte comes as something else.
    QByteArray noise = bytes;
    // The high bit is set in each result, so no ASCII character survives: 'O' (0x4F) gives 79 · 7
    // + 3 = 556 = 0x22C, whose low byte with the high bit set is 0xAC.
    for (char &c : noise)
        c = char(0x80 | (quint8(c) * 7 + 3));
    return noise;
}

bool FakeCounter::onlyReads() const
{
    for (const QByteArray &command : commands)
        if (!reads(command))
            return false;
    return true;
}

qint64 FakeCounter::pulsesUntil(qint64 nowMs)
{
    // The mark moves forward only, so no stretch of time is counted twice and an earlier nowMs
    // yields 0. It moves even at rate 0. At 600 a minute, 1000 ms give a mean of 10 pulses.
    const qint64 from = std::exchange(countedUntil_, std::max(countedUntil_, nowMs));
    if (nowMs <= from || ratePerMinute <= 0)
        return 0;
    std::poisson_distribution<qint64> pulses(ratePerMinute * double(nowMs - from) / 60000.0);
    return pulses(random_);
}

QList<QByteArray> FakeRadPro::split(QByteArray &pending) const
{
    QList<QByteArray> whole;
    // An unfinished line stays in pending for the next call; "GET tubeRate\r\nGET" yields one
    // command and leaves "GET".
    for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
        QByteArray line = pending.left(end);
        pending.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        whole.append(line);
    }
    return whole;
}

QByteArray FakeRadPro::command(const QByteArray &whole, qint64 nowMs)
{
    // "Updated continuously": the pulses up to the request are in its answer.
    lifetime += quint32(pulsesUntil(nowMs)); // overflows to 0 after 2³² − 1
    QByteArray value;
    if (whole == "GET deviceId")
        value = deviceId;
    else if (whole == "GET tubePulseCount") {
        value = QByteArray::number(lifetime);
        readings.append({nowMs, lifetime});
    } else if (whole == "GET tubeSensitivity")
        value = sensitivity;
    else if (whole == "GET tubeDeadTime")
        value = deadTime;
    else if (whole == "GET tubeRate")
        value = QByteArray::number(ratePerMinute, 'f', 3);
    else
        return "ERROR\r\n";
    return "OK " + value + "\r\n";
}

QList<QByteArray> FakeNative::split(QByteArray &pending) const
{
    QList<QByteArray> whole;
    // A '$' needs one byte after it, so a lone '$' at the end waits. Bytes ahead of the '$' go
    // away with the command: "xx$I$" yields "$I" and leaves "$".
    for (qsizetype at; (at = pending.indexOf('$')) >= 0 && pending.size() >= at + 2;) {
        whole.append(pending.mid(at, 2));
        pending.remove(0, at + 2);
    }
    return whole;
}

QByteArray FakeNative::command(const QByteArray &whole, qint64 nowMs)
{
    // Pulses are drawn before "$S" switches, so the answer that ends a count includes those up to
    // this moment, and those that fell while counting was off are discarded.
    const qint64 pulses = pulsesUntil(nowMs);
    if (counting)
        count += pulses;
    if (whole == "$R")
        return "\nReset\r\n" + id + "\r";
    if (whole == "$S") {
        counting = !counting;
        if (counting)
            count = 0;
    }
    return "\n" + QByteArray::number(count) + "\r";
}

// The range excludes fromMs and includes toMs, so adjoining ranges add up without counting a beat
// twice: with beats at 1437 and 2437, (1437, 2437] holds just the second.
qint64 SecondsCounter::toldBetween(qint64 fromMs, qint64 toMs) const
{
    qint64 sum = 0;
    for (const ToldSecond &s : told)
        if (s.at > fromMs && s.at <= toMs)
            sum += s.pulses;
    return sum;
}

qint64 SecondsCounter::secondsBetween(qint64 fromMs, qint64 toMs) const
{
    qint64 n = 0;
    for (const ToldSecond &s : told)
        if (s.at > fromMs && s.at <= toMs)
            ++n;
    return n;
}

FakeGmc::FakeGmc(QByteArray version, int baud) : version(std::move(version))
{
    this->baud = baud;
    // RFC1801's models (GMC-500 and up) send 4 bytes, RFC1201's 2.
    const int model = this->version.mid(4, 3).toInt();
    // Characters 4 to 6 of "GMC-500+Re 2.42" are "500", which gives 4 bytes; "GMC-320" gives 2,
    // and so does text that is no number, since toInt() then returns 0.
    answerBytes = model >= 500 ? 4 : 2;
}

bool FakeGmc::reads(const QByteArray &command) const
{
    // The commands that read, by RFC1201 and RFC1801.
    static const QList<QByteArray> readsOnly{"<GETVER>>",    "<GETCPM>>",   "<GETCPS>>",      "<HEARTBEAT1>>",
                                             "<HEARTBEAT0>>", "<GETSERIAL>>", "<GETVOLT>>",   "<GETDATETIME>>",
                                             "<GETCFG>>",    "<GETTEMP>>",  "<GETGYRO>>"};
    return readsOnly.contains(command) || command.startsWith("<SPIR");
}

// Anything before a '<' is thrown away, and an unfinished command is kept from its '<' on:
// "ab<GETV" leaves "<GETV" until the closing ">>" comes.
QList<QByteArray> FakeGmc::split(QByteArray &pending) const
{
    QList<QByteArray> whole;
    for (;;) {
        const qsizetype start = pending.indexOf('<');
        if (start < 0) {
            pending.clear();
            break;
        }
        const qsizetype end = pending.indexOf(">>", start);
        if (end < 0) {
            pending.remove(0, start);
            break;
        }
        whole.append(pending.mid(start, end + 2 - start));
        pending.remove(0, end + 2);
    }
    return whole;
}

QByteArray FakeGmc::command(const QByteArray &whole, qint64 nowMs)
{
    if (whole == "<GETVER>>")
        return version;
    if (whole == "<HEARTBEAT1>>") {
        // Drawing here discards the pulses from before the start. A repeated "<HEARTBEAT1>>" must
        // not draw, or the next beat would lose part of its second.
        if (!heartbeat)
            pulsesUntil(nowMs); // its first second counts from here
        heartbeat = true;
    } else if (whole == "<HEARTBEAT0>>") {
        heartbeat = false;
    }
    return {};
}

QByteArray FakeGmc::beat(qint64 nowMs)
{
    if (!heartbeat)
        return {};
    const qint64 pulses = pulsesUntil(nowMs);
    // The pulses are already drawn, so a dropped beat loses them for good and the next one does
    // not carry them.
    if (dropped.count(nowMs))
        return {};
    told.append({nowMs, pulses});
    const int size = sendBytes.value_or(answerBytes);
    quint32 value = quint32(pulses);
    if (size == 2) {
        // The count is cut to 14 bits and bit 14 alternates with each beat told: 10 pulses go out
        // as 0x400A on the first and 0x000A on the second. The list told keeps the uncut number.
        value &= 0x3fff;
        value |= quint32(told.size() % 2) << 14; // RFC1201's flag bits, no part of the count
    }
    QByteArray bytes;
    for (int b = size - 1; b >= 0; --b)
        bytes.append(char((value >> (8 * b)) & 0xff));
    return bytes;
}

QList<QByteArray> FakeCpsLines::split(QByteArray &pending) const
{
    // It reads nothing; what comes is kept as one "command" so a test sees it.
    QList<QByteArray> whole;
    if (!pending.isEmpty())
        whole.append(std::exchange(pending, {}));
    return whole;
}

QByteArray FakeCpsLines::beat(qint64 nowMs)
{
    if (lastMinute_.isEmpty())
        pulsesUntil(nowMs - 1000); // its first line tells one second, as every line
    const qint64 pulses = pulsesUntil(nowMs);
    // Dropped beats enter the window too, so the CPM of later lines includes seconds the program
    // was never told of. Before 60 beats it is the sum so far, not scaled up.
    lastMinute_.append(pulses);
    if (lastMinute_.size() > 60)
        lastMinute_.removeFirst();
    if (dropped.count(nowMs))
        return {};
    told.append({nowMs, pulses});
    qint64 cpm = 0;
    for (const qint64 n : lastMinute_)
        cpm += n;
    return QStringLiteral("CPS, %1, CPM, %2, uSv/hr, %3, SLOW\r\n")
        .arg(pulses)
        .arg(cpm)
        .arg(double(cpm) * 0.0057, 0, 'f', 2)
        .toLatin1();
}

FakeCounterLine::FakeCounterLine(FakeClock &clock, FakeLine &line, FakeCounter &counter, qint64 latencyMs)
    : clock_(clock), line_(line), counter_(counter), latencyMs_(latencyMs)
{
    line_.onWrite = [this](const QByteArray &bytes) {
        const QByteArray answer = counter_.take(bytes, clock_.nowMs(), line_.baud);
        if (answer.isEmpty())
            return;
        // The noise is settled at the speed of the moment of writing; a change of speed during the
        // latency does not alter these bytes.
        const QByteArray heard = counter_.heard(answer, line_.baud);
        clock_.at(clock_.nowMs() + latencyMs_, [this, heard] { line_.receive(heard); });
    };
    // Picks the first phase point strictly after now, for a phaseMs from 0 to 999. With 437, a
    // start at 1200 gives 1437, and a start at 1437 or 1500 gives 2437.
    if (counter_.beats())
        scheduleBeat(clock_.nowMs() - clock_.nowMs() % 1000 + counter_.phaseMs
                     + (clock_.nowMs() % 1000 >= counter_.phaseMs ? 1000 : 0));
}

void FakeCounterLine::scheduleBeat(qint64 at)
{
    clock_.at(at, [this, at] {
        const QByteArray bytes = counter_.beat(at);
        if (!bytes.isEmpty())
            line_.receive(counter_.heard(bytes, line_.baud));
        // The next beat follows from the planned time, not from the clock, so one that runs late
        // does not shift those after it.
        scheduleBeat(at + 1000);
    });
}

namespace {

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int baudOf(speed_t speed)
{
    switch (speed) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}

} // namespace

PtyCounter::PtyCounter(FakeCounter &counter) : counter_(counter), origin_(steadyMs())
{
    // The slave end is kept open here as well: serve() reads through it the speed the program has
    // set, and the master stays usable while the program has the port closed.
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
        qFatal("no pseudo-terminal");
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    QFile::link(QString::fromLocal8Bit(::ttyname(slave_)), link);
    // The thread starts last because serve() uses the descriptors and the origin at once.
    thread_ = std::thread([this] { serve(); });
}

PtyCounter::~PtyCounter()
{
    stop();
    ::close(master_);
    ::close(slave_);
}

void PtyCounter::stop()
{
    // May be called more than once, as the destructor calls it again; the thread must be joined
    // before the descriptors are closed.
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

qint64 PtyCounter::nowMs() const
{
    return steadyMs() - origin_;
}

void PtyCounter::serve()
{
    // The first beat falls in the next whole second: at 1200 with phase 437 it is 2437. A value of
    // -1 means no beats.
    qint64 nextBeat = counter_.beats() ? nowMs() - nowMs() % 1000 + 1000 + counter_.phaseMs : -1;
    const auto lineBaud = [this] {
        termios line{};
        return ::tcgetattr(slave_, &line) == 0 ? baudOf(::cfgetospeed(&line)) : 0;
    };
    const auto send = [this](const QByteArray &bytes) {
        // A write may take part of the bytes, so the rest is tried again; on an error, a full
        // buffer included, the remainder is dropped.
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0)
                return;
            done += n;
        }
    };
    while (!stopping_) {
        // Waiting at most 5 ms lets the loop notice a due beat or stopping_ even when no input
        // comes.
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, 5);
        char buffer[512];
        for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) {
            const QByteArray answer = counter_.take(QByteArray(buffer, n), nowMs(), lineBaud());
            if (!answer.isEmpty())
                send(counter_.heard(answer, lineBaud()));
        }
        if (nextBeat >= 0 && nowMs() >= nextBeat) {
            // The beat gets its planned time, so the times in told and dropped lie exactly 1000 ms
            // apart however late the thread wakes.
            const QByteArray bytes = counter_.beat(nextBeat);
            if (!bytes.isEmpty())
                send(counter_.heard(bytes, lineBaud()));
            nextBeat += 1000;
        }
    }
}
