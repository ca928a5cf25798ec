/*
 * Keeps outgoing messages in a locked, append-only file of JSON lines until they are acknowledged.
 * open() must succeed first: it reads the file through to rebuild the counters and the place where
 * unacknowledged lines begin. append() adds a line, next() walks forward from cursor_, and
 * acknowledge() writes a marker and moves that place on. The file offsets hold until compact()
 * empties the file and sets them anew.
 */
#include "monitor/Outbox.h"

#include "monitor/SyncedWrite.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using monitor::systemError;

} // namespace

Outbox::~Outbox()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool Outbox::open(const QString &path, QString &error)
{
    path_ = path;
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error = QStringLiteral("cannot open the outbox %1: %2").arg(path, systemError(errno));
        return false;
    }
    // One monitor a station: a second one must neither add to nor empty it.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? QStringLiteral("%1 is in use: another monitor of this station runs").arg(path)
                                     : QStringLiteral("cannot lock %1: %2").arg(path, systemError(errno));
        return false;
    }
    // Where each message's line ends, to find where the unacknowledged begin.
    QHash<qint64, qint64> lineEnd;
    QByteArray line;
    qint64 offset = 0;
    while (!(line = lineAt(offset)).isEmpty()) {
        offset += line.size();
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        lastSeq_ = std::max(lastSeq_, qint64(object.value(QLatin1String("seq")).toDouble()));
        if (object.contains(QLatin1String("acked"))) {
            acked_ = std::max(acked_, qint64(object.value(QLatin1String("acked")).toDouble()));
        } else if (const qint64 id = qint64(object.value(QLatin1String("id")).toDouble()); id > 0) {
            lastId_ = std::max(lastId_, id);
            lineEnd.insert(id, offset);
        }
    }
    // After compact() a marker may be all there is; without this the ids would start again at 1
    // and next() would skip them as acknowledged.
    lastId_ = std::max(lastId_, acked_);
    firstUnacked_ = lineEnd.value(acked_, 0);
    cursor_ = firstUnacked_;
    const qint64 size = ::lseek(fd_, 0, SEEK_END);
    // A line cut short by a crash is ended, so the next one stands on its own.
    if (size > offset && !writeLine(QByteArray(), error))
        return false;
    if (waiting() == 0 && size > 0)
        return compact(error);
    return true;
}

QByteArray Outbox::lineAt(qint64 offset) const
{
    QByteArray line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset + line.size());
        if (n < 0 && errno == EINTR)
            continue;
        // The end, a read error and a line past about 1 MiB all look the same to callers: no line.
        if (n <= 0 || line.size() > (1 << 20))
            return {};
        // The '\n' is kept, so callers step to the next line by adding the size.
        if (const void *end = std::memchr(buffer, '\n', size_t(n))) {
            line.append(buffer, static_cast<const char *>(end) - buffer + 1);
            return line;
        }
        line.append(buffer, n);
    }
}

bool Outbox::writeLine(const QByteArray &line, QString &error)
{
    if (const int failed = monitor::writeSynced(fd_, line + '\n')) {
        error = QStringLiteral("cannot write the outbox %1: %2").arg(path_, systemError(failed));
        return false;
    }
    return true;
}

std::optional<qint64> Outbox::append(const QString &topic, const QByteArray &payload, bool retain, QString &error,
                                     qint64 seq)
{
    QJsonObject object;
    object.insert(QLatin1String("id"), lastId_ + 1);
    if (seq > 0)
        object.insert(QLatin1String("seq"), seq);
    object.insert(QLatin1String("topic"), topic);
    object.insert(QLatin1String("retain"), retain);
    object.insert(QLatin1String("payload"), QString::fromUtf8(payload));
    // Compact JSON has no line breaks, so a message stays on one line. lastId_ moves only after
    // the write, so a failed one uses up no id.
    if (!writeLine(QJsonDocument(object).toJson(QJsonDocument::Compact), error))
        return std::nullopt;
    lastSeq_ = std::max(lastSeq_, seq);
    return ++lastId_;
}

std::optional<Outbox::Message> Outbox::next()
{
    for (;;) {
        // At the end cursor_ stays put, and a line appended later is found by the next call.
        const QByteArray line = lineAt(cursor_);
        if (line.isEmpty())
            return std::nullopt;
        cursor_ += line.size();
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const qint64 id = qint64(object.value(QLatin1String("id")).toDouble());
        if (id <= acked_ || ackedAhead_.contains(id))
            continue; // a marker, a damaged line, or already acknowledged
        endOf_.insert(id, cursor_);
        return Message{id, object.value(QLatin1String("topic")).toString(),
                       object.value(QLatin1String("payload")).toString().toUtf8(),
                       object.value(QLatin1String("retain")).toBool()};
    }
}

void Outbox::rewind()
{
    cursor_ = firstUnacked_;
}

bool Outbox::acknowledge(qint64 id, QString &error)
{
    if (id <= acked_)
        return true;
    // With acked_ at 4, an acknowledgement of 6 is only remembered; that of 5 then takes acked_ to
    // 6, with one marker for both.
    ackedAhead_.insert(id);
    const qint64 was = acked_;
    while (ackedAhead_.remove(acked_ + 1)) {
        ++acked_;
        if (const auto end = endOf_.find(acked_); end != endOf_.end()) {
            firstUnacked_ = std::max(firstUnacked_, *end);
            endOf_.erase(end);
        }
    }
    if (acked_ == was)
        return true;
    for (auto it = endOf_.begin(); it != endOf_.end();)
        it = it.key() <= acked_ ? endOf_.erase(it) : std::next(it);
    // acked_ has moved already; if the marker cannot be written, a restart may hand these messages
    // out again.
    if (!writeLine(QStringLiteral("{\"acked\":%1}").arg(acked_).toUtf8(), error))
        return false;
    if (waiting() == 0 && ::lseek(fd_, 0, SEEK_END) > CompactBytes)
        return compact(error);
    return true;
}

bool Outbox::compact(QString &error)
{
    // Everything is acknowledged: only the marker needs to stay.
    if (::ftruncate(fd_, 0) != 0) {
        error = QStringLiteral("cannot empty the outbox %1: %2").arg(path_, systemError(errno));
        return false;
    }
    ackedAhead_.clear();
    endOf_.clear();
    // The marker carries acked_ so that ids go on from it, and lastSeq_ so that Station::open()
    // can still tell which rows were queued.
    if (!writeLine(QStringLiteral("{\"acked\":%1,\"seq\":%2}").arg(acked_).arg(lastSeq_).toUtf8(), error))
        return false;
    firstUnacked_ = cursor_ = ::lseek(fd_, 0, SEEK_END);
    return true;
}
