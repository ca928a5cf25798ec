// The program's serial device: a terminal device opened and set up with the
// system's own calls, watched by the event loop. The bytes of the port name are
// what open() gets, failures carry the system's error number, a write returns
// once its bytes have left the program, and a device that goes away is noticed
// at the first failing read.
#include "serial/SerialDevice.h"

#include "base/Failure.h"
#include "serial/PortDiagnosis.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLockFile>
#include <QObject>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

namespace {

// The Windows-style codes the console's messages have always shown where one
// applies; every other failure shows the system's error number.
constexpr int ErrorFileNotFound = 2;
constexpr int ErrorAccessDenied = 5;
constexpr int ErrorInvalidHandle = 6;

int openErrorCode(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return ErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
    case PortLockTaken:
        return ErrorAccessDenied;
    default:
        return error;
    }
}

EFailure portFailure(const char *what, int code)
{
    return EFailure(QStringLiteral("%1 (win error code: %2)").arg(QLatin1String(what)).arg(code),
                    QStringLiteral("EComPort"));
}

// The lock file Qt Serial Port takes for a port by the name it was given: "LCK.."
// and the name in the system's lock directory, a device under /dev named
// without that prefix, "/" turned into "_".
QByteArray lockFileByName(const QByteArray &path)
{
    QByteArray name = path.startsWith("/dev/") ? path.mid(5) : path;
    name.replace('/', '_');
    const QByteArray byDevice = portLockFile(path);
    return byDevice.left(byDevice.lastIndexOf('/') + 1) + "LCK.." + name;
}

// The system's name for a speed; B0 for one it has no name for here.
speed_t speedOf(int baud)
{
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}

class SystemSerialDevice : public SerialDevice {
public:
    ~SystemSerialDevice() override { close(); }

    void setBaudRate(int baud) override
    {
        if (speedOf(baud) == B0)
            throw EFailure(QStringLiteral("%1 baud is no speed a serial line can be set to here").arg(baud),
                           QStringLiteral("EComPort"));
        baud_ = baud;
        if (fd_ < 0)
            return;
        termios line{};
        if (::tcgetattr(fd_, &line) != 0 || ::cfsetispeed(&line, speedOf(baud)) != 0
            || ::cfsetospeed(&line, speedOf(baud)) != 0 || ::tcsetattr(fd_, TCSANOW, &line) != 0)
            throw portFailure("SetCommState function failed", errno);
    }

    void open(const QString &name) override
    {
        close();
        unwatch();
        const QByteArray path = devicePath(name);
        const auto fail = [&](const char *what, int error) {
            const int code = openErrorCode(error);
            release();
            return portFailure(what, code).withDetails(diagnoseOpenFailure(path, error));
        };

        fd_ = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            throw fail("Unable to open com port", errno);
        // Only a terminal is a serial port: a regular file, a directory's
        // node or /dev/null fails here with the system's "not a terminal".
        termios original{};
        if (::tcgetattr(fd_, &original) != 0)
            throw fail("Unable to open com port", errno);
        // Held by another program: the lock files serial programs take (by the
        // real device, and by the name as Qt Serial Port takes it), or a lock
        // on the device itself, which covers every name of the same device.
        for (const QByteArray &lockPath : {portLockFile(path), lockFileByName(path)}) {
            if (lockPath.isEmpty() || (!locks_.empty() && locks_.front()->fileName() == QFile::decodeName(lockPath)))
                continue;
            // A lock whose process still runs is that program's, whatever its
            // form: Qt's own check takes a lock without a program name (the
            // UUCP form) for a stale one and would remove it.
            if (processRuns(lockFilePid(lockPath)))
                throw fail("Unable to open com port", PortLockTaken);
            auto &lock = locks_.emplace_back(std::make_unique<QLockFile>(QFile::decodeName(lockPath)));
            lock->setStaleLockTime(0);
            if (!lock->tryLock(0) && lock->error() == QLockFile::LockFailedError)
                throw fail("Unable to open com port", PortLockTaken);
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0)
            throw fail("Unable to open com port", errno);
        ::ioctl(fd_, TIOCEXCL);

        // 4800 baud (or the speed set), 8 data bits, no parity, one stop bit,
        // no flow control, every byte passed through unchanged.
        termios line = original;
        ::cfmakeraw(&line);
        line.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
        line.c_cflag |= CS8 | CLOCAL | CREAD;
        line.c_iflag &= ~(IXON | IXOFF | IXANY);
        line.c_cc[VMIN] = 1;
        line.c_cc[VTIME] = 0;
        if (::cfsetispeed(&line, speedOf(baud_)) != 0 || ::cfsetospeed(&line, speedOf(baud_)) != 0
            || ::tcsetattr(fd_, TCSANOW, &line) != 0)
            throw fail("SetCommState function failed", errno);
        original_ = original;
        restore_ = true;
        // DTR and RTS inactive. A pseudo-terminal has no modem lines and
        // refuses this: that is no failure of the opening.
        int lines = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd_, TIOCMBIC, &lines);

        lost_ = false;
        reader_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(reader_.get(), &QSocketNotifier::activated, &context_, [this] { readable(); });
        writer_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Write);
        writer_->setEnabled(false);
        QObject::connect(writer_.get(), &QSocketNotifier::activated, &context_, [this] { flushQueued(); });
    }

    void close() override
    {
        unwatch();
        if (fd_ < 0)
            return;
        // The watchers may be in the middle of telling us something: they go
        // once control is back in the event loop.
        for (auto *notifier : {reader_.release(), writer_.release()}) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
        queued_.clear();
        received_.clear();
        // Received bytes not read yet are dropped; bytes written have already
        // left the program (write() waits for them), so nothing of a command is
        // discarded on the way out.
        ::tcflush(fd_, TCIFLUSH);
        if (restore_)
            ::tcsetattr(fd_, TCSANOW, &original_);
        ::ioctl(fd_, TIOCNXCL);
        release();
    }

    void write(const QByteArray &bytes) override
    {
        if (fd_ < 0)
            throw portFailure("WriteFile function failed", ErrorInvalidHandle);
        // The write bound: 100 ms a byte and 1000 ms. Answers still queued go
        // first, so the bytes leave in the order they were given.
        QDeadlineTimer deadline(100 * qint64(bytes.size()) + 1000, Qt::PreciseTimer);
        if (!queued_.isEmpty()) {
            const QByteArray before = std::exchange(queued_, {});
            writer_->setEnabled(false);
            if (!writeUntil(before, deadline))
                return; // cut short by the bound: not reported
        }
        if (writeUntil(bytes, deadline))
            drainUntil(deadline);
    }

    void post(const QByteArray &bytes) override
    {
        if (fd_ < 0 || lost_ || bytes.isEmpty())
            return;
        // The transmit queue holds 1024 bytes; what does not fit is dropped,
        // so a far side that does not read costs neither time nor memory.
        if (queued_.size() + bytes.size() > TransmitQueue)
            return;
        queued_ += bytes;
        flushQueued();
    }

    void watch(const QString &name) override
    {
        unwatch();
        watched_ = devicePath(name);
        watcher_ = std::make_unique<QFileSystemWatcher>();
        QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, &context_, [this] { look(); });
        retry_ = std::make_unique<QTimer>();
        retry_->setTimerType(Qt::VeryCoarseTimer);
        QObject::connect(retry_.get(), &QTimer::timeout, &context_, [this] { look(); });
        retry_->start(1000);
        followPath();
    }

    void unwatch() override
    {
        for (QObject *watching : {static_cast<QObject *>(watcher_.release()), static_cast<QObject *>(retry_.release())})
            if (watching)
                watching->deleteLater(); // it may be the one calling
        watched_.clear();
    }

    QByteArray readAll() override
    {
        // Asked from within the notifier's own call, the device has just been
        // drained: another read would only find nothing.
        if (fd_ >= 0 && !lost_ && !drained_)
            readAvailable();
        return std::exchange(received_, {});
    }

private:
    static constexpr qsizetype TransmitQueue = 1024;

    // The deepest folder on the way to the watched name that exists: a
    // change there (the name or a folder of it appearing) is a reason to look.
    void followPath()
    {
        if (!watcher_)
            return;
        QString dir = QFileInfo(QFile::decodeName(watched_)).absolutePath();
        while (!QFileInfo(dir).isDir() && dir != QStringLiteral("/"))
            dir = QFileInfo(dir).absolutePath();
        const QStringList now = watcher_->directories();
        if (now != QStringList{dir}) {
            if (!now.isEmpty())
                watcher_->removePaths(now);
            watcher_->addPath(dir);
        }
    }

    void look()
    {
        if (watched_.isEmpty())
            return;
        followPath();
        struct stat st {};
        if (::stat(watched_.constData(), &st) == 0 && onBack)
            onBack();
    }

    void release()
    {
        if (fd_ >= 0)
            ::close(fd_); // also lets go of the lock on the device
        fd_ = -1;
        restore_ = false;
        locks_.clear();
    }

    // Writes all bytes, waiting for the device to take them until the
    // deadline. False when the deadline cut the write short.
    bool writeUntil(const QByteArray &bytes, const QDeadlineTimer &deadline)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                throw portFailure("WriteFile function failed", errno);
            pollfd p{fd_, POLLOUT, 0};
            const int wait = int(std::min<qint64>(deadline.remainingTime(), 1000));
            if (wait <= 0)
                return false;
            if (::poll(&p, 1, wait) < 0 && errno != EINTR)
                throw portFailure("WriteFile function failed", errno);
        }
        return true;
    }

    // Waits until the driver has sent what it holds, as far as the deadline
    // allows: at 4800 baud two bytes take about 4 ms on the line (ten bits a
    // byte, 2.1 ms).
    void drainUntil(const QDeadlineTimer &deadline)
    {
        const int byteUs = std::max(1, 10'080'000 / baud_);
        for (;;) {
            int left = 0;
            if (::ioctl(fd_, TIOCOUTQ, &left) != 0 || left <= 0 || deadline.hasExpired())
                return;
            QThread::usleep(std::max(1000, left * byteUs));
        }
    }

    void flushQueued()
    {
        while (!queued_.isEmpty()) {
            const ssize_t n = ::write(fd_, queued_.constData(), size_t(queued_.size()));
            if (n > 0) {
                queued_.remove(0, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                break;
            queued_.clear(); // the device is going away: the reader will tell
            break;
        }
        // The device says when it can take more.
        if (writer_)
            writer_->setEnabled(!queued_.isEmpty());
    }

    // Takes what the device holds into the program. A read that finds the
    // device gone (end of file, EIO) marks it lost.
    void readAvailable()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                received_.append(buffer, n);
                if (n < ssize_t(sizeof buffer))
                    return;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            markLost();
            return;
        }
    }

    void readable()
    {
        readAvailable();
        if (!received_.isEmpty() && onDataWaiting) {
            drained_ = true;
            const auto done = qScopeGuard([this] { drained_ = false; });
            onDataWaiting();
        }
    }

    void markLost()
    {
        if (lost_)
            return;
        lost_ = true;
        if (reader_)
            reader_->setEnabled(false);
        // Told once, after the current event has returned (the loss may be
        // found inside a delivery).
        QTimer::singleShot(0, &context_, [this] {
            if (!received_.isEmpty() && onDataWaiting)
                onDataWaiting();
            close();
            if (onLost)
                onLost();
        });
    }

    QObject context_; // what the event loop calls back on; goes with the device
    int fd_ = -1;
    int baud_ = 4800;
    termios original_{};
    bool restore_ = false;
    bool lost_ = false;
    bool drained_ = false; // in the notifier's call, after it read all the device held
    std::vector<std::unique_ptr<QLockFile>> locks_;
    std::unique_ptr<QSocketNotifier> reader_;
    std::unique_ptr<QSocketNotifier> writer_;
    QByteArray received_; // read from the device, not handed over yet
    QByteArray queued_;   // answers waiting for the device to take them
    QByteArray watched_;  // the path waited for after a loss
    std::unique_ptr<QFileSystemWatcher> watcher_;
    std::unique_ptr<QTimer> retry_;
};

} // namespace

QByteArray devicePath(const QString &portName)
{
    const QByteArray bytes = portName.toLatin1();
    return bytes.contains('/') ? bytes : QByteArrayLiteral("/dev/") + bytes;
}

bool baudRateSupported(int baud)
{
    return speedOf(baud) != B0;
}

std::unique_ptr<SerialDevice> makeSerialDevice()
{
    return std::make_unique<SystemSerialDevice>();
}
