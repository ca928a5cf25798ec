#include "cli/Stderr.h"

#include <cstdio>

namespace cli {

namespace {
const char *name = "geiger";
}

void setProgramName(const char *programName)
{
    name = programName;
}

const char *programName()
{
    return name;
}

QString terminalText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            shown += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

void note(const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", name, terminalText(text).toUtf8().constData());
    std::fflush(stderr);
}

void StderrSink::show(const QString &text)
{
    showDetailed(text, QString());
}

void StderrSink::showDetailed(const QString &text, const QString &details)
{
    const auto write = [&] {
        std::fprintf(stderr, "%s: %s\n", name, terminalText(text).toUtf8().constData());
        for (const QString &line : details.split(u'\n', Qt::SkipEmptyParts))
            std::fprintf(stderr, "  %s\n", terminalText(line).toUtf8().constData());
        std::fflush(stderr);
    };
    if (around)
        around(write);
    else
        write();
}

} // namespace cli
