#include "link/SerialDevice.h"

#include "app/Failure.h"

#include <QPointer>
#include <QSerialPort>
#include <QTimer>

namespace {

// Windows-style error codes, as the console's messages have always shown them.
constexpr int ErrorFileNotFound = 2;
constexpr int ErrorAccessDenied = 5;

int windowsCode(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return ErrorFileNotFound;
    case QSerialPort::PermissionError:
        return ErrorAccessDenied;
    default:
        return static_cast<int>(error);
    }
}

EFailure portFailure(const char *what, int code)
{
    return EFailure(QStringLiteral("%1 (win error code: %2)").arg(QLatin1String(what)).arg(code),
                    QStringLiteral("EComPort"));
}

class QtSerialDevice : public SerialDevice {
public:
    QtSerialDevice()
    {
        QObject::connect(&port_, &QSerialPort::readyRead, [this] {
            if (onDataWaiting)
                onDataWaiting();
        });
        QObject::connect(&port_, &QSerialPort::errorOccurred, [this](QSerialPort::SerialPortError error) {
            noteError(error);
        });
    }

    void open(const QString &name) override
    {
        lost_ = false;
        port_.setPortName(name);
        if (!port_.open(QIODevice::ReadWrite))
            throw portFailure("Unable to open com port", windowsCode(port_.error()));
        if (!port_.setBaudRate(QSerialPort::Baud4800) || !port_.setDataBits(QSerialPort::Data8)
            || !port_.setParity(QSerialPort::NoParity) || !port_.setStopBits(QSerialPort::OneStop)
            || !port_.setFlowControl(QSerialPort::NoFlowControl)) {
            const int code = windowsCode(port_.error());
            port_.close();
            throw portFailure("SetCommState function failed", code);
        }
        // A pseudo-terminal has no modem lines and refuses these: that is no
        // failure of the opening.
        port_.setDataTerminalReady(false);
        port_.setRequestToSend(false);
        port_.clearError();
    }

    void close() override
    {
        if (port_.isOpen()) {
            port_.clear();
            port_.close();
        }
    }

    void write(const QByteArray &bytes) override
    {
        if (!port_.isOpen() || port_.write(bytes) != bytes.size())
            throw portFailure("WriteFile function failed", port_.isOpen() ? windowsCode(port_.error()) : 6);
        // A write that the timeout cuts short is not reported.
        port_.waitForBytesWritten(100 * int(bytes.size()) + 1000);
    }

    QByteArray readAll() override { return lost_ ? QByteArray() : port_.readAll(); }

private:
    void noteError(QSerialPort::SerialPortError error)
    {
        if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
            return;
        if (lost_ || !port_.isOpen())
            return;
        // Qt floods read errors once the far side has hung up: the first one
        // closes the port and tells the port component, once, after this signal
        // has returned (it may come from inside a wait of Qt's own).
        lost_ = true;
        QTimer::singleShot(0, &port_, [this] {
            close();
            if (onLost)
                onLost();
        });
    }

    QSerialPort port_;
    bool lost_ = false;
};

} // namespace

std::unique_ptr<SerialDevice> makeQtSerialDevice()
{
    return std::make_unique<QtSerialDevice>();
}
