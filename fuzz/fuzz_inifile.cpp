// Settings file (TIniFile) on arbitrary file content. Reading never fails;
// writing a value and reading it back (names in any case) gives the value (its
// bytes: a text beyond Latin-1 as UTF-8); every other line of the file stays as
// it was, byte for byte with its line end, in order; a byte-order mark stays;
// new lines take the first line's end; and the other keys read as before.
#include "base/Failure.h"
#include "base/IniFile.h"
#include "base/StrToInt.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string g_dir;
QString g_file;

[[noreturn]] void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "inifile: %s %s\n", what, qPrintable(detail));
    std::abort();
}

// Names the program uses, in several cases, and a few others.
const char *const Sections[] = {"COM", "com", "Messung", "MESSUNG", "x", "Port"};
const char *const Keys[] = {"Port", "PORT", "Messzeit", "messzeit", "k", "COM"};

QString pick(FuzzedDataProvider &in, const char *const (&names)[6])
{
    return QString::fromLatin1(names[in.ConsumeIntegralInRange<int>(0, 5)]);
}

QString swapCase(const QString &s)
{
    QString t = s;
    for (QChar &c : t)
        c = c.isUpper() ? c.toLower() : c.toUpper();
    return t;
}

// A value as a file line can hold it: 8-bit text without line ends or other
// C0 control characters, no blanks at either end; now and then with a
// character beyond Latin-1, which is written as UTF-8.
QString valueFrom(FuzzedDataProvider &in)
{
    std::string raw = in.ConsumeRandomLengthString(80);
    if (in.ConsumeBool() && !raw.empty())
        while (raw.size() < 2100)
            raw += raw; // longer than the 2047 characters a read returns
    for (char &ch : raw) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7f)
            ch = 'x';
    }
    const auto first = raw.find_first_not_of(' ');
    raw = first == std::string::npos ? std::string() : raw.substr(first, raw.find_last_not_of(' ') - first + 1);
    QString value = QString::fromLatin1(raw.data(), qsizetype(raw.size()));
    if (in.ConsumeBool())
        value.insert(in.ConsumeIntegralInRange<qsizetype>(0, value.size()), QChar(0x20AC));
    return value;
}

// What reading back a written value gives: its bytes, one character each.
QString asWritten(const QString &value)
{
    for (const QChar c : value)
        if (c.unicode() > 0xFF)
            return QString::fromLatin1(value.toUtf8());
    return value;
}

const QByteArray Mark = "\xEF\xBB\xBF";

// The lines of a file, each with its line end (a last line may have none).
QList<QByteArray> linesOf(QByteArray data)
{
    if (data.startsWith(Mark))
        data.remove(0, Mark.size());
    QList<QByteArray> lines;
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype lf = data.indexOf('\n', pos);
        const qsizetype end = lf < 0 ? data.size() : lf + 1;
        lines.append(data.mid(pos, end - pos));
        pos = end;
    }
    return lines;
}

QByteArray endOf(const QByteArray &line)
{
    return line.endsWith("\r\n") ? QByteArray("\r\n") : line.endsWith('\n') ? QByteArray("\n") : QByteArray();
}

QByteArray textOf(const QByteArray &line)
{
    return line.left(line.size() - endOf(line).size());
}

bool sameName(const QByteArray &a, const QString &b)
{
    return QString::fromLatin1(a.trimmed()).compare(b, Qt::CaseInsensitive) == 0;
}

bool isKeyLine(const QByteArray &line, const QString &key)
{
    const qsizetype eq = line.indexOf('=');
    return eq >= 0 && !line.trimmed().startsWith('[') && sameName(line.left(eq), key);
}

bool isSectionLine(const QByteArray &line, const QString &section)
{
    const QByteArray t = line.trimmed();
    return t.startsWith('[') && t.endsWith(']') && sameName(t.mid(1, t.size() - 2), section);
}

// The new file is the old one with at most one line (the key's) replaced and at
// most the key line and its section header added, all in one place; a replaced
// line keeps its line end, an added one takes the first line's, and a last
// line without one gets it when lines follow.
void checkOtherLinesKept(const QByteArray &before, const QByteArray &after, const QString &section,
                         const QString &key)
{
    if (before.startsWith(Mark) != after.startsWith(Mark))
        fail("byte-order mark not kept");
    const QList<QByteArray> o = linesOf(before), n = linesOf(after);
    const QByteArray newEnd = o.isEmpty() || endOf(o[0]).isEmpty() ? QByteArray("\n") : endOf(o[0]);
    qsizetype p = 0;
    while (p < o.size() && p < n.size()
           && (o[p] == n[p] || (p == o.size() - 1 && endOf(o[p]).isEmpty() && n[p] == o[p] + newEnd
                                && p + 1 < n.size())))
        ++p;
    qsizetype s = 0;
    while (s < o.size() - p && s < n.size() - p && o[o.size() - 1 - s] == n[n.size() - 1 - s])
        ++s;
    const qsizetype removed = o.size() - p - s, added = n.size() - p - s;
    if (removed > 1 || added > 2)
        fail("lines other than the key's changed");
    if (removed == 1 && !isKeyLine(textOf(o[p]), key))
        fail("a line other than the key's was replaced:", QString::fromLatin1(o[p]));
    for (qsizetype i = p; i < p + added; ++i) {
        if (!isKeyLine(textOf(n[i]), key) && !isSectionLine(textOf(n[i]), section))
            fail("a foreign line was added:", QString::fromLatin1(n[i]));
        const QByteArray wanted = removed == 1 && added == 1 ? endOf(o[p]) : newEnd;
        if (endOf(n[i]) != wanted)
            fail("line end not kept:", QString::fromLatin1(n[i]));
    }
}

QByteArray readFile()
{
    QFile f(g_file);
    if (!f.open(QIODevice::ReadOnly))
        fail("file not written");
    return f.readAll();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // In memory where there is a tmpfs: every write syncs the file.
    char shm[] = "/dev/shm/fuzz_inifile.XXXXXX", tmp[] = "/tmp/fuzz_inifile.XXXXXX";
    char *dir = mkdtemp(shm);
    if (!dir)
        dir = mkdtemp(tmp);
    if (!dir)
        std::abort();
    g_dir = dir;
    g_file = QString::fromLatin1(dir) + QStringLiteral("/brenk.ini");
    std::atexit([] { QDir(QString::fromStdString(g_dir)).removeRecursively(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const QString section = pick(in, Sections), key = pick(in, Keys);
    const QString otherSection = pick(in, Sections), otherKey = pick(in, Keys);
    const bool asInteger = in.ConsumeBool();
    const qint32 number = in.ConsumeIntegral<qint32>();
    const QString value = valueFrom(in);
    const std::string content = in.ConsumeRemainingBytesAsString();
    const QByteArray before(content.data(), qsizetype(content.size()));
    {
        QFile f(g_file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(before) != before.size())
            std::abort();
    }

    TIniFile ini(g_file);
    const QString missing = QStringLiteral("\x01missing");
    const QString read = ini.ReadString(section, key, missing);
    if (read != missing && read.size() > 2047)
        fail("value longer than 2047 characters");
    if (ini.ReadInteger(section, key, -7) != (read == missing ? -7 : toInt32(read).value_or(-7)))
        fail("integer read differs from the text read");
    const QString otherBefore = ini.ReadString(otherSection, otherKey, missing);

    try {
        if (asInteger)
            ini.WriteInteger(section, key, number);
        else
            ini.WriteString(section, key, value);
    } catch (const EFailure &e) {
        fail("write failed:", e.message());
    }

    if (asInteger) {
        if (ini.ReadInteger(swapCase(section), swapCase(key), -7) != number)
            fail("integer not read back");
    } else if (ini.ReadString(swapCase(section), swapCase(key), missing) != asWritten(value).left(2047)) {
        fail("value not read back:", value.left(60));
    }
    const bool samePair = section.compare(otherSection, Qt::CaseInsensitive) == 0
        && key.compare(otherKey, Qt::CaseInsensitive) == 0;
    if (!samePair && ini.ReadString(otherSection, otherKey, missing) != otherBefore)
        fail("another key changed:", otherSection + QLatin1Char('/') + otherKey);
    checkOtherLinesKept(before, readFile(), section, key);
    return 0;
}
