/*
 * Parses text into a signed 32-bit integer. toInt32 picks the hexadecimal or the decimal parser by
 * the prefix alone and reports bad text as an empty optional; strToInt calls it and turns that
 * empty result into an EFailure.
 */
#include "base/StrToInt.h"

#include "base/Failure.h"

namespace {

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

std::optional<qint32> hexadecimal(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    for (QChar c : digits) {
        const int d = hexDigit(c);
        // Tested before the shift, while the top four bits must still be free: 0x0FFFFFFF can take
        // another digit, 0x10000000 cannot. Leading zeros keep value at 0 and so never count.
        if (d < 0 || value > 0x0FFFFFFFu) // a ninth significant digit
            return std::nullopt;
        value = value << 4 | quint32(d);
    }
    return static_cast<qint32>(value);
}

std::optional<qint32> decimal(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // The negative side reaches one further: "-2147483648" passes, "2147483648" does not.
    const qint64 limit = negative ? 2147483648LL : 2147483647LL;
    qint64 value = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        value = value * 10 + (u - '0');
        // Checking after each digit keeps value far inside 64 bits, however long the text.
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<qint32>(negative ? -value : value);
}

} // namespace

std::optional<qint32> toInt32(QStringView text)
{
    if (text.startsWith(u'$') || text.startsWith(u'x') || text.startsWith(u'X'))
        return hexadecimal(text.mid(1));
    if (text.startsWith(u"0x") || text.startsWith(u"0X"))
        return hexadecimal(text.mid(2));
    return decimal(text);
}

qint32 strToInt(const QString &text)
{
    if (const auto value = toInt32(text))
        return *value;
    throw EFailure(QString::fromUtf8("'%1' ist kein gültiger Integerwert").arg(text),
                   QStringLiteral("EConvertError"));
}
