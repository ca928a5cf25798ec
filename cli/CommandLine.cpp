/*
 * Turns option words, held as one character a byte, into text, file names and bounded integers;
 * bad input comes back as an empty optional or false with a message in error.
 */
#include "cli/CommandLine.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

namespace cli {

QString utf8(const QString &bytes)
{
    // toLatin1 restores the original bytes, so the two characters C3 A4 become the single letter
    // ä.
    return QString::fromUtf8(bytes.toLatin1());
}

QString path(const QString &bytes)
{
    return QFile::decodeName(bytes.toLatin1());
}

std::optional<int> wholeNumber(const QString &text, int low, int high)
{
    // Nine digits at most: the largest, 999999999, still fits an int, so toInt cannot overflow. A
    // sign or an empty text does not match.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int value = text.toInt();
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<int> wholeOption(const QCommandLineParser &parser, const QCommandLineOption &option, int low, int high,
                               const char *unit, QString &error)
{
    const std::optional<int> value = wholeNumber(parser.value(option), low, high);
    if (!value)
        error = QStringLiteral("--%1: \"%2\" is not a whole number of %3 from %4 to %5")
                    .arg(option.names().first(), utf8(parser.value(option)), QLatin1String(unit))
                    .arg(low)
                    .arg(high);
    return value;
}

bool givenOnce(const QCommandLineParser &parser, const QList<const QCommandLineOption *> &options, QString &error)
{
    for (const QCommandLineOption *option : options) {
        // value() would return only the last occurrence and silently drop the earlier ones.
        if (parser.values(*option).size() > 1) {
            error = QStringLiteral("--%1 is given more than once").arg(option->names().first());
            return false;
        }
    }
    return true;
}

} // namespace cli
