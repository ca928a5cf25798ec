#pragma once
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// Messages on their way to the broker, on disk first. The outbox file holds
// one JSON line a message ({"id":N,"topic":...,"retain":...,"payload":...})
// and markers {"acked":N} saying that every message up to N has been
// acknowledged; it is appended to and synced line by line, so a message is
// kept until the broker has acknowledged it, across outages and restarts.
// Once everything in it is acknowledged and it has grown past CompactBytes,
// it is emptied down to one marker.
class Outbox {
public:
    static constexpr qint64 CompactBytes = 1 << 20;
    static constexpr qint64 MaxLineBytes = 1 << 20;

    Outbox() = default;
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;
    ~Outbox();

    struct Message {
        qint64 id = 0;
        QString topic;
        QByteArray payload;
        bool retain = false;
    };

    // Opens the file, creating it; finds what is not acknowledged yet. A
    // damaged line (garbled, or longer than MaxLineBytes) is skipped with a
    // note, and what follows it is kept.
    bool open(const QString &path, QString &error, const std::function<void(const QString &)> &note = {});
    // Puts a message in, on the disk before this returns; its id or none.
    // seq: the interval it belongs to, if any.
    std::optional<qint64> append(const QString &topic, const QByteArray &payload, bool retain, QString &error,
                                 qint64 seq = 0);
    // The next message not yet handed out since the last rewind(), oldest first.
    std::optional<Message> next();
    // Hands out again everything not acknowledged (after a new connection).
    void rewind();
    // The broker has the message.
    bool acknowledge(qint64 id, QString &error);
    // The store has these: one marker written for them all.
    bool acknowledge(const QList<qint64> &ids, QString &error);

    qint64 ackedUpTo() const { return acked_; }
    // The last interval that went in; kept over the emptying.
    qint64 lastSeq() const { return lastSeq_; }
    // Whether the interval seq may have been lost with a damaged line: seq is
    // not in the file, and a damaged line lies between its neighbours.
    bool mayHaveLost(qint64 seq) const;
    // The lowest seq mayHaveLost() can answer true for; none without a damaged line.
    std::optional<qint64> firstSeqMayHaveLost() const;
    // Whether anything ever went in (a new outbox beside an older monitoring file has not).
    bool used() const { return lastId_ > 0; }
    qint64 lastId() const { return lastId_; }
    qint64 waiting() const { return lastId_ - acked_; }
    const QString &path() const { return path_; }

private:
    bool writeLine(const QByteArray &line, QString &error);
    bool compact(QString &error);
    struct Line {
        qint64 length = 0; // with its '\n'; 0 at the end or for a line not ended yet
        QJsonObject object; // empty for a damaged line
        bool damaged = false;
    };
    Line lineAt(qint64 offset) const;

    QString path_;
    int fd_ = -1;
    qint64 lastId_ = 0;
    qint64 lastSeq_ = 0;
    qint64 acked_ = 0;
    QSet<qint64> ackedAhead_;        // acknowledged out of order or lost with a damaged line, above acked_
    QHash<qint64, qint64> endOf_;    // handed-out id → the file offset after its line
    qint64 firstUnacked_ = 0;        // file offset from which the unacknowledged lines begin
    qint64 cursor_ = 0;              // file offset of the next line to hand out
    QSet<qint64> seqsHeld_;          // the intervals the file has a message of
    QList<std::pair<qint64, qint64>> lossGaps_; // seqs around a damaged line, exclusive
};
