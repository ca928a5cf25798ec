#include "app/IniFile.h"

#include "app/Failure.h"
#include "app/StrToInt.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace {

constexpr qsizetype MaxValueLength = 2047;

// The file's lines as 8-bit text (the ANSI code page; Latin-1 stands in for it).
struct Lines {
    QList<QByteArray> lines;
    QByteArray eol = "\n";
    bool endsWithEol = true;
};

std::optional<Lines> load(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    Lines result;
    if (data.contains("\r\n"))
        result.eol = "\r\n";
    result.endsWithEol = data.isEmpty() || data.endsWith('\n');
    result.lines = data.split('\n');
    if (result.endsWithEol)
        result.lines.removeLast(); // the empty text behind the last line end
    // A CR is part of the line end only where a LF follows it: a last line
    // without a line end keeps its bytes.
    const qsizetype ended = result.endsWithEol ? result.lines.size() : result.lines.size() - 1;
    for (qsizetype i = 0; i < ended; ++i)
        if (result.lines[i].endsWith('\r'))
            result.lines[i].chop(1);
    return result;
}

bool sameName(const QByteArray &a, const QString &b)
{
    return QString::fromLatin1(a.trimmed()).compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

// The section name of a "[name]" line, if it is one.
std::optional<QByteArray> sectionOf(const QByteArray &line)
{
    const QByteArray t = line.trimmed();
    if (!t.startsWith('['))
        return std::nullopt;
    const qsizetype close = t.indexOf(']');
    return t.mid(1, close < 0 ? -1 : close - 1);
}

struct Place {
    qsizetype section = -1;   // line of the section header
    qsizetype sectionEnd = -1; // line after the section's last key line
    qsizetype key = -1;       // line of the key
};

Place find(const Lines &file, const QString &section, const QString &key)
{
    Place place;
    bool inSection = false;
    for (qsizetype i = 0; i < file.lines.size(); ++i) {
        const QByteArray &line = file.lines[i];
        if (const auto name = sectionOf(line)) {
            if (inSection)
                break;
            if (place.section < 0 && sameName(*name, section)) {
                place.section = i;
                place.sectionEnd = i + 1;
                inSection = true;
            }
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        place.sectionEnd = i + 1;
        if (place.key < 0 && sameName(line.left(eq), key))
            place.key = i;
    }
    return place;
}

} // namespace

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const auto file = load(fileName_);
    if (!file)
        return defaultValue;
    const Place place = find(*file, section, key);
    if (place.key < 0)
        return defaultValue;
    const QByteArray &line = file->lines[place.key];
    const QByteArray value = line.mid(line.indexOf('=') + 1).trimmed();
    return QString::fromLatin1(value.left(MaxValueLength));
}

qint32 TIniFile::ReadInteger(const QString &section, const QString &key, qint32 defaultValue) const
{
    const QString text = ReadString(section, key, QString());
    return toInt32(text).value_or(defaultValue);
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    const auto fail = [this] {
        return EFailure(QStringLiteral("In %1 kann nicht geschrieben werden").arg(fileName_),
                        QStringLiteral("EIniFileException"));
    };

    Lines file;
    const QFileInfo info(fileName_);
    if (info.exists()) {
        // A file without write permission is refused as a read-only file is on
        // Windows, also for a user whom the system would let write anyway.
        if (!(info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)))
            throw fail();
        auto loaded = load(fileName_);
        if (!loaded)
            throw fail();
        file = std::move(*loaded);
    }

    const QByteArray keyLine = key.toLatin1() + '=' + value.toLatin1();
    const Place place = find(file, section, key);
    if (place.key >= 0) {
        file.lines[place.key] = keyLine;
    } else if (place.section >= 0) {
        file.lines.insert(place.sectionEnd, keyLine);
    } else {
        file.lines.append('[' + section.toLatin1() + ']');
        file.lines.append(keyLine);
    }

    QSaveFile out(fileName_);
    if (!out.open(QIODevice::WriteOnly))
        throw fail();
    const QByteArray text = file.lines.join(file.eol) + file.eol;
    if (out.write(text) != text.size() || !out.commit())
        throw fail();
}

void TIniFile::WriteInteger(const QString &section, const QString &key, qint32 value)
{
    WriteString(section, key, QString::number(value));
}
