/*
 * Sorts the counter's lines, follows the two-line handshake through the caller's flag, and sends
 * the probe.
 */
#include "counter/CounterProtocol.h"

#include "base/Clock.h"
#include "serial/ComPort.h"

namespace counter {

bool isHandshakeLine(const QByteArray &line)
{
    return line == "Reset";
}

bool isCountLine(const QByteArray &line)
{
    return !line.isEmpty() && line[0] >= '0' && line[0] <= '9';
}

HandshakeStep handshakeStep(const QByteArray &line, bool &resetSeen)
{
    if (isHandshakeLine(line)) {
        resetSeen = true;
        return HandshakeStep::Answered;
    }
    if (!resetSeen)
        return HandshakeStep::None;
    // Cleared so that the line after the identification is not taken for another one.
    resetSeen = false;
    return HandshakeStep::Identified;
}

bool pollDue(qint64 secondsLeft)
{
    // With 5000 ms, 10, 5 and 0 seconds left are due, 7 is not.
    return secondsLeft % (PollIntervalMs / 1000) == 0;
}

void sendProbe(TComPort &port, Clock &clock, const QByteArray &first, int waitMs)
{
    port.WriteStr(first);
    clock.sleep(waitMs);
    port.WriteStr(Reset);
}

} // namespace counter
