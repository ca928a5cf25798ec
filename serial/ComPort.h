#pragma once
#include "serial/SerialDevice.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class ErrorSink;

// The serial port component. Received bytes are read on the GUI thread, one
// chunk per announcement, and handed to each data receiver in the order they
// were attached; the connection receivers hear of every opening and closing.
// When the device goes away while open, the port closes, says so once, and
// waits for the same name to come back; then it opens it again by itself.
class TComPort : public QObject {
public:
    TComPort(SerialDeviceFactory makeDevice, ErrorSink &errors);
    ~TComPort() override;

    const QString &Port() const { return port_; }
    // A name equal to the current one changes nothing; otherwise an open port is
    // closed and opened again under the new name.
    void setPort(const QString &name);

    // The line's speed, at once and at every opening (4800 baud until set).
    void setBaudRate(int baud) { device_->setBaudRate(baud); }

    bool Connected() const { return connected_; }
    void setConnected(bool connected);
    void Open();
    void Close();

    // Writes the bytes as they are and returns once they are written. Fails with
    // "WriteFile function failed (win error code: 6)" while the port is closed.
    void WriteStr(const QByteArray &bytes);
    // Hands bytes to the device's transmit queue without waiting for them, as
    // the terminal pane's answers go out; nothing while the port is closed.
    void PostStr(const QByteArray &bytes);

    using DataReceiver = std::function<void(const QByteArray &chunk)>;
    using ConnectionReceiver = std::function<void(bool connected)>;
    void attachDataReceiver(const void *owner, DataReceiver receiver);
    void attachConnectionReceiver(const void *owner, ConnectionReceiver receiver);
    void detach(const void *owner);

    // Called when the device went away while open (adapter pulled, far side
    // hung up), after the port has been closed and before the loss is reported.
    std::function<void()> OnLinkLost;
    // Called when the port has opened again by itself on the device's return,
    // after the connection receivers have heard of it.
    std::function<void()> OnLinkRestored;
    // Whether the port waits for its lost device to come back.
    bool Reconnecting() const { return watching_; }
    // Whether a lost device is waited for and opened again when it returns
    // (the console); a program that ends its work on a loss turns this off.
    bool ReopenWhenBack = true;

private:
    void deliver();
    void deviceLost();
    void deviceBack();
    void stopWatching();
    void tellConnection(bool connected);

    std::unique_ptr<SerialDevice> device_;
    ErrorSink &errors_;
    QString port_;
    bool connected_ = false;
    bool delivering_ = false;
    bool sending_ = false;
    bool deliveryPending_ = false;
    bool watching_ = false;
    std::vector<std::pair<const void *, DataReceiver>> dataReceivers_;
    std::vector<std::pair<const void *, ConnectionReceiver>> connectionReceivers_;
};
