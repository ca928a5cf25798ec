#pragma once
#include "serial/SerialDevice.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

class Clock;
class FakeDevice;

// The far side of an in-memory serial line, as a test sees it: which port names
// exist, what the console wrote and when, and bytes to hand it.
class FakeLine {
public:
    explicit FakeLine(Clock &clock) : clock_(clock) {}

    QSet<QString> ports{QStringLiteral("COM1")}; // names that can be opened
    QSet<QString> held;                           // names another program holds
    // The device has gone away and the console has not noticed yet: a write
    // fails as the system fails it (EIO), until hangUp() tells the console.
    bool gone = false;

    struct Write {
        qint64 at;
        QString port;
        QByteArray bytes;
    };
    QList<Write> writes;
    QStringList opened; // every successful opening, by name
    QString openPort;   // empty while closed

    // Everything written, in order.
    QByteArray written() const;
    // "time bytes" lines, e.g. "5000 $I".
    QStringList timeline() const;
    void clearWrites() { writes.clear(); }

    // Bytes arriving on the line: the console is told at once that they wait.
    void receive(const QByteArray &bytes);
    // The device goes away under the console: its name can no longer be
    // opened, and the console is told.
    void hangUp();
    // The device comes back after a hang-up (the console may be watching for it).
    void replug();
    bool watched() const { return !watching_.isEmpty(); }

private:
    friend class FakeDevice;
    Clock &clock_;
    FakeDevice *device_ = nullptr;
    QByteArray queued_;
    QString watching_;
    QString unplugged_; // the name that went away with hangUp()
};

SerialDeviceFactory fakeDeviceFactory(FakeLine &line);
