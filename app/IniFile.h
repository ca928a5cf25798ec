#pragma once
#include <QString>

// The settings file: a profile (INI) file of sections and "key=value" lines,
// read and written the way the Windows profile functions do it. Section and key
// names match without regard to case, blanks around names and values are
// ignored, and writing keeps every other line of the file as it was.
class TIniFile {
public:
    explicit TIniFile(QString fileName) : fileName_(std::move(fileName)) {}
    const QString &FileName() const { return fileName_; }

    // The value's text (at most 2047 characters); default when the file, the
    // section or the key is missing. A key present with an empty value gives "".
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
    // The value as an integer in the console's integer forms; default otherwise.
    qint32 ReadInteger(const QString &section, const QString &key, qint32 defaultValue) const;

    // Writes at once, creating the file, the section and the key as needed. The
    // file is replaced whole (a sibling written, then renamed), so a crash or a
    // full disk never leaves it truncated. Fails with
    // "In <file> kann nicht geschrieben werden".
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, qint32 value);

private:
    QString fileName_;
};
