#pragma once
// Small counters of the families the programs speak to, each written from
// its published protocol, not from the simulator: Rad Pro (Gissio/radpro,
// docs/comm.md), a GQ GMC (GQ-RFC1801, and RFC1201 as its users quote it),
// a kit that prints a line a second (the MightyOhm kit's "CPS, n, CPM, n,
// uSv/hr, x, SLOW"). Each keeps every command it received and what it told
// of its pulses, so a test can hold a count to the pulse. On the in-memory
// line and virtual time (FakeCounterLine), or on a real pseudo-terminal
// served from a thread (PtyCounter), for the built programs.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <optional>
#include <random>
#include <set>
#include <thread>

class FakeClock;
class FakeLine;

class FakeCounter {
public:
    virtual ~FakeCounter() = default;

    // Bytes the program wrote at nowMs with the line at lineBaud; what the
    // counter answers. At a speed other than its own it understands nothing.
    QByteArray take(const QByteArray &bytes, qint64 nowMs, int lineBaud);
    // What the program reads of bytes the counter sends with the line at lineBaud.
    QByteArray heard(const QByteArray &bytes, int lineBaud) const;
    // A counter that sends by itself does so at phaseMs + k · 1000 ms.
    virtual bool beats() const { return false; }
    // What it sends at the beat at nowMs (empty: nothing then).
    virtual QByteArray beat(qint64 nowMs) { (void)nowMs; return {}; }
    // Whether a whole command only reads, by the family's document.
    virtual bool reads(const QByteArray &command) const = 0;
    bool onlyReads() const;

    // The speed it speaks at: commands at another are not understood, and
    // what it sends arrives as noise.
    int baud = 115200;
    qint64 phaseMs = 437;
    double ratePerMinute = 600;
    QList<QByteArray> commands; // every whole command received, in order
    QList<qint64> commandTimes; // when each came

protected:
    virtual QByteArray command(const QByteArray &whole, qint64 nowMs) = 0;
    // Takes the whole commands off the front of pending.
    virtual QList<QByteArray> split(QByteArray &pending) const = 0;
    // The pulses since the last call: a Poisson process at ratePerMinute.
    qint64 pulsesUntil(qint64 nowMs);

    std::mt19937_64 random_{5};

private:
    qint64 countedUntil_ = 0;
    QByteArray pending_;
};

// Rad Pro: "GET x\r\n" answered "OK …\r\n" or "ERROR\r\n"; the tube's
// lifetime pulse count wraps to 0 after 2³² − 1.
class FakeRadPro : public FakeCounter {
public:
    explicit FakeRadPro(quint32 lifetime = 0) : lifetime(lifetime) {}
    bool reads(const QByteArray &command) const override { return command.startsWith("GET "); }

    quint32 lifetime;
    QByteArray deviceId = "Bosean FS-600;Rad Pro 2.0/en;b5706d937087f975b5812810";
    QByteArray sensitivity = "153.800";
    QByteArray deadTime = "0.0002420";
    struct Reading {
        qint64 at;
        quint32 count;
    };
    QList<Reading> readings; // every "GET tubePulseCount" answered

protected:
    QByteArray command(const QByteArray &whole, qint64 nowMs) override;
    QList<QByteArray> split(QByteArray &pending) const override;
};

// The console's counter, as every program of the console speaks to it: "$R"
// answers "Reset" and its identification, "$S" switches counting on (from 0)
// or off and answers the count, "$I" and "$i" answer the count; each answer
// "\n", text, "\r".
class FakeNative : public FakeCounter {
public:
    FakeNative() { baud = 4800; }
    bool reads(const QByteArray &command) const override
    {
        return command == "$I" || command == "$i" || command == "$R" || command == "$S";
    }

    bool counting = false;
    qint64 count = 0;
    QByteArray id = "Orvelt GZ-1 Fake";

protected:
    QByteArray command(const QByteArray &whole, qint64 nowMs) override;
    QList<QByteArray> split(QByteArray &pending) const override;
};

// A second a counter told of: its beat's time and its pulses.
struct ToldSecond {
    qint64 at;
    qint64 pulses;
};

// Counters that tell each second's pulses; some beats can be left out.
class SecondsCounter : public FakeCounter {
public:
    bool beats() const override { return true; }
    QList<ToldSecond> told;    // every second sent
    std::set<qint64> dropped;  // beats (their times) sent nothing
    // The pulses told in the seconds sent after fromMs up to toMs.
    qint64 toldBetween(qint64 fromMs, qint64 toMs) const;
    qint64 secondsBetween(qint64 fromMs, qint64 toMs) const;
};

// A GQ GMC: "<GETVER>>" answers the model and firmware, "<HEARTBEAT1>>" sends
// each second's pulses (4 bytes MSB first from the GMC-500, 2 bytes below it
// with the two high bits no part of the count) until "<HEARTBEAT0>>".
class FakeGmc : public SecondsCounter {
public:
    explicit FakeGmc(QByteArray version = "GMC-500+Re 2.42", int baud = 115200);
    bool reads(const QByteArray &command) const override;
    QByteArray beat(qint64 nowMs) override;

    QByteArray version;
    int answerBytes;
    bool heartbeat = false;
    // Sends the answers in this many bytes, whatever the model (a wrong length).
    std::optional<int> sendBytes;

protected:
    QByteArray command(const QByteArray &whole, qint64 nowMs) override;
    QList<QByteArray> split(QByteArray &pending) const override;
};

// A kit that prints "CPS, n, CPM, m, uSv/hr, x, SLOW\r\n" every second and
// reads nothing.
class FakeCpsLines : public SecondsCounter {
public:
    FakeCpsLines() { baud = 9600; }
    bool reads(const QByteArray &) const override { return false; }
    QByteArray beat(qint64 nowMs) override;

protected:
    QByteArray command(const QByteArray &, qint64) override { return {}; }
    QList<QByteArray> split(QByteArray &pending) const override;

private:
    QList<qint64> lastMinute_;
};

// A fake counter on the in-memory line, on virtual time: what the program
// writes reaches it at once, its answers come latencyMs later, and its beats
// at their times.
class FakeCounterLine {
public:
    FakeCounterLine(FakeClock &clock, FakeLine &line, FakeCounter &counter, qint64 latencyMs = 3);

private:
    void scheduleBeat(qint64 at);

    FakeClock &clock_;
    FakeLine &line_;
    FakeCounter &counter_;
    qint64 latencyMs_;
};

// A fake counter on a pseudo-terminal linked at `link`, served from a thread
// of its own on the real clock until stop() or the end.
class PtyCounter {
public:
    explicit PtyCounter(FakeCounter &counter);
    ~PtyCounter();
    PtyCounter(const PtyCounter &) = delete;
    PtyCounter &operator=(const PtyCounter &) = delete;

    // Ends the thread; the counter's lists can be read after.
    void stop();
    // Milliseconds on the counter's clock since it was made.
    qint64 nowMs() const;

    QTemporaryDir dir;
    QString link = dir.filePath(QStringLiteral("ttyCOUNTER"));

private:
    void serve();

    FakeCounter &counter_;
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    qint64 origin_ = 0;
};
