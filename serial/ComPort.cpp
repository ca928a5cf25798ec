/*
 * Stands between one serial device and the receivers of its bytes. The device calls back into
 * deliver(), deviceLost() and deviceBack(), and connected_ and watching_ decide whether such a
 * call still counts when it comes. Open(), Close() and a change of name end a running watch first.
 * deliver() and WriteStr() share deliveryPending_: bytes announced while either is at work are
 * fetched in a later turn of the event loop, so receivers are not entered a second time.
 */
#include "serial/ComPort.h"

#include "base/Failure.h"
#include "serial/PortDiagnosis.h"

#include <QTimer>

#include <algorithm>

TComPort::TComPort(SerialDeviceFactory makeDevice, ErrorSink &errors)
    : device_(makeDevice()), errors_(errors)
{
    device_->onDataWaiting = [this] { deliver(); };
    device_->onLost = [this] { deviceLost(); };
    device_->onBack = [this] { deviceBack(); };
}

TComPort::~TComPort()
{
    // With the receivers gone, nothing that happens during the close below can reach objects that
    // may already have been destroyed.
    connectionReceivers_.clear();
    dataReceivers_.clear();
    if (connected_)
        device_->close();
}

void TComPort::setPort(const QString &name)
{
    if (name == port_)
        return;
    port_ = name;
    stopWatching(); // the lost device was the one of the old name
    if (connected_) {
        Close();
        Open();
    }
}

void TComPort::setConnected(bool connected)
{
    if (connected == connected_)
        return;
    if (connected)
        Open();
    else
        Close();
}

void TComPort::Open()
{
    if (connected_)
        return;
    stopWatching();
    device_->open(port_);
    // Set only after open() has returned: it throws EFailure when it fails, and the port then
    // stays closed with no receiver told.
    connected_ = true;
    tellConnection(true);
}

void TComPort::Close()
{
    // Comes before the check because a port that waits for its lost device is closed already, and
    // Close() must still end that wait.
    stopWatching();
    if (!connected_)
        return;
    device_->close();
    connected_ = false;
    deliveryPending_ = false;
    tellConnection(false);
}

void TComPort::WriteStr(const QByteArray &bytes)
{
    if (!connected_)
        throw EFailure(QStringLiteral("WriteFile function failed (win error code: 6)"), QStringLiteral("EComPort"));
    if (bytes.isEmpty())
        return;
    // A destructor takes this back, so a write that throws does not leave reception blocked.
    sending_ = true;
    struct Done {
        TComPort *port;
        ~Done()
        {
            port->sending_ = false;
            // Bytes that came in while the GUI thread was writing are handed over
            // once the current handler has returned, never in the middle of it.
            if (port->deliveryPending_ && !port->delivering_) {
                // While delivering_ is set the flag is left alone, since deliver() looks at it
                // itself once its receivers are done.
                port->deliveryPending_ = false;
                QTimer::singleShot(0, port, [p = port] { p->deliver(); });
            }
        }
    } done{this};
    device_->write(bytes);
}

void TComPort::PostStr(const QByteArray &bytes)
{
    if (connected_)
        device_->post(bytes);
}

void TComPort::deliver()
{
    if (!connected_)
        return;
    if (delivering_ || sending_) {
        deliveryPending_ = true;
        return;
    }
    const QByteArray chunk = device_->readAll();
    if (chunk.isEmpty())
        return;
    delivering_ = true;
    errors_.beginHandler();
    // A receiver that fails does not keep the chunk from the others, and its
    // failure does not end reception.
    const auto receivers = dataReceivers_;
    // The loop runs over a copy, so a receiver may attach or detach meanwhile; one detached during
    // the loop still gets this chunk.
    for (const auto &receiver : receivers)
        guarded(errors_, [&] { receiver.second(chunk); });
    delivering_ = false;
    errors_.endHandler();
    if (deliveryPending_) {
        deliveryPending_ = false;
        QTimer::singleShot(0, this, [this] { deliver(); });
    }
}

void TComPort::deviceLost()
{
    if (!connected_)
        return;
    // Has to come before the watch is begun below, because Close() ends a watch.
    Close();
    if (OnLinkLost)
        OnLinkLost();
    QString details = diagnoseLoss(devicePath(port_));
    if (ReopenWhenBack) {
        watching_ = true;
        device_->watch(port_);
        details += QStringLiteral("\nThe console opens the port again by itself when the device returns, and "
                                  "probes the counter anew.");
    }
    errors_.report(QStringLiteral("Com port connection lost (win error code: 1167)"), details);
}

void TComPort::deviceBack()
{
    // An announcement that arrives after Close() or a new Open() is out of date and ends here.
    if (!watching_ || connected_)
        return;
    try {
        device_->open(port_);
    } catch (const EFailure &) {
        device_->watch(port_); // not usable yet (its permissions still being set...): keep watching
        return;
    }
    stopWatching();
    connected_ = true;
    tellConnection(true);
    if (OnLinkRestored)
        OnLinkRestored();
}

void TComPort::stopWatching()
{
    if (!watching_)
        return;
    watching_ = false;
    device_->unwatch();
}

void TComPort::tellConnection(bool connected)
{
    const auto receivers = connectionReceivers_;
    for (const auto &receiver : receivers)
        receiver.second(connected);
}

void TComPort::attachDataReceiver(const void *owner, DataReceiver receiver)
{
    dataReceivers_.emplace_back(owner, std::move(receiver));
}

void TComPort::attachConnectionReceiver(const void *owner, ConnectionReceiver receiver)
{
    connectionReceivers_.emplace_back(owner, std::move(receiver));
}

void TComPort::detach(const void *owner)
{
    // An owner may have attached several receivers of both kinds; they go together.
    const auto byOwner = [owner](const auto &entry) { return entry.first == owner; };
    std::erase_if(dataReceivers_, byOwner);
    std::erase_if(connectionReceivers_, byOwner);
}

