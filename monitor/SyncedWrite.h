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

} // namespace monitor
