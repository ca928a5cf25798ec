#pragma once
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

struct IntervalRow;
class Outbox;
class QNetworkReply;

// One interval as a line of InfluxDB's line protocol: the measurement
// "geiger", the station as its tag (escaped as the protocol says), the
// interval's figures as fields and its end in epoch milliseconds.
QByteArray influxLine(const QString &station, const IntervalRow &row);

// The station's writer to a time-series store that takes InfluxDB's line
// protocol over HTTP (InfluxDB, VictoriaMetrics): the lines wait in an outbox
// of their own on disk and leave it only when the store has answered a POST
// of them with 2xx. A failed POST (no connection, an error status) is tried
// again after 1, 2, 4 ... up to 16 s, the backlog in order. A store that
// keeps duplicates (VictoriaMetrics without -dedup.minScrapeInterval) may get
// a line twice when an answer was lost: each line has the interval's end as
// its time, so a de-duplicating store keeps it once.
class InfluxWriter : public QObject {
public:
    // url: the store's base (http://host:8428) or its write endpoint
    // (…/write, …/api/v2/write?org=…&bucket=…); precision=ms is added.
    InfluxWriter(const QUrl &url, Outbox &outbox);
    ~InfluxWriter() override;

    // New lines wait in the outbox.
    void kick();
    // Sends what waits, for at most waitMs; done() follows.
    void finish(int waitMs, std::function<void()> done);

    static QUrl writeUrl(const QUrl &url);
    static constexpr int BatchLines = 500;

    // What the log should say: the store unreachable, back.
    std::function<void(const QString &)> OnNote;

private:
    void post();
    void answered(QNetworkReply *reply);
    void checkFinished(bool timeUp);

    QUrl url_;
    Outbox &outbox_;
    QNetworkAccessManager network_;
    QNetworkReply *reply_ = nullptr;
    QList<qint64> inFlight_;
    QTimer retry_;
    int backoffMs_ = 1000;
    bool outageSaid_ = false;
    std::function<void()> done_;
    QTimer finishDeadline_;
};
