// The integer conversion (toInt32, strToInt) against a reference built on
// strtoll/strtoull: decimal with an optional sign and at least one digit within
// the signed 32-bit range; or hexadecimal behind "$", "x", "X", "0x", "0X", no
// sign, at most 8 significant digits, as a 32-bit pattern. Nothing else.
#include "base/Failure.h"
#include "base/StrToInt.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

bool all(const std::string &s, bool (*pred)(unsigned char))
{
    for (unsigned char c : s)
        if (!pred(c))
            return false;
    return true;
}
bool isDec(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<qint32> reference(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    const std::string s = text.toStdString();
    const auto hex = [](const std::string &digits) -> std::optional<qint32> {
        if (digits.empty() || !all(digits, isHex))
            return std::nullopt;
        const auto first = digits.find_first_not_of('0');
        if (first != std::string::npos && digits.size() - first > 8)
            return std::nullopt;
        const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 16);
        return static_cast<qint32>(static_cast<quint32>(v));
    };
    if (!s.empty() && (s[0] == '$' || s[0] == 'x' || s[0] == 'X'))
        return hex(s.substr(1));
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return hex(s.substr(2));
    const std::string digits = !s.empty() && (s[0] == '+' || s[0] == '-') ? s.substr(1) : s;
    if (digits.empty() || !all(digits, isDec))
        return std::nullopt;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return std::nullopt;
    return static_cast<qint32>(v);
}

void check(const QString &text)
{
    const std::optional<qint32> want = reference(text);
    const std::optional<qint32> got = toInt32(text);
    if (got != want) {
        std::fprintf(stderr, "strtoint: \"%s\": got %s, want %s\n", qPrintable(text),
                     got ? std::to_string(*got).c_str() : "none", want ? std::to_string(*want).c_str() : "none");
        std::abort();
    }
    bool threw = false;
    try {
        if (strToInt(text) != want.value_or(0) || !want)
            std::abort();
    } catch (const EFailure &e) {
        threw = true;
        if (!e.message().startsWith(QLatin1Char('\'') + text + QLatin1Char('\'')))
            std::abort();
    }
    if (threw == want.has_value())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 64)
        return 0;
    // The bytes as Latin-1 text, and as UTF-16 (characters whose low byte is a
    // digit or a letter must not pass for one).
    check(QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (size % 2 == 0)
        check(QString(reinterpret_cast<const QChar *>(data), qsizetype(size / 2)));
    return 0;
}
