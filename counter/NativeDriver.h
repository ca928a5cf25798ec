#pragma once
#include "counter/CounterDriver.h"

namespace counter {

// The console's counter, as every program of the console speaks to it: the
// probe "$I" (or "$i"), a wait, "$R"; "Reset" and the identification on the
// next line; "$S" to start and to stop, answered by the count; "$I" for the
// count so far. Lines run from "\n" to "\r" at 4800 baud.
class NativeDriver : public CounterDriver {
public:
    explicit NativeDriver(const DriverLink &link) : link_(link) {}
    Protocol protocol() const override { return Protocol::Native; }

    void opened() override;
    void probe(bool first) override;
    void received(const QByteArray &packet) override;
    void startCount() override { link_.send(StartStop); }
    void readCount() override { link_.send(Info); }
    void stopCount() override { link_.send(StartStop); }
    bool restartCount() override { return link_.send(StartStop); }

    QString probeText() const override;
    QString readText() const override { return QStringLiteral("\"$I\""); }
    QString stopText() const override { return QStringLiteral("\"$S\" that ended the run"); }

private:
    static inline const QByteArray Info = QByteArrayLiteral("$I");
    static inline const QByteArray StartStop = QByteArrayLiteral("$S");

    DriverLink link_;
    bool resetSeen_ = false;
    bool identified_ = false;
};

} // namespace counter
