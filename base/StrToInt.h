#pragma once
#include <QString>
#include <optional>

// The console's one integer conversion, used for the settings file, the spin box
// and the counter's count lines. Accepted: decimal with an optional "+" or "-"
// and at least one digit, within the signed 32-bit range; or hexadecimal behind
// "$", "x", "X", "0x" or "0X", no sign, at most 8 significant digits, taken as a
// 32-bit pattern (so 80000000 and up are negative). Anything else is no integer.
std::optional<qint32> toInt32(QStringView text);

// As toInt32, failing with "'<text>' ist kein gültiger Integerwert".
qint32 strToInt(const QString &text);
