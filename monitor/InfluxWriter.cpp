#include "monitor/InfluxWriter.h"

#include "monitor/MonitoringFile.h"
#include "monitor/Outbox.h"
#include "monitor/SyncedWrite.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrlQuery>

#include <unistd.h>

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

// A string field's value: quoted, its quotes and backslashes escaped.
QByteArray stringValue(const QString &text)
{
    QByteArray quoted = "\"";
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

// A flag's own field: "link lost" is flag_link_lost.
QByteArray flagField(const QString &flag)
{
    QByteArray key = "flag_";
    for (const QChar c : flag.toLower())
        key += (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ? char(c.unicode()) : '_';
    return key;
}

// What the store said of a refusal: InfluxDB's {"error": …} (InfluxDB 2's
// {"message": …}), else the start of the body.
QString storeText(const QByteArray &body)
{
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    for (const char *key : {"error", "message"})
        if (const QJsonValue v = o.value(QLatin1String(key)); v.isString())
            return v.toString().left(300);
    return QString::fromUtf8(body.left(300)).simplified();
}

} // namespace

QByteArray influxLine(const QString &station, const IntervalRow &row)
{
    QByteArrayList fields{"seq=" + QByteArray::number(row.seq) + 'i',
                          "seconds=" + QByteArray::number(row.seconds, 'f', 3),
                          QByteArray("alarm=") + (row.alarm ? "true" : "false")};
    if (row.start.isValid())
        fields << "start_ms=" + QByteArray::number(row.start.toMSecsSinceEpoch()) + 'i';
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
    if (!row.flags.isEmpty()) {
        fields << "flags=" + stringValue(row.flags.join(u';'));
        for (const QString &flag : row.flags)
            fields << flagField(flag) + "=true";
    }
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

InfluxWriter::InfluxWriter(const InfluxSettings &settings, Outbox &outbox)
    : settings_(settings), url_(writeUrl(settings.url)), outbox_(outbox)
{
    // No redirect is followed: lines taken at another address are not known
    // to be stored where the station was told to store them.
    network_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (reply_) {
            timedOut_ = true;
            reply_->abort();
        }
    });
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
    if (refusedFd_ >= 0)
        ::close(refusedFd_);
}

qint64 InfluxWriter::waiting() const
{
    return outbox_.waiting();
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
    inFlightLines_.clear();
    while (inFlight_.size() < limit_) {
        const auto message = outbox_.next();
        if (!message)
            break;
        body += message->payload + '\n';
        inFlight_.append(message->id);
        inFlightLines_.append(message->payload);
    }
    if (inFlight_.isEmpty())
        return checkFinished(false);
    QNetworkRequest request(url_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain; charset=utf-8"));
    if (!settings_.authorization.isEmpty())
        request.setRawHeader("Authorization", settings_.authorization);
    timedOut_ = false;
    reply_ = network_.post(request, body);
    // One deadline for the whole request: a store that answers a byte at a
    // time must not hold the writer.
    deadline_.start(settings_.deadlineMs);
    connect(reply_, &QNetworkReply::finished, this, [this, reply = reply_] { answered(reply); });
}

void InfluxWriter::answered(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != reply_)
        return;
    reply_ = nullptr;
    deadline_.stop();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (timedOut_)
        return outage(QStringLiteral("no whole answer within %1 s").arg(settings_.deadlineMs / 1000.0));
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
        return stored();
    if (status >= 400 && status < 500 && status != 408 && status != 429)
        return refused(status, storeText(reply->readAll()));
    if (status >= 300 && status < 400) {
        const QUrl to = reply->header(QNetworkRequest::LocationHeader).toUrl();
        return outage(QStringLiteral("HTTP %1, a redirect to %2, which is not followed: give --influx the store's "
                                     "own address")
                          .arg(status)
                          .arg(to.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    }
    outage(status >= 300 ? QStringLiteral("HTTP %1 %2").arg(status).arg(storeText(reply->readAll()))
                         : reply->errorString());
}

void InfluxWriter::stored()
{
    // Stored: the lines leave the outbox.
    if (QString error; !outbox_.acknowledge(inFlight_, error) && OnNote)
        OnNote(error);
    if (outageSaid_ && OnNote)
        OnNote(QStringLiteral("the time-series store %1 takes the intervals again").arg(url_.host()));
    outageSaid_ = false;
    batchDone();
}

void InfluxWriter::refused(int status, const QString &why)
{
    // One kind of refusal: the status and the store's words, its numbers
    // aside ("dropped=3").
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    const QString kind = QStringLiteral("HTTP %1: %2").arg(status).arg(why);
    const QString key = QString(kind).replace(digits, QStringLiteral("#"));
    backoffMs_ = 1000;
    // A batch refused for what may be one of its lines (400, 413, 422) is
    // tried in halves. Not when a single line was refused just so before and
    // the store's words name no line ("database is required": every line
    // will be refused); a partial write refuses only some lines, and its
    // words ("dropped=2") differ with the batch, so it is always halved.
    const bool maybeOneLine = status == 400 || status == 413 || status == 422;
    if (maybeOneLine && inFlight_.size() > 1
        && (key != lastLineRefusal_ || why.contains(QLatin1String("partial write")))) {
        limit_ = int((inFlight_.size() + 1) / 2);
        suspectUpTo_ = std::max(suspectUpTo_, inFlight_.last());
        return post();
    }
    if (inFlight_.size() == 1)
        lastLineRefusal_ = key;
    QString error;
    if (!putAside(error)) {
        // The lines stay in the outbox until they can be set aside.
        if (OnNote)
            OnNote(error);
        inFlight_.clear();
        inFlightLines_.clear();
        if (done_)
            return checkFinished(true);
        retry_.start(16000);
        return;
    }
    if (!refusalsSaid_.contains(key)) {
        refusalsSaid_.insert(key);
        if (OnNote)
            OnNote(QStringLiteral("the time-series store %1 refused %2 for good (%3): set aside in %4, and the "
                                  "next lines go on; lines it refuses so again are set aside without a word")
                       .arg(url_.host(),
                            inFlight_.size() == 1 ? QStringLiteral("a line")
                                                  : QStringLiteral("%1 lines").arg(inFlight_.size()),
                            kind, settings_.refusedPath));
    }
    batchDone();
}

bool InfluxWriter::putAside(QString &error)
{
    if (refusedFd_ < 0)
        refusedFd_ = monitor::openOwnFile(settings_.refusedPath, QStringLiteral("the file of refused lines"), error);
    if (refusedFd_ < 0)
        return false;
    if (const int failed = monitor::writeSynced(refusedFd_, inFlightLines_.join('\n') + '\n')) {
        error = QStringLiteral("cannot write %1: %2").arg(settings_.refusedPath, monitor::systemError(failed));
        return false;
    }
    if (!outbox_.acknowledge(inFlight_, error))
        return false;
    setAside_ += inFlight_.size();
    return true;
}

void InfluxWriter::batchDone()
{
    // Past the batch that was refused as a whole: whole batches again.
    if (limit_ < BatchLines && !inFlight_.isEmpty() && inFlight_.last() >= suspectUpTo_)
        limit_ = BatchLines;
    inFlight_.clear();
    inFlightLines_.clear();
    backoffMs_ = 1000;
    if (outbox_.waiting() > 0)
        post();
    else
        checkFinished(false);
}

void InfluxWriter::outage(const QString &why)
{
    inFlight_.clear();
    inFlightLines_.clear();
    if (!outageSaid_ && OnNote)
        OnNote(QStringLiteral("the time-series store %1 did not take the intervals (%2); they wait in %3")
                   .arg(url_.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo), why, outbox_.path()));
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
