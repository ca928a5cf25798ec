#pragma once
// A file written whole or not at all: beside its place under a name of its
// own (".NAME.XXXXXX" in the same folder), checked, put on the disk and
// renamed into place. Until then a file already there stays as it was, and
// on any failure the new one goes. A symbolic link is followed and stays;
// the new file takes the mode of the one it replaces; a place that holds no
// regular file (a FIFO, a device, a folder) is refused. The workbook, the
// pictures and the report are written this way.
#include <QByteArray>
#include <QString>

#include <functional>

class FileBeside {
public:
    explicit FileBeside(const QString &path);
    ~FileBeside();
    FileBeside(const FileBeside &) = delete;
    FileBeside &operator=(const FileBeside &) = delete;

    // Whether the file beside was made; else reason() says why not.
    bool made() const { return fd_ >= 0; }
    // The file beside, for a writer that opens it by its name.
    QString path() const;
    // Its descriptor, open for writing, for a writer that takes one.
    int descriptor() const { return fd_; }
    // Every byte, or false with the reason.
    bool write(const QByteArray &bytes);
    // What a writer put there by its name or descriptor, checked to end as
    // its form ends (a zip's central directory, a PDF's cross-reference): a
    // writer that lost bytes to a full disk without saying so leaves a file
    // without it. False with the reason: the disk without room, where it is.
    bool check(const std::function<bool(int fd)> &whole);
    // Puts the file on the disk and renames it into place, the rename on the
    // disk too; false with the reason.
    bool commit();
    // Why the file could not be made, written, found whole or put in place.
    const QString &reason() const { return reason_; }

private:
    bool fail(const QString &reason);

    QString target_;
    QByteArray name_;
    int fd_ = -1;
    QString reason_;
};

// Where a write to the path lands: a symbolic link followed to the file it names.
QString linkTarget(const QString &path);

// Whether a PDF is whole: it ends with "startxref", the offset of its
// cross-reference table and "%%EOF", and that table stands at that offset.
bool wholePdf(int fd);
// Whether a zip archive (a workbook) is whole: it ends with the end of its
// central directory (no comment), the last thing written.
bool wholeZip(int fd);
