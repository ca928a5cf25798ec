#pragma once
#include "base/Timer.h"
#include "counter/CounterDriver.h"
#include "counter/SecondsTally.h"

namespace counter {

// Kits and home-made counters that print a line every second, its first
// number the pulses of that second, such as the MightyOhm Geiger counter
// kit's "CPS, 12, CPM, 720, uSv/hr, 0.41, SLOW" at 9600 baud 8N1 (its
// firmware's serial output, as published with the kit). Nothing is sent to
// them: the driver only listens. A count is the sum of the seconds
// (SecondsTally); a line whose first number is no whole number is no second
// counted, and its second is missed, as is a line that never came. The
// identification is what the lines say besides their numbers ("CPS, CPM,
// uSv/hr, SLOW").
class CpsLinesDriver : public CounterDriver {
public:
    explicit CpsLinesDriver(const DriverLink &link);
    ~CpsLinesDriver() override;
    Protocol protocol() const override { return Protocol::CpsLines; }

    void opened() override;
    void probe(bool) override {} // nothing to send: the lines come by themselves
    void received(const QByteArray &packet) override;
    void startCount() override;
    void readCount() override;
    void stopCount() override;

    std::optional<qint64> countedMs() const override { return counted_; }
    qint64 missedSeconds() const override { return missed_; }

    QString probeText() const override { return QStringLiteral("no line with the pulses of a second"); }
    QString readText() const override { return QStringLiteral("the lines of each second"); }
    QString stopText() const override { return QStringLiteral("the last second of the run"); }

    // The pulses of the second a line tells (its first number, a whole one);
    // none for a line that tells none. words gets what else it says.
    static std::optional<qint64> pulsesOf(const QByteArray &line, QByteArray *words = nullptr);

private:
    void tellCount();
    void finishIfWhole();

    DriverLink link_;
    TTimer whole_; // the end's last second
    SecondsTally tally_;
    bool identified_ = false;
    bool ending_ = false;
    std::optional<qint64> counted_;
    qint64 missed_ = 0;
};

} // namespace counter
