#pragma once
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

struct IntervalRow;
class Outbox;
class QNetworkReply;

// One interval as a line of InfluxDB's line protocol: the measurement
// "geiger", the station as its tag (escaped as the protocol says), the
// interval's figures, its start (start_ms) and its flags as fields (the flags
// as one string, "flags", and each as a field of its own, flag_gap=true …,
// for a store that keeps only numbers), its end in epoch milliseconds.
QByteArray influxLine(const QString &station, const IntervalRow &row);

// Where and how the writer posts.
struct InfluxSettings {
    QUrl url;                 // the store's base or its write endpoint (see InfluxWriter)
    QByteArray authorization; // the Authorization header's value ("Basic …", "Token …"); empty: none
    int deadlineMs = 30000;   // for a whole request, the answer's last byte included
    QString refusedPath;      // the file beside the outbox where refused lines are set aside
};

// The station's writer to a time-series store that takes InfluxDB's line
// protocol over HTTP (InfluxDB 1 and 2, VictoriaMetrics): the lines wait in an
// outbox of their own on disk and leave it when the store has answered a POST
// of them with 2xx, or when it has refused them for good.
//
// An outage (no connection, no whole answer within the deadline, HTTP 408,
// 429, 5xx, or a redirect, which is never followed) is tried again after 1,
// 2, 4 … up to 16 s, the backlog in order. A refusal for good (any other 4xx:
// a line of a type the store already has in another, no database, a wrong
// login) would come again at every try: the refused lines are set aside in a
// file of line protocol beside the outbox, said once for each kind of
// refusal, and the outbox goes on. A batch refused as a whole for what may be
// one of its lines (400, 413, 422) is tried again in halves until the lines
// the store refuses are found.
//
// A store that keeps duplicates (VictoriaMetrics without
// -dedup.minScrapeInterval) may get a line twice when an answer was lost (or
// the good lines of a batch InfluxDB took in part): each line has the
// interval's end as its time, so a de-duplicating store keeps it once.
class InfluxWriter : public QObject {
public:
    // settings.url: the base (http://host:8428) gets /write; a write endpoint
    // (…/write?db=…, …/api/v2/write?org=…&bucket=…) is taken as it is;
    // precision=ms is added to either.
    InfluxWriter(const InfluxSettings &settings, Outbox &outbox);
    ~InfluxWriter() override;

    // New lines wait in the outbox.
    void kick();
    // Sends what waits, for at most waitMs; done() follows.
    void finish(int waitMs, std::function<void()> done);

    // The lines waiting for the store; those set aside since the start.
    qint64 waiting() const;
    qint64 setAside() const { return setAside_; }

    static QUrl writeUrl(const QUrl &url);
    static constexpr int BatchLines = 500;

    // What the log should say: the store unreachable, back, a refusal.
    std::function<void(const QString &)> OnNote;

private:
    void post();
    void answered(QNetworkReply *reply);
    void stored();
    void refused(int status, const QString &why);
    bool putAside(QString &error);
    void outage(const QString &why);
    void batchDone();
    void checkFinished(bool timeUp);

    InfluxSettings settings_;
    QUrl url_;
    Outbox &outbox_;
    QNetworkAccessManager network_;
    QNetworkReply *reply_ = nullptr;
    bool timedOut_ = false;
    QTimer deadline_;
    QList<qint64> inFlight_;
    QList<QByteArray> inFlightLines_;
    int limit_ = BatchLines;   // lines a batch, fewer while refused lines are looked for
    qint64 suspectUpTo_ = 0;   // the last id of the batch refused as a whole
    QString lastLineRefusal_;  // the kind of the last refusal of a single line
    QSet<QString> refusalsSaid_;
    int refusedFd_ = -1;
    qint64 setAside_ = 0;
    QTimer retry_;
    int backoffMs_ = 1000;
    bool outageSaid_ = false;
    std::function<void()> done_;
    QTimer finishDeadline_;
};
