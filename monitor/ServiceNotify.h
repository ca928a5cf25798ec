#pragma once
#include <QByteArray>
#include <QtGlobal>

// The service manager's notification socket (systemd's sd_notify protocol,
// written here without libsystemd): one datagram of "NAME=value" lines to the
// socket NOTIFY_SOCKET names, a path or, beginning with "@", an abstract one.
// Without NOTIFY_SOCKET (not under systemd) nothing is sent.
namespace service {

// Sends the state lines; false when there is no socket or the send failed.
bool notify(const QByteArray &state);
// How often WATCHDOG=1 is due: half of WATCHDOG_USEC, when the watchdog is on
// for this process (WATCHDOG_PID unset or ours); 0 when it is off.
qint64 watchdogPeriodMs();

} // namespace service
