#pragma once
#include <QByteArray>

class Clock;
class TComPort;

// The counter's side of the conversation, as every program of the console
// speaks it: the commands, the lines that matter, and the connection probe.
namespace counter {

// Two ASCII bytes each, sent with no terminator.
inline const QByteArray Info = QByteArrayLiteral("$I");         // the count so far
inline const QByteArray InfoLower = QByteArrayLiteral("$i");    // the same, first command after a port change
inline const QByteArray Reset = QByteArrayLiteral("$R");        // answered by "Reset" and the identification
inline const QByteArray StartStop = QByteArrayLiteral("$S");    // counting on or off, answered by the count

// The gap between the two commands of a probe.
inline constexpr int StartupProbeWaitMs = 100;
inline constexpr int WatchdogProbeWaitMs = 20;
// The watchdog repeats the probe this often until the counter has answered.
inline constexpr int WatchdogIntervalMs = 5000;
// A running measurement asks for the count this often.
inline constexpr int PollIntervalMs = 5000;

// The counter's answer to "$R": exactly these five bytes, case and all.
bool isHandshakeLine(const QByteArray &line);
// A count: a line that is not empty and begins with a digit; what follows the
// first digit is not looked at here.
bool isCountLine(const QByteArray &line);

// The handshake as every program follows it: "Reset", then the counter's
// identification on the next line, whatever that line holds. resetSeen is the
// program's own flag between the two lines.
enum class HandshakeStep { None, Answered, Identified };
HandshakeStep handshakeStep(const QByteArray &line, bool &resetSeen);

// A timed run counts its seconds down and asks for the count whenever the
// seconds left are a whole number of poll periods.
bool pollDue(qint64 secondsLeft);

// The connection probe: the first command, a blocking wait on the clock (no
// reply is handled in between), then "$R".
void sendProbe(TComPort &port, Clock &clock, const QByteArray &first, int waitMs);

} // namespace counter
