#pragma once
// Files read and written whole, as a test prepares and inspects them.
#include <QByteArray>
#include <QString>

// A file's bytes; empty when it cannot be read.
QByteArray fileBytes(const QString &path);
// Writes the file anew with these bytes; a file that cannot be written fails the test.
void writeFile(const QString &path, const QByteArray &bytes);
