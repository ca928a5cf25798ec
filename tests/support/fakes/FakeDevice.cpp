/*
 * Joins a serial device to the FakeLine a test holds: the device keeps its state in the line, and
 * the line calls back into the device it has registered when bytes arrive, the port is lost or it
 * returns. The line must outlive its devices.
 */
#include "FakeDevice.h"

#include "base/Clock.h"
#include "base/Failure.h"

class FakeDevice : public SerialDevice {
public:
    explicit FakeDevice(FakeLine &line) : line_(line) { line_.device_ = this; }
    ~FakeDevice() override
    {
        // A newer device may have registered itself meanwhile; its entry must stay.
        if (line_.device_ == this)
            line_.device_ = nullptr;
    }

    void open(const QString &name) override
    {
        const auto fail = [](int code) {
            return EFailure(QStringLiteral("Unable to open com port (win error code: %1)").arg(code),
                            QStringLiteral("EComPort"));
        };
        // A missing name is reported before a held one, and a failed opening leaves the line's
        // state as it was.
        if (!line_.ports.contains(name))
            throw fail(2);
        if (line_.held.contains(name))
            throw fail(5);
        line_.watching_.clear();
        line_.gone = false;
        line_.openPort = name;
        line_.opened.append(name);
    }
    void close() override
    {
        line_.watching_.clear();
        line_.openPort.clear();
        line_.queued_.clear();
    }
    void write(const QByteArray &bytes) override
    {
        if (line_.gone)
            throw EFailure(QStringLiteral("WriteFile function failed (win error code: 5)"), QStringLiteral("EComPort"));
        line_.writes.append({line_.clock_.nowMs(), line_.openPort, bytes});
    }
    // The far side of the in-memory line always reads: queued bytes go at once.
    void post(const QByteArray &bytes) override
    {
        // Unlike write(), a post on a lost device is dropped without an exception.
        if (!line_.gone)
            line_.writes.append({line_.clock_.nowMs(), line_.openPort, bytes});
    }
    QByteArray readAll() override { return std::exchange(line_.queued_, {}); }
    void watch(const QString &name) override { line_.watching_ = name; }
    void unwatch() override { line_.watching_.clear(); }

private:
    FakeLine &line_;
};

QByteArray FakeLine::written() const
{
    QByteArray all;
    for (const Write &w : writes)
        all += w.bytes;
    return all;
}

QStringList FakeLine::timeline() const
{
    QStringList lines;
    for (const Write &w : writes)
        lines.append(QStringLiteral("%1 %2").arg(w.at).arg(QString::fromLatin1(w.bytes)));
    return lines;
}

void FakeLine::receive(const QByteArray &bytes)
{
    if (openPort.isEmpty() || !device_)
        return; // nobody listens on a closed port
    // Queued before the callback, so that a handler calling readAll() finds the bytes; reading
    // empties the queue.
    queued_ += bytes;
    if (device_->onDataWaiting)
        device_->onDataWaiting();
}

void FakeLine::hangUp()
{
    gone = true;
    // The name is remembered just when it was still in ports, so a second hangUp() does not
    // disturb it. openPort stays set until the device is closed.
    if (!openPort.isEmpty() && ports.remove(openPort))
        unplugged_ = openPort;
    if (device_ && device_->onLost)
        device_->onLost();
}

void FakeLine::replug()
{
    if (!unplugged_.isEmpty())
        ports.insert(std::exchange(unplugged_, {}));
    // The name is back in ports before the callback, so the handler can open it at once. gone is
    // cleared by that opening, not here.
    if (device_ && !watching_.isEmpty() && device_->onBack)
        device_->onBack();
}

SerialDeviceFactory fakeDeviceFactory(FakeLine &line)
{
    return [&line] { return std::make_unique<FakeDevice>(line); };
}
