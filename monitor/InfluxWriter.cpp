#include "monitor/InfluxWriter.h"

#include "monitor/MonitoringFile.h"
#include "monitor/Outbox.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace {

// A tag value escaped as the line protocol says: commas, equal signs and
// spaces behind a backslash (and the backslash itself).
QByteArray tagValue(const QString &text)
{
    QByteArray escaped;
    for (const char c : text.toUtf8()) {
        if (c == ',' || c == '=' || c == ' ' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace

QByteArray influxLine(const QString &station, const IntervalRow &row)
{
    QByteArrayList fields{"seq=" + QByteArray::number(row.seq) + 'i',
                          "seconds=" + QByteArray::number(row.seconds, 'f', 3),
                          QByteArray("alarm=") + (row.alarm ? "true" : "false")};
    if (row.count)
        fields << "count=" + QByteArray::number(*row.count) + 'i';
    if (row.cumulative)
        fields << "cumulative=" + QByteArray::number(*row.cumulative) + 'i';
    if (const auto rate = row.rateIpm())
        fields << "rate_ipm=" + QByteArray::number(*rate, 'f', 4)
               << "rate_sigma_ipm=" + QByteArray::number(*row.rateSigmaIpm(), 'f', 4);
    if (row.threshold)
        fields << "threshold=" + QByteArray::number(*row.threshold) + 'i';
    if (row.backgroundIpm)
        fields << "background_ipm=" + QByteArray::number(*row.backgroundIpm, 'f', 4);
    if (row.usvH)
        fields << "usv_h=" + QByteArray::number(*row.usvH, 'f', 5);
    return "geiger,station=" + tagValue(station) + ' ' + fields.join(',') + ' '
           + QByteArray::number(row.end.toMSecsSinceEpoch());
}

QUrl InfluxWriter::writeUrl(const QUrl &url)
{
    QUrl write = url;
    QString path = write.path();
    if (!path.endsWith(QLatin1String("/write"))) {
        if (path.endsWith(u'/'))
            path.chop(1);
        write.setPath(path + QStringLiteral("/write"));
    }
    QUrlQuery query(write);
    query.removeAllQueryItems(QStringLiteral("precision"));
    query.addQueryItem(QStringLiteral("precision"), QStringLiteral("ms"));
    write.setQuery(query);
    return write;
}

InfluxWriter::InfluxWriter(const QUrl &url, Outbox &outbox) : url_(writeUrl(url)), outbox_(outbox)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, [this] { post(); });
    finishDeadline_.setSingleShot(true);
    connect(&finishDeadline_, &QTimer::timeout, this, [this] { checkFinished(true); });
}

InfluxWriter::~InfluxWriter()
{
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

void InfluxWriter::kick()
{
    if (!reply_ && !retry_.isActive())
        post();
}

void InfluxWriter::post()
{
    if (reply_)
        return;
    // From the oldest line not yet stored, a batch of them.
    outbox_.rewind();
    QByteArray body;
    inFlight_.clear();
    while (inFlight_.size() < BatchLines) {
        const auto message = outbox_.next();
        if (!message)
            break;
        body += message->payload + '\n';
        inFlight_.append(message->id);
    }
    if (inFlight_.isEmpty())
        return checkFinished(false);
    QNetworkRequest request(url_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain; charset=utf-8"));
    request.setTransferTimeout(10000);
    reply_ = network_.post(request, body);
    connect(reply_, &QNetworkReply::finished, this, [this, reply = reply_] { answered(reply); });
}

void InfluxWriter::answered(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != reply_)
        return;
    reply_ = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
        // Stored: the lines leave the outbox.
        QString error;
        for (const qint64 id : std::as_const(inFlight_))
            if (!outbox_.acknowledge(id, error) && OnNote)
                OnNote(error);
        inFlight_.clear();
        backoffMs_ = 1000;
        if (outageSaid_ && OnNote)
            OnNote(QStringLiteral("the time-series store %1 takes the intervals again").arg(url_.host()));
        outageSaid_ = false;
        if (outbox_.waiting() > 0)
            post();
        else
            checkFinished(false);
        return;
    }
    inFlight_.clear();
    if (!outageSaid_ && OnNote)
        OnNote(QStringLiteral("the time-series store %1 did not take the intervals (%2); they wait in %3")
                   .arg(url_.toDisplayString(QUrl::RemoveQuery),
                        status ? QStringLiteral("HTTP %1 %2").arg(status).arg(QString::fromUtf8(reply->readAll().left(200)).trimmed())
                               : reply->errorString(),
                        outbox_.path()));
    outageSaid_ = true;
    if (done_)
        return checkFinished(false);
    retry_.start(backoffMs_);
    backoffMs_ = std::min(backoffMs_ * 2, 16000);
}

void InfluxWriter::finish(int waitMs, std::function<void()> done)
{
    done_ = std::move(done);
    finishDeadline_.start(waitMs);
    retry_.stop();
    kick();
    checkFinished(false);
}

void InfluxWriter::checkFinished(bool timeUp)
{
    // Done when nothing waits, or a POST failed (the lines stay for the next
    // start), or the time is up.
    if (!done_)
        return;
    if (!timeUp && (reply_ || (outbox_.waiting() > 0 && !outageSaid_)))
        return;
    auto done = std::move(done_);
    done_ = nullptr;
    finishDeadline_.stop();
    done();
}
