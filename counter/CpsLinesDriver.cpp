/*
 * Turns a counter's stream of text lines, one a second, into a running count, without sending
 * anything. Each line with a usable first number goes into the tally, and the first such line also
 * completes the handshake. Starting, reading and stopping only act on the tally and report its
 * sum. After a stop the result is held back until the tally is ready, which either a further line
 * or the timer finds out.
 */
#include "counter/CpsLinesDriver.h"

#include "base/Clock.h"
#include "base/Failure.h"
#include "serial/ComDataPacket.h"

#include <QList>

#include <algorithm>

namespace counter {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A number as the lines write them: digits, a sign, a decimal point.
bool isNumber(const QByteArray &token)
{
    // The token must have a digit right after any sign, so "+" and ".5" are words, not numbers.
    const qsizetype from = (token.startsWith('-') || token.startsWith('+')) ? 1 : 0;
    return token.size() > from && isDigit(token[from])
           && std::all_of(token.begin() + from, token.end(), [](char c) { return isDigit(c) || c == '.'; });
}

} // namespace

CpsLinesDriver::CpsLinesDriver(const DriverLink &link) : link_(link), whole_(link.clock)
{
    whole_.OnTimer = [this] { guarded(link_.errors, [this] { finishIfWhole(); }); };
}

CpsLinesDriver::~CpsLinesDriver()
{
    whole_.OnTimer = nullptr;
}

// From "CPS, 12, CPM, 720, uSv/hr, 0.41, SLOW" this returns 12 and puts "CPS, CPM, uSv/hr, SLOW"
// in words.
std::optional<qint64> CpsLinesDriver::pulsesOf(const QByteArray &line, QByteArray *words)
{
    QByteArray text = line;
    text.replace(',', ' ').replace(';', ' ').replace('\t', ' ');
    std::optional<qint64> pulses;
    bool numberSeen = false;
    QList<QByteArray> said;
    for (const QByteArray &token : text.split(' ')) {
        if (token.isEmpty())
            continue;
        if (!isNumber(token)) {
            said << token;
            continue;
        }
        if (numberSeen)
            continue;
        // Set even if the number is then refused: in "0.41, 12" the 12 must not pass for the
        // pulses. Nine digits at most also keep the conversion from overflowing.
        numberSeen = true;
        // The first number is the second's pulses: a whole one, of a size a second can have.
        if (token.size() <= 9 && std::all_of(token.begin(), token.end(), isDigit))
            pulses = token.toLongLong();
    }
    if (words)
        *words = said.join(", ");
    return pulses;
}

void CpsLinesDriver::opened()
{
    whole_.setEnabled(false);
    identified_ = false;
    ending_ = false;
    tally_.reset();
    link_.framing.setStartString(QByteArray());
    link_.framing.setStopString(QByteArray("\n"));
}

void CpsLinesDriver::received(const QByteArray &packet)
{
    QByteArray words;
    const std::optional<qint64> pulses = pulsesOf(packet.trimmed(), &words);
    if (!pulses)
        return; // no second counted: a missed one, if it was a second's line
    // Tallied before the handshake check, so the line that identifies the counter is handed to the
    // tally too.
    tally_.second(link_.clock.nowMs(), *pulses);
    if (!identified_) {
        identified_ = true;
        if (events.answered)
            events.answered();
        if (events.identified)
            events.identified(words.isEmpty() ? QByteArrayLiteral("a line a second") : words);
        return;
    }
    if (ending_)
        finishIfWhole();
}

void CpsLinesDriver::tellCount()
{
    // Each second received stands for 1000 ms, so 58 lines give 58000. Both values are set before
    // the event, so a handler that asks for countedMs() gets the time belonging to this count.
    counted_ = tally_.received() * 1000;
    missed_ = tally_.missed(link_.clock.nowMs());
    if (events.count)
        events.count(QByteArray::number(tally_.pulses()));
}

void CpsLinesDriver::startCount()
{
    ending_ = false;
    tally_.start(link_.clock.nowMs());
    tellCount();
}

void CpsLinesDriver::readCount()
{
    // Silent while ending, so that the next count told after a stop is the result.
    if (tally_.counting() && !ending_)
        tellCount();
}

void CpsLinesDriver::stopCount()
{
    if (!tally_.counting() || ending_)
        return;
    tally_.stopAt(link_.clock.nowMs());
    ending_ = true;
    finishIfWhole();
}

// Reached from the stop, from each line while ending and from the timer, so a result comes even if
// the lines cease. The timer is stopped first and set again only if there is still time to wait.
void CpsLinesDriver::finishIfWhole()
{
    whole_.setEnabled(false);
    if (!ending_)
        return;
    const qint64 now = link_.clock.nowMs();
    if (!tally_.ready(now)) {
        whole_.setInterval(int(std::max<qint64>(1, tally_.readyAt() - now)));
        whole_.setEnabled(true);
        return;
    }
    ending_ = false;
    // The count is told before end(), because tellCount() reads the tally.
    tellCount();
    tally_.end();
}

} // namespace counter
