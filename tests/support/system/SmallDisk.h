#pragma once
#include <QString>
#include <QTemporaryDir>

// A tmpfs of a few KiB mounted on a fresh directory, to run out of space or to
// be made read-only under a running program. Mounting needs root (root also
// passes every permission check, so a read-only disk is the way to refuse it
// a write); available() says whether it can be done here.
class SmallDisk {
public:
    static bool available();

    explicit SmallDisk(int kib = 64);
    ~SmallDisk(); // unmounts, also while a process still has its directory open
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool mounted() const { return mounted_; }
    QString path() const { return dir_.path(); }
    // Takes up all the space left, with a file of its own.
    bool fill();
    bool makeReadOnly();

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};
