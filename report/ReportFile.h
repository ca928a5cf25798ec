#pragma once
// A report's file written whole or not at all: beside its place under a name
// of its own (".NAME.XXXXXX"), checked to end as a PDF does, put on the
// disk and renamed into place. Until then a file already there stays as it
// was, and on any failure the new one goes; a symbolic link is followed and
// stays, the file in place keeps its mode (base/FileBeside).
#include <QIODevice>
#include <QString>

#include <functional>

namespace report {

// Writes through write(), which fills the device or says why not; false
// with the reason in error.
bool writeBeside(const QString &path, QString &error, const std::function<bool(QIODevice &, QString &)> &write);

} // namespace report
