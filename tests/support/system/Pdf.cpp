/*
 * Questions a PDF through pdfinfo and pdftotext and picks the answers out of their output. A tool
 * that fails, or does not end within 30 seconds, yields empty text, which matches no pattern and
 * so becomes the empty size or 0 pages.
 */
#include "Pdf.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

QString run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

QSizeF pdfPageSize(const QString &path)
{
    // "Page size:  595 x 842 pts" gives QSizeF(595, 842).
    static const QRegularExpression size(QStringLiteral("Page size: +([0-9.]+) x ([0-9.]+) pts"));
    const auto match = size.match(run(QStringLiteral("pdfinfo"), {path}));
    return match.hasMatch() ? QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble()) : QSizeF();
}

int pdfPages(const QString &path)
{
    static const QRegularExpression pages(QStringLiteral("Pages: +([0-9]+)"));
    const auto match = pages.match(run(QStringLiteral("pdfinfo"), {path}));
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

QString pdfText(const QString &path, bool layout)
{
    // The "-" as output file sends the text to standard output, where run() reads it.
    return run(QStringLiteral("pdftotext"), layout ? QStringList{QStringLiteral("-layout"), path, QStringLiteral("-")}
                                                   : QStringList{QStringLiteral("-raw"), path, QStringLiteral("-")});
}
