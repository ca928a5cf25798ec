#pragma once
// The protocols under the counter's conversation: one driver for each family
// of counters, each speaking its family's published protocol and giving
// MeasuringCounter the same few things: the counter's identification, a count
// from the start of counting whenever one is asked for, and the result at the
// end. Only commands that read are ever sent.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class ErrorSink;
class TComDataPacket;
class TComPort;

namespace counter {

enum class Protocol {
    Native,   // the console's counter: "$I", "$R", "$S" at 4800 baud
    RadPro,   // Rad Pro firmware: "GET …" requests, "OK …" answers, 115200 baud
    Gmc,      // GQ GMC counters: "<GETVER>>", "<HEARTBEAT1>>", binary answers
    CpsLines, // kits that print a line a second, its first number the pulses of that second
};

// "native", "radpro", "gmc", "cps-lines": the words of --counter, the record
// and the monitoring file.
QString protocolName(Protocol protocol);
std::optional<Protocol> protocolNamed(const QString &word);
QStringList protocolNames();
// The family in a few words, for messages and the lab's list.
QString protocolTitle(Protocol protocol);

// Which protocol, at which speed.
struct CounterSetup {
    Protocol protocol = Protocol::Native;
    std::optional<int> baud; // none: the protocol's own (GMC: 115200, then 57600)
};

// The speed a protocol is spoken at without --baud.
int defaultBaud(Protocol protocol);

// What a driver speaks through: the port (open while it is used), its
// framing, the clock, where failures go, and a send that reports its own
// failure (false: the link is taken as failed).
struct DriverLink {
    TComPort &port;
    TComDataPacket &framing;
    Clock &clock;
    ErrorSink &errors;
    std::function<bool(const QByteArray &command)> send;
};

// What a driver tells the conversation above it.
struct DriverEvents {
    // The counter has answered the probe: the watchdog stops.
    std::function<void()> answered;
    // The counter has said who it is: the handshake is over.
    std::function<void(const QByteArray &identification)> identified;
    // A count. The console's counter's lines as they came; every other
    // family's as the pulses counted since the start of counting, in decimal.
    std::function<void(const QByteArray &line)> count;
    // Something the operator should know that is no failure.
    std::function<void(const QString &text)> note;
};

class CounterDriver {
public:
    virtual ~CounterDriver() = default;
    virtual Protocol protocol() const = 0;

    // The port has just opened: the driver sets its speed and framing and
    // forgets what an earlier connection told it.
    virtual void opened() = 0;
    // The probe: the first after the opening, then the watchdog's until the
    // counter has answered. What it throws is the port's failure.
    virtual void probe(bool first) = 0;
    // Each line the framing cut (each chunk where a family frames nothing).
    virtual void received(const QByteArray &packet) = 0;

    // Counting: its start (answered by a count, 0 unless the console's
    // counter was counting already), a reading (answered by the count since
    // the start), and its end (answered by the result).
    virtual void startCount() = 0;
    virtual void readCount() = 0;
    virtual void stopCount() = 0;
    // The console's counter only: "$S" once more, for a counter that the
    // start found counting and stopped. Others count from their start anyway.
    virtual bool restartCount() { return false; }
    // The conversation ends (the program ends, another port): a family that
    // sends on its own is told to stop.
    virtual void leave() {}

    // Counters that count in seconds of their own (GMC, one line a second):
    // the time the count since the start is over, a second for each second
    // received, and the seconds missed meanwhile (none received in their
    // place). Others: none, the time on the program's clock applies.
    virtual std::optional<qint64> countedMs() const { return std::nullopt; }
    virtual qint64 missedSeconds() const { return 0; }

    // What the counter says about its tube, where it says it.
    virtual std::optional<double> tubeSensitivity() const { return std::nullopt; } // cpm per µSv/h
    virtual std::optional<double> tubeDeadTime() const { return std::nullopt; }    // s, an upper bound

    // For messages: what the probe is, what a reading is, what ends a count.
    virtual QString probeText() const = 0;
    virtual QString readText() const = 0;
    virtual QString stopText() const = 0;

    DriverEvents events;
};

// The driver of a protocol on a link; its events are set by the caller.
std::unique_ptr<CounterDriver> makeDriver(const CounterSetup &setup, const DriverLink &link);

} // namespace counter
