/*
 * Has Python unpack one sheet's XML to standard output and walks it as a stream, collecting
 * reference, type and text until each cell's end tag stores them. If Python fails there is no XML,
 * so the result is empty and the parser's error is warned about.
 */
#include "WorkbookCells.h"

#include <QDebug>
#include <QProcess>
#include <QXmlStreamReader>

QHash<QString, QPair<QString, QString>> sheetCells(const QString &workbook, int sheet)
{
    QProcess unzip;
    unzip.start(QStringLiteral("python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("
                                "'xl/worksheets/sheet%1.xml'))")
                     .arg(sheet),
                 workbook});
    unzip.waitForFinished(30000);
    QHash<QString, QPair<QString, QString>> cells;
    QXmlStreamReader xml(unzip.readAllStandardOutput());
    QString ref, type, value;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("c")) {
            ref = xml.attributes().value(QLatin1String("r")).toString();
            type = xml.attributes().value(QLatin1String("t")).toString();
            // A cell without a t attribute is a number: r="B2" holding 5 is stored as ("n", "5").
            if (type.isEmpty())
                type = QStringLiteral("n");
            // Drops text gathered since the last cell, such as whitespace between tags.
            value.clear();
        } else if (token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("f")) {
            // Overrides the type taken from the attribute, as the f element comes inside its cell.
            type = QStringLiteral("f");
        } else if (token == QXmlStreamReader::Characters) {
            // Appended, as the reader may deliver one text in several pieces.
            value += xml.text();
        } else if (token == QXmlStreamReader::EndElement && xml.name() == QLatin1String("c")) {
            cells.insert(ref, {type, value});
        }
    }
    if (xml.hasError())
        qWarning() << "sheet" << sheet << "of" << workbook << xml.errorString();
    return cells;
}
