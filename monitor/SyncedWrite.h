#pragma once
#include <QByteArray>
#include <QString>

// The monitoring file and the outbox keep what they are given across a crash:
// each write is whole and on the disk before the caller goes on.
namespace monitor {

// Writes all of bytes at the file's position and syncs them: 0, or the
// error number of the write or sync that failed.
int writeSynced(int fd, const QByteArray &bytes);
// The system's text for an error number.
QString systemError(int error);

// Opens path to read and append, creating it (0644), only as a regular file
// of the monitor's own: a symbolic link is not followed (its target may be
// anybody's file), and a FIFO or a device is refused without blocking on the
// open. The descriptor, or -1 with the reason in error; what names the file
// in the message ("the monitoring file").
int openOwnFile(const QString &path, const QString &what, QString &error);

} // namespace monitor
