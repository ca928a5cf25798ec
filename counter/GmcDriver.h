#pragma once
#include "base/Timer.h"
#include "counter/CounterDriver.h"
#include "counter/SecondsTally.h"

#include <QList>

namespace counter {

// GQ GMC counters, as GQ Electronics publish their protocol: GQ-RFC1201
// (GMC-280, GMC-300, GMC-320) and GQ-RFC1801 (GMC-500, GMC-600 and later; a
// public copy is in bernardn/python-libgqe, doc/GQ-RFC1801.txt). A command
// is ASCII between "<" and ">>"; answers are bytes without an end mark.
// Only these are sent: "<HEARTBEAT0>>" (the heartbeat off, before anything
// else: a program killed may have left it on), "<GETVER>>" (model and
// firmware in ASCII, "GMC-600+Re 1.14"), and "<HEARTBEAT1>>", after which the
// counter sends the pulses of each second, every second, until
// "<HEARTBEAT0>>": 4 bytes MSB first on RFC1801's models and the GMC-800, 2
// bytes on RFC1201's, whose two high bits are no part of the count. A count
// is the sum of those seconds (SecondsTally); "<GETCPM>>" and "<GETCPS>>"
// are not used, since a reading of a sliding window cannot be summed
// exactly. The model from "<GETVER>>" gives the answers' length; an answer
// of another length is an error, never guessed: its second is missed. The
// line runs at --baud, or by RFC1801's default 115200 and RFC1201's 57600,
// tried in turn until the counter answers.
class GmcDriver : public CounterDriver {
public:
    GmcDriver(const DriverLink &link, std::optional<int> baud);
    ~GmcDriver() override;
    Protocol protocol() const override { return Protocol::Gmc; }

    void opened() override;
    void probe(bool first) override;
    void received(const QByteArray &packet) override;
    void startCount() override;
    void readCount() override;
    void stopCount() override;
    void leave() override;

    std::optional<qint64> countedMs() const override { return counted_; }
    qint64 missedSeconds() const override { return missed_; }

    QString probeText() const override;
    QString readText() const override { return QStringLiteral("the heartbeat"); }
    QString stopText() const override { return QStringLiteral("\"<HEARTBEAT0>>\" that ended the run"); }

    // The bytes of a second's count for a model's "<GETVER>>" answer: 4 from
    // the GMC-500 up, 2 below it; none for a text that names no GMC model.
    static std::optional<int> answerBytes(const QByteArray &version);
    // How long the bytes of one answer may take; a burst of bytes ends
    // after this long without one.
    static constexpr int BurstMs = 150;

private:
    enum class Step { Idle, Quieting, Asking, Ready, Counting, Ending };

    void ask();
    void identify();
    void burstOver();
    void tellCount();
    void finishIfWhole();

    DriverLink link_;
    QList<int> speeds_;
    int speedIndex_ = 0;
    TTimer quiet_;  // the heartbeat's last bytes after "<HEARTBEAT0>>" are let pass
    TTimer answer_; // the version's bytes, until none comes for a while
    TTimer burst_;  // a second's bytes, until none comes for a while
    TTimer whole_;  // the end's last second
    Step step_ = Step::Idle;
    QByteArray version_;
    int size_ = 4;
    bool heartbeat_ = false;

    SecondsTally tally_;
    qint64 tallyStartMs_ = 0;
    QByteArray burstBytes_;
    qint64 burstAt_ = 0;
    std::optional<qint64> lastBurstAt_;
    bool lengthSaid_ = false;
    std::optional<qint64> counted_;
    qint64 missed_ = 0;
};

} // namespace counter
