#pragma once
#include "counter/CounterDriver.h"

#include <QList>

namespace counter {

// Rad Pro firmware, as its USB protocol is published (Gissio/radpro,
// docs/comm.md): ASCII requests and answers, each ending "\r\n", at 115200
// baud 8N1; an answer begins "OK" or is "ERROR". Only requests that begin
// "GET" are sent: "GET deviceId" (the probe and the identification, "OK
// hardware;software;id"), "GET tubeSensitivity" (cpm per µSv/h) and "GET
// tubeDeadTime" (s) once connected, and "GET tubePulseCount", the tube's
// lifetime count, "updated continuously" and wrapping to 0 after 2³² − 1: a
// count is the difference of two readings modulo 2³², summed reading by
// reading, so it stays exact across the wrap. The document itself advises
// those differences over "GET tubeRate".
class RadProDriver : public CounterDriver {
public:
    explicit RadProDriver(const DriverLink &link) : link_(link) {}
    Protocol protocol() const override { return Protocol::RadPro; }

    void opened() override;
    void probe(bool first) override;
    void received(const QByteArray &packet) override;
    void startCount() override;
    void readCount() override;
    void stopCount() override;

    std::optional<double> tubeSensitivity() const override { return sensitivity_; }
    std::optional<double> tubeDeadTime() const override { return deadTime_; }

    QString probeText() const override { return QStringLiteral("no answer to \"GET deviceId\""); }
    QString readText() const override { return QStringLiteral("\"GET tubePulseCount\""); }
    QString stopText() const override { return QStringLiteral("\"GET tubePulseCount\" that ended the run"); }

private:
    enum class Asked { DeviceId, Sensitivity, DeadTime, StartCount, Count };
    static QByteArray requestOf(Asked what);
    void ask(Asked what);
    void answer(Asked what, const QByteArray &value, bool ok);
    void pulseCount(Asked what, const QByteArray &value);

    DriverLink link_;
    QList<Asked> asked_; // requests sent and not answered yet, oldest first
    bool identified_ = false;
    QByteArray identification_;
    std::optional<double> sensitivity_;
    std::optional<double> deadTime_;
    std::optional<quint32> last_; // the lifetime count at the last reading
    qint64 counted_ = 0;          // since the start of counting
};

} // namespace counter
