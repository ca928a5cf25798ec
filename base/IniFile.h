#pragma once
#include <QString>

// The settings file: a profile (INI) file of sections and "key=value" lines,
// read and written the way the Windows profile functions do it. Section and key
// names match without regard to case, blanks around names and values are
// ignored, and writing keeps every other line of the file as it was, each with
// its own line end, and a UTF-8 byte-order mark in front where there is one.
//
// Values are 8-bit text: each character of a QString stands for one byte of
// the file (Latin-1), both ways, so a device name's bytes pass through
// unchanged whatever their encoding.
//
// Only a regular file of at most 16 MiB is read or written. A name that stands
// for anything else (a named pipe, a device, a directory) is never opened for
// reading or writing, so nothing blocks and no device is touched.
class TIniFile {
public:
    explicit TIniFile(QString fileName) : fileName_(std::move(fileName)) {}
    const QString &FileName() const { return fileName_; }

    // The value's text (at most 2047 characters); default when the file, the
    // section or the key is missing, or when the file cannot be read or is no
    // settings file. A key present with an empty value gives "".
    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
    // The value as an integer in the console's integer forms; default otherwise.
    qint32 ReadInteger(const QString &section, const QString &key, qint32 defaultValue) const;

    // Writes at once, creating the file, the section and the key as needed.
    // The file is written in place (a link stays a link and its target is
    // written; the file keeps its inode, owner, mode and other names), so only
    // the file, not its directory, must be writable. A text that cannot be one
    // byte a character (one beyond U+00FF) is written as its UTF-8 bytes. Fails
    // with "In <file> kann nicht geschrieben werden", the reason in the
    // failure's details; a failing write (full disk, quota, I/O error) leaves
    // the file as it was. A file without any write permission is refused, as a
    // read-only file is on Windows, also for a user whom the system would let
    // write anyway.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, qint32 value);

private:
    QString fileName_;
};
