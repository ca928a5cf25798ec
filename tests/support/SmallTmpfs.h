#pragma once
#include <QString>
#include <QTemporaryDir>

// A small tmpfs of its own, for tests that need a file system that runs full.
// It is mounted in a mount namespace private to the test process (made on first
// use, for the calling thread), so nothing outside the test sees it and nothing
// stays mounted when the test ends or dies. Mounting needs root; without it the
// object says why in whyNot().
class SmallTmpfs {
public:
    explicit SmallTmpfs(int kibibytes = 256);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool mounted() const { return mounted_; }
    const QString &whyNot() const { return whyNot_; }
    QString path() const { return mountPoint_.path(); }

    // Takes every free block with a filler file; true once a write met a full
    // file system.
    bool fill();

private:
    QTemporaryDir mountPoint_;
    bool mounted_ = false;
    QString whyNot_;
};
