/*
 * Reads and writes whole files; an unreadable file and an empty one both give no bytes, so
 * fileBytes() cannot tell them apart.
 */
#include "Files.h"

#include <QFile>
#include <QTest>

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}
