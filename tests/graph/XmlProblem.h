#pragma once
// Whether a picture's file parses as XML to its end: the reason when not,
// empty when it does. For the tests of the pictures.
#include <QFile>
#include <QString>
#include <QXmlStreamReader>

inline QString xmlProblem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1").arg(path);
    QXmlStreamReader xml(&file);
    while (!xml.atEnd())
        xml.readNext();
    return xml.hasError() ? xml.errorString() : QString();
}
