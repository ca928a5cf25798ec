/*
 * Keeps a queue of messages in an append-only file of JSON lines and remembers how far it has been
 * acknowledged. open() locks the file and reads it through once to rebuild the ids, the offsets
 * and the gaps that damaged lines left. append() then adds at the end, next() reads forward from
 * cursor_, rewind() takes the cursor back, and acknowledge() moves acked_ up and writes markers.
 * Ids rise by one, and acked_ stands for an unbroken run of them; those acknowledged beyond a hole
 * wait in ackedAhead_. compact() may run only when nothing waits.
 */
#include "monitor/Outbox.h"

#include "monitor/SyncedWrite.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonObject>

#include <cerrno>
#include <limits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using monitor::systemError;

} // namespace

Outbox::~Outbox()
{
    // Closing the descriptor also gives up the lock taken in open().
    if (fd_ >= 0)
        ::close(fd_);
}

bool Outbox::open(const QString &path, QString &error, const std::function<void(const QString &)> &note)
{
    path_ = path;
    fd_ = monitor::openOwnFile(path, QStringLiteral("the outbox"), error);
    if (fd_ < 0)
        return false;
    // One monitor a station: a second one must neither add to nor empty it.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // LOCK_NB makes flock() fail with EWOULDBLOCK instead of waiting for the other holder.
        error = errno == EWOULDBLOCK ? QStringLiteral("%1 is in use: another monitor of this station runs").arg(path)
                                     : QStringLiteral("cannot lock %1: %2").arg(path, systemError(errno));
        return false;
    }
    // Where each message's line ends, to find where the unacknowledged begin;
    // which intervals the file holds, and where a damaged line left a gap.
    QHash<qint64, qint64> lineEnd;
    qint64 offset = 0;
    qint64 seqBefore = 0;
    std::optional<qint64> gapFrom;
    qint64 damaged = 0;
    qint64 firstDamaged = -1;
    // Ends at the end of the file or at a last line without its newline; offset then stands where
    // that line begins.
    for (Line line; (line = lineAt(offset)).length > 0;) {
        if (line.damaged) {
            if (firstDamaged < 0)
                firstDamaged = offset;
            ++damaged;
            offset += line.length;
            // Damaged lines in a row share one gap. With seq 5 before them and seq 8 after, the
            // pair is {5, 8}, and 6 and 7 are the intervals in doubt.
            if (!gapFrom)
                gapFrom = seqBefore;
            continue;
        }
        offset += line.length;
        const QJsonObject &object = line.object;
        // The marker compact() writes carries a seq as well, so lastSeq_ survives the emptying.
        if (const qint64 seq = qint64(object.value(QLatin1String("seq")).toDouble()); seq > 0) {
            if (gapFrom)
                lossGaps_.append({*std::exchange(gapFrom, std::nullopt), seq});
            seqBefore = std::max(seqBefore, seq);
            lastSeq_ = std::max(lastSeq_, seq);
            if (object.value(QLatin1String("topic")).toString().endsWith(QLatin1String("/interval")))
                seqsHeld_.insert(seq);
        }
        if (object.contains(QLatin1String("acked"))) {
            acked_ = std::max(acked_, qint64(object.value(QLatin1String("acked")).toDouble()));
        } else if (const qint64 id = qint64(object.value(QLatin1String("id")).toDouble()); id > 0) {
            lastId_ = std::max(lastId_, id);
            // offset has already moved on, so this is where the line after the message begins.
            lineEnd.insert(id, offset);
        }
    }
    // No seq follows the damage, so anything above the last one seen may be lost.
    if (gapFrom)
        lossGaps_.append({*gapFrom, std::numeric_limits<qint64>::max()});
    if (damaged > 0 && note)
        note(QStringLiteral("the outbox %1 holds %2 damaged lines (garbled, or longer than %3 bytes), the first at "
                            "byte %4: they are skipped, and the intervals they may have held are sent again from "
                            "the monitoring file")
                 .arg(path)
                 .arg(damaged)
                 .arg(MaxLineBytes)
                 .arg(firstDamaged));
    // An emptied file holds no ids, only its marker: with "acked" at 40, the next message gets 41
    // and no id is used twice.
    lastId_ = std::max(lastId_, acked_);
    // If the line of acked_ is not in the file, reading starts at 0; next() passes over ids up to
    // acked_ in either case.
    firstUnacked_ = lineEnd.value(acked_, 0);
    cursor_ = firstUnacked_;
    // An id the file no longer holds went with a damaged line (its interval
    // is queued again under a new id): it counts as acknowledged, or the
    // marker could never pass it and every start would send again all that
    // follows it.
    for (qint64 id = acked_ + 1; id <= lastId_; ++id)
        if (!lineEnd.contains(id))
            ackedAhead_.insert(id);
    // With acked_ at 3, id 4 lost and id 5 in the file, acked_ moves to 4 and stops there, leaving
    // 5 to be sent.
    while (ackedAhead_.remove(acked_ + 1))
        ++acked_;
    const qint64 size = ::lseek(fd_, 0, SEEK_END);
    // A line cut short by a crash is ended, so the next one stands on its own.
    if (size > offset && !writeLine(QByteArray(), error))
        return false;
    // At start the file is emptied whatever its size. lossGaps_ stays in memory, so mayHaveLost()
    // still answers for the damage found.
    if (waiting() == 0 && size > 0)
        return compact(error);
    return true;
}

// Answers from what open() read; append() does not change it. Both ends of a gap are seqs that
// were seen, so they are left out.
bool Outbox::mayHaveLost(qint64 seq) const
{
    if (seqsHeld_.contains(seq))
        return false;
    for (const auto &[from, to] : lossGaps_)
        if (seq > from && seq < to)
            return true;
    return false;
}

std::optional<qint64> Outbox::firstSeqMayHaveLost() const
{
    std::optional<qint64> first;
    // A gap such as {5, 6} has no seq inside and is passed over; {5, 8} gives 6. seqsHeld_ is not
    // consulted, so the result is a lower bound.
    for (const auto &[from, to] : lossGaps_)
        if (to - from > 1)
            first = std::min(first.value_or(from + 1), from + 1);
    return first;
}

// Uses pread(), which leaves the descriptor's own position alone, so reading does not disturb
// where the next write goes.
Outbox::Line Outbox::lineAt(qint64 offset) const
{
    // Read in bounded memory: a line longer than MaxLineBytes is passed over
    // to its end, as damaged.
    QByteArray text;
    qint64 length = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset + length);
        if (n < 0 && errno == EINTR)
            continue;
        // At the end of the file, or on an error, the part read so far is dropped: a line counts
        // only once its newline is there.
        if (n <= 0)
            return {};
        const void *end = std::memchr(buffer, '\n', size_t(n));
        const qint64 taken = end ? static_cast<const char *>(end) - buffer + 1 : n;
        length += taken;
        // Past the limit the text stops growing but length goes on, so the caller can step over
        // the whole line.
        if (length <= MaxLineBytes)
            text.append(buffer, taken);
        if (end)
            break;
    }
    Line line;
    line.length = length;
    QJsonParseError parse{};
    const QJsonDocument document = length <= MaxLineBytes ? QJsonDocument::fromJson(text, &parse) : QJsonDocument();
    line.object = document.object();
    // The length is tested by itself, because a line too long is never parsed and leaves
    // parse.error at NoError.
    line.damaged = length > MaxLineBytes || parse.error != QJsonParseError::NoError || !document.isObject()
                   || (!line.object.contains(QLatin1String("id")) && !line.object.contains(QLatin1String("acked")));
    if (line.damaged)
        line.object = {};
    return line;
}

bool Outbox::writeLine(const QByteArray &line, QString &error)
{
    if (const int failed = monitor::writeSynced(fd_, line + '\n')) {
        error = QStringLiteral("cannot write the outbox %1: %2").arg(path_, systemError(failed));
        return false;
    }
    return true;
}

// The id is used up only when the write succeeds; after a failure the next message gets it.
// Compact JSON escapes newlines, which keeps a message on one line, and the payload must be UTF-8
// to come back unchanged.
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
    if (!writeLine(QJsonDocument(object).toJson(QJsonDocument::Compact), error))
        return std::nullopt;
    lastSeq_ = std::max(lastSeq_, seq);
    return ++lastId_;
}

std::optional<Outbox::Message> Outbox::next()
{
    for (;;) {
        const Line line = lineAt(cursor_);
        // The cursor stays here, so a line appended later is found by the next call.
        if (line.length == 0)
            return std::nullopt;
        cursor_ += line.length;
        const QJsonObject &object = line.object;
        // A marker has no id and reads as 0, which is never above acked_, so the test below skips
        // it.
        const qint64 id = qint64(object.value(QLatin1String("id")).toDouble());
        if (line.damaged || id <= acked_ || ackedAhead_.contains(id))
            continue; // a marker, a damaged line, or already acknowledged
        // acknowledge() needs this offset to move firstUnacked_ past the message.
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
    return acknowledge(QList<qint64>{id}, error);
}

// Takes ids in any order. With acked_ at 4, the ids 6 and 5 first put 6 aside; then 5 closes the
// hole, acked_ runs up to 6, and one marker says so. Ids up to acked_ are ignored.
bool Outbox::acknowledge(const QList<qint64> &ids, QString &error)
{
    const qint64 was = acked_;
    for (const qint64 id : ids) {
        if (id <= acked_)
            continue;
        ackedAhead_.insert(id);
        while (ackedAhead_.remove(acked_ + 1)) {
            ++acked_;
            if (const auto end = endOf_.find(acked_); end != endOf_.end()) {
                firstUnacked_ = std::max(firstUnacked_, *end);
                endOf_.erase(end);
            }
        }
    }
    // An id beyond a hole is remembered in memory alone; after a restart that message is sent
    // again.
    if (acked_ == was)
        return true;
    for (auto it = endOf_.begin(); it != endOf_.end();)
        it = it.key() <= acked_ ? endOf_.erase(it) : std::next(it);
    // One marker for them all.
    if (!writeLine(QStringLiteral("{\"acked\":%1}").arg(acked_).toUtf8(), error))
        return false;
    // Emptying cuts away the whole file, so its size alone is not enough: nothing may be waiting.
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
    // The offsets kept here pointed into the old content.
    ackedAhead_.clear();
    endOf_.clear();
    if (!writeLine(QStringLiteral("{\"acked\":%1,\"seq\":%2}").arg(acked_).arg(lastSeq_).toUtf8(), error))
        return false;
    // Reading goes on after the new marker, where the next message will be written.
    firstUnacked_ = cursor_ = ::lseek(fd_, 0, SEEK_END);
    return true;
}
