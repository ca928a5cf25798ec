#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// The serial device under the port component: the system's terminal device in
// the program, an in-memory device in tests. Opening applies the counter's line settings
// (4800 baud unless set otherwise, 8 data bits, no parity, one stop bit, no flow
// control, DTR and RTS inactive). Failures throw EFailure with the port component's texts.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    virtual void open(const QString &name) = 0;
    // The line's speed in baud: at once on an open device, and at every
    // opening after. Only the speeds of baudRateSupported() are taken; the
    // console's counter speaks at 4800, the counters of other families at
    // their own. A device that cannot change it fails with the system's error.
    virtual void setBaudRate(int baud) { (void)baud; }
    // Stops reception and discards what is queued in either direction.
    virtual void close() = 0;
    // Writes all bytes and returns once they have left the program, bounded by
    // the write timeout of 100 ms per byte plus 1000 ms; a write the bound cuts
    // short is not reported. A write the device refuses throws
    // "WriteFile function failed" with the system's error number.
    virtual void write(const QByteArray &bytes) = 0;
    // Queues bytes to be written as the device takes them, without waiting:
    // the transmit queue holds 1024 bytes, and what does not fit is dropped.
    // Bytes queued go out before those of a later write().
    virtual void post(const QByteArray &bytes) = 0;
    // Everything received and not read yet.
    virtual QByteArray readAll() = 0;
    // Watches, while closed, for the named device to come back after it went
    // away (a device node, a link under /dev/serial/by-id, a pseudo-terminal's
    // link): onBack is called whenever it may be there again, until the watch
    // ends (unwatch, open or close). Nothing runs on the CPU in between but a
    // look at the name once a second.
    virtual void watch(const QString &name) = 0;
    virtual void unwatch() = 0;

    // Called on the GUI thread when received bytes wait to be read.
    std::function<void()> onDataWaiting;
    // Called on the GUI thread, once, when the device went away while open
    // (adapter pulled, far side of a pseudo-terminal closed).
    std::function<void()> onLost;
    // Called on the GUI thread while watching, when the device may be back.
    std::function<void()> onBack;
};

using SerialDeviceFactory = std::function<std::unique_ptr<SerialDevice>()>;

// The device a port name stands for, as the bytes handed to open(). Port names
// are 8-bit text: each character of the QString is one byte (Latin-1), so the
// bytes stored in the settings file reach the system unchanged. A name without
// "/" names "/dev/<name>"; a name with "/" is a path, a relative one relative to
// the working directory.
QByteArray devicePath(const QString &portName);

// The program's device: the terminal device devicePath() names, opened with
// the system's calls. It takes the lock file other serial programs use and a
// lock on the device, so a port held elsewhere fails with code 5.
std::unique_ptr<SerialDevice> makeSerialDevice();

// The speeds a line can be set to: the standard ones from 1200 to 230400 baud.
bool baudRateSupported(int baud);
