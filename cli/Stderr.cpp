/*
 * Writes a command-line program's messages to standard error with their control characters made
 * visible. note() and the sink escape each message before printing it, while Qt's own messages
 * pass through a handler that escapes them and hands them on to the one installed before. The
 * program name is shared state read at each message, so it has to be set before the first one.
 */
#include "cli/Stderr.h"

#include <cstdio>

namespace cli {

namespace {
const char *name = "geiger";
}

// Only the pointer is kept, so the string must outlive every later message, as a literal does.
void setProgramName(const char *programName)
{
    name = programName;
}

const char *programName()
{
    return name;
}

namespace {

bool isControl(char16_t u)
{
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0);
}

QString escaped(const QString &text, bool keepLineFeeds)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // ESC (0x1b) becomes the four characters \x1b, and BEL is padded to \x07.
        if (isControl(u) && !(keepLineFeeds && u == u'\n'))
            shown += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QtMessageHandler qtMessages = nullptr;

void escapedQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    qtMessages(type, context, terminalLines(message));
}

} // namespace

QString terminalText(const QString &text)
{
    return escaped(text, false);
}

QString terminalLines(const QString &text)
{
    return escaped(text, true);
}

QByteArray terminalJson(const QByteArray &json)
{
    // In UTF-8, DEL is the byte 7F and C1 the bytes C2 80 to C2 9F; neither
    // byte is part of another character.
    QByteArray shown;
    shown.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        const auto b = static_cast<unsigned char>(json[i]);
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        if (b == 0x7f) {
            shown += "\\u007f";
        } else if (b == 0xc2 && next >= 0x80 && next < 0xa0) {
            shown += "\\u00" + QByteArray::number(next, 16);
            ++i;
        } else {
            shown += char(b);
        }
    }
    return shown;
}

void escapeQtMessages()
{
    // Installing twice would return escapedQtMessage itself as the previous handler, and it would
    // then call itself without end.
    if (!qtMessages)
        qtMessages = qInstallMessageHandler(escapedQtMessage);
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
    // A lambda, so that around can act before and after the writing; around has to call it or the
    // message is lost.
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
