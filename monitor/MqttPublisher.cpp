/*
 * Connects to an MQTT broker through libmosquitto on Qt's event loop and sends it the outbox's
 * messages, the latest states and the discovery messages. connectNow() resolves the host and
 * connectClient() builds a client; from then on the socket notifiers and the misc_ timer call
 * libmosquitto's loop functions, whose callbacks land in onConnect(), onPublish() and onMessage().
 * afterIo() follows these calls and decides whether the connection was refused, closed, timed out
 * or goes on. teardown() ends a client and either starts the retry timer or, when finishing,
 * reports done. pump() keeps a window of unacknowledged messages filled from the outbox.
 */
#include "monitor/MqttPublisher.h"


#include "monitor/Outbox.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

namespace {

// errno means something only for MOSQ_ERR_ERRNO, and a later call may overwrite it, so this has to
// run straight after the call that failed.
QString reason(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// Tested in afterIo(), which the misc_ timer reaches once a second, so a silent broker is given up
// after 10 to about 11 seconds.
constexpr int ConnectTimeoutMs = 10000;
constexpr int MaxBackoffMs = 16000;

} // namespace

MqttPublisher::MqttPublisher(MqttSettings settings, Outbox &outbox) : settings_(std::move(settings)), outbox_(outbox)
{
    misc_.setInterval(1000);
    QObject::connect(&misc_, &QTimer::timeout, this, [this] {
        if (!client_)
            return;
        noteFailure(mosquitto_loop_misc(client_));
        afterIo();
    });
    retry_.setSingleShot(true);
    QObject::connect(&retry_, &QTimer::timeout, this, [this] { connectNow(); });
    finishDeadline_.setSingleShot(true);
    QObject::connect(&finishDeadline_, &QTimer::timeout, this, [this] {
        if (!finishing_)
            return;
        // Until "offline" has gone out, expiry means that waitMs is over: it is sent although
        // messages still wait, and checkFinished() starts the timer again. After that, expiry
        // means that the goodbye was not completed in time, and the connection is dropped without
        // it.
        if (!offlineSent_) {
            checkFinished(true);
        } else {
            teardown(false);
        }
    });
}

MqttPublisher::~MqttPublisher()
{
    if (lookup_ >= 0)
        QHostInfo::abortHostLookup(lookup_);
    teardown(false);
}

void MqttPublisher::start()
{
    connectNow();
}

void MqttPublisher::connectNow()
{
    // One client and one lookup at a time; once finish() has been called no new connection is
    // begun.
    if (client_ || finishing_ || lookup_ >= 0)
        return;
    // libmosquitto looks the broker's name up with a blocking call, which
    // would hold the event loop (and the counter's readings) while the name
    // service is slow or away. The name is looked up first without blocking;
    // libmosquitto's own lookup then finds it at once.
    if (QHostAddress().setAddress(settings_.host)) {
        connectClient();
        return;
    }
    lookup_ = QHostInfo::lookupHost(settings_.host, this, [this](const QHostInfo &info) {
        // Cleared first, because connectNow() takes a value of 0 or more for a lookup still under
        // way.
        lookup_ = -1;
        if (finishing_)
            return;
        if (info.error() != QHostInfo::NoError) {
            unreachable(info.errorString());
            // There is no client to tear down yet, so the retry is set here, with the same
            // doubling as in teardown().
            retry_.start(backoffMs_);
            backoffMs_ = std::min(backoffMs_ * 2, MaxBackoffMs);
            return;
        }
        connectClient();
    });
}

void MqttPublisher::connectClient()
{
    // The clean session flag (true) makes the broker forget subscriptions between connections, so
    // onConnect() has to make them anew. The last argument comes back to the callbacks as self.
    client_ = mosquitto_new(settings_.clientId.toUtf8().constData(), true, this);
    if (!client_) {
        if (OnNote)
            OnNote(QStringLiteral("cannot make an MQTT client: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    // onConnect() reads the return codes 4 and 5 in their MQTT 3.1.1 meaning.
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // 0 lifts libmosquitto's own limit; pump() holds the outbox's messages to InFlight itself.
    mosquitto_max_inflight_messages_set(client_, 0);
    if (!settings_.user.isEmpty())
        mosquitto_username_pw_set(client_, settings_.user.toUtf8().constData(),
                                  settings_.password.isEmpty() ? nullptr : settings_.password.toUtf8().constData());
    // On false the client has already been destroyed and client_ is null, so nothing below may
    // run.
    if (settings_.tls && !setUpTlsOrRetry())
        return;
    setWillAndCallbacks();

    // noteFailure() keeps the first reason it finds, so the previous connection's must be gone
    // before this one starts.
    lostReason_.clear();
    const int rc = mosquitto_connect_async(client_, settings_.host.toUtf8().constData(), settings_.port,
                                           settings_.keepaliveSeconds);
    // Success says only that connecting has begun; the broker's answer arrives later in
    // onConnect().
    if (rc != MOSQ_ERR_SUCCESS) {
        unreachable(reason(rc));
        teardown(true);
        return;
    }
    const int socket = mosquitto_socket(client_);
    if (socket < 0) {
        unreachable(QStringLiteral("no connection"));
        teardown(true);
        return;
    }
    watchSocket(socket);
    misc_.start();
    connectDeadline_.start();
    // Sets the write notifier by what libmosquitto still has to send. It is created enabled and
    // would otherwise fire for as long as the socket takes data.
    afterIo();
}

bool MqttPublisher::setUpTlsOrRetry()
{
    // Without TLS set up there is no connection at all: the password
    // never goes out in plain text. It is tried again as an outage is.
    QString why;
    if (setUpTls(why))
        return true;
    // The same problem is noted once, however many retries meet it; onConnect() clears
    // tlsProblem_, so it is noted again if it returns after a connection.
    if (why != tlsProblem_ && OnNote)
        OnNote(QStringLiteral("cannot set up TLS for the MQTT broker %1:%2: %3; no connection without it, "
                              "trying again")
                   .arg(settings_.host)
                   .arg(settings_.port)
                   .arg(why));
    tlsProblem_ = why;
    // Marks the outage as told: unreachable() stays quiet and onConnect() reports when the
    // connection is there.
    outageSaid_ = true;
    status(QStringLiteral("no TLS for the MQTT broker: ") + why);
    teardown(true);
    return false;
}

// The payload length 7 counts the bytes of "offline". The will goes out at QoS 1 and retained, so
// that those who subscribe later see it too.
void MqttPublisher::setWillAndCallbacks()
{
    // The last will goes in before the connection: the broker says "offline"
    // for the station when it loses the station without a goodbye.
    mosquitto_will_set(client_, settings_.statusTopic.toUtf8().constData(), 7, "offline", 1, true);
    // The callbacks run inside libmosquitto's own calls. The lambdas capture nothing, as C
    // function pointers require, and find the publisher through self.
    mosquitto_connect_callback_set(client_, [](mosquitto *, void *self, int rc) {
        static_cast<MqttPublisher *>(self)->onConnect(rc);
    });
    mosquitto_publish_callback_set(client_, [](mosquitto *, void *self, int mid) {
        static_cast<MqttPublisher *>(self)->onPublish(mid);
    });
    mosquitto_message_callback_set(client_, [](mosquitto *, void *self, const mosquitto_message *message) {
        static_cast<MqttPublisher *>(self)->onMessage(message);
    });
    mosquitto_disconnect_callback_set(client_, [](mosquitto *, void *self, int rc) {
        auto *publisher = static_cast<MqttPublisher *>(self);
        // A disconnection that mosquitto_disconnect() asked for has the code 0 and leaves no
        // reason; a reason already found is kept.
        if (publisher->lostReason_.isEmpty() && rc != MOSQ_ERR_SUCCESS)
            publisher->lostReason_ = reason(rc);
    });
}

void MqttPublisher::watchSocket(int socket)
{
    readable_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
    QObject::connect(readable_.get(), &QSocketNotifier::activated, this, [this] {
        if (!client_)
            return;
        // Tells teardown(), which afterIo() may reach, that a notifier's signal is still being
        // delivered and the notifier must outlive it.
        ++inNotifier_;
        noteFailure(mosquitto_loop_read(client_, 1));
        afterIo();
        --inNotifier_;
    });
    writable_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
    QObject::connect(writable_.get(), &QSocketNotifier::activated, this, [this] {
        if (!client_)
            return;
        ++inNotifier_;
        noteFailure(mosquitto_loop_write(client_, 1));
        afterIo();
        --inNotifier_;
    });
}

bool MqttPublisher::setUpTls(QString &why)
{
    // The certificate authority's file is checked here first: libmosquitto
    // says only "Invalid function arguments provided." for any fault of it.
    if (!settings_.caFile.isEmpty()) {
        QFile file(settings_.caFile);
        if (!file.open(QIODevice::ReadOnly)) {
            why = QStringLiteral("the certificate authority file %1 cannot be read (%2)")
                      .arg(settings_.caFile, file.errorString());
            return false;
        }
        // At most the first 1048576 bytes are searched, and just for the PEM header; whether the
        // certificate can be used is left to mosquitto_tls_set().
        if (!file.read(1 << 20).contains("-----BEGIN CERTIFICATE-----")) {
            why = QStringLiteral("the certificate authority file %1 holds no certificate (PEM)").arg(settings_.caFile);
            return false;
        }
    }
    // Held in a variable so that the encoded path outlives the call that gets its pointer.
    const QByteArray caFile = QFile::encodeName(settings_.caFile);
    const int rc = settings_.caFile.isEmpty()
                       ? mosquitto_tls_set(client_, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                       : mosquitto_tls_set(client_, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
        why = settings_.caFile.isEmpty()
                  ? QStringLiteral("the system's certificate authorities in /etc/ssl/certs: %1").arg(reason(rc))
                  : QStringLiteral("the certificate authority file %1: %2").arg(settings_.caFile, reason(rc));
        return false;
    }
    return true;
}

void MqttPublisher::status(const QString &text)
{
    if (OnStatus)
        OnStatus(text);
}

// MOSQ_ERR_NO_CONN is passed over because it says only that the connection is gone, not why.
void MqttPublisher::noteFailure(int rc)
{
    // The first failure of a connection is its reason; errno is read at once.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN && lostReason_.isEmpty())
        lostReason_ = reason(rc);
}

void MqttPublisher::unreachable(const QString &why)
{
    // One note an outage, however many attempts fail; onConnect() clears the flag.
    if (outageSaid_)
        return;
    outageSaid_ = true;
    if (OnNote)
        OnNote(QStringLiteral("the MQTT broker %1:%2 cannot be reached (%3); the outbox keeps what is to be sent")
                   .arg(settings_.host)
                   .arg(settings_.port)
                   .arg(why));
}

// The order of the tests matters. A refusal comes first, since a broker closes the socket after
// one and it would otherwise pass for a lost connection. The client may be gone when this returns,
// so callers must not use client_ afterwards without a new check.
void MqttPublisher::afterIo()
{
    if (!client_)
        return;
    if (!refused_.isEmpty()) {
        // Taken out as it is read, or the next connection would be ended by this refusal.
        const QString why = std::exchange(refused_, {});
        if (!everConnected_) {
            // The client goes before OnRefused is called, so the handler finds the connection
            // already ended and no retry set.
            teardown(false);
            if (OnRefused)
                OnRefused(why);
            return;
        }
        // The station has published before: the broker's access list or its
        // passwords may be in the middle of a change. Counting goes on, the
        // outbox keeps the intervals, and the login is tried again.
        if (!refusalSaid_ && OnNote)
            OnNote(why + QStringLiteral("; trying again, the outbox keeps what is to be sent"));
        refusalSaid_ = true;
        outageSaid_ = true;
        status(QStringLiteral("the MQTT broker refuses the login, trying again"));
        teardown(true);
        return;
    }
    if (mosquitto_socket(client_) < 0) {
        // libmosquitto has closed the socket: the connection is over.
        const bool wasConnected = connected_;
        if (!finishing_) {
            if (wasConnected) {
                if (OnNote)
                    OnNote(QStringLiteral("the connection to the MQTT broker %1:%2 is lost (%3); trying it again")
                               .arg(settings_.host)
                               .arg(settings_.port)
                               .arg(lostReason_.isEmpty() ? reason(MOSQ_ERR_CONN_LOST) : lostReason_));
                outageSaid_ = true;
            } else {
                unreachable(lostReason_.isEmpty() ? reason(MOSQ_ERR_CONN_REFUSED) : lostReason_);
            }
        }
        teardown(!finishing_);
        return;
    }
    // connectDeadline_ was started with the attempt, so the time spent on the name lookup does not
    // count.
    if (!connected_ && connectDeadline_.hasExpired(ConnectTimeoutMs)) {
        unreachable(QStringLiteral("no answer within %1 s").arg(ConnectTimeoutMs / 1000));
        teardown(true);
        return;
    }
    // An idle socket is nearly always writable: left enabled, this notifier would keep the event
    // loop busy without end.
    if (writable_)
        writable_->setEnabled(mosquitto_want_write(client_));
}

// Ends the client in whatever state it is, and does no harm when there is none. Both notifiers are
// disabled before mosquitto_destroy() closes the socket they watch.
void MqttPublisher::teardown(bool retry)
{
    connected_ = false;
    // Message ids belong to the client that gave them. The messages themselves are still in the
    // outbox, and onConnect() rewinds it to send them again.
    inFlight_.clear();
    // A notifier is not deleted inside its own signal: then only later.
    for (std::unique_ptr<QSocketNotifier> *notifier : {&readable_, &writable_}) {
        if (!*notifier)
            continue;
        (*notifier)->setEnabled(false);
        if (inNotifier_ > 0)
            notifier->release()->deleteLater();
        else
            notifier->reset();
    }
    misc_.stop();
    if (client_) {
        mosquitto_destroy(client_);
        client_ = nullptr;
    }
    // When finishing there is no retry, whatever the argument says. done_ is run from the event
    // loop, not from within the caller, and is emptied here so that a second teardown cannot run
    // it again.
    if (finishing_) {
        finishDeadline_.stop();
        if (done_)
            QTimer::singleShot(0, this, std::exchange(done_, {}));
        return;
    }
    if (retry) {
        // The wait is used first and doubled after: 1000, 2000, 4000, 8000, then 16000 ms, where
        // it stays.
        retry_.start(backoffMs_);
        backoffMs_ = std::min(backoffMs_ * 2, MaxBackoffMs);
    }
}

// Sends at QoS 1. Success means that libmosquitto has taken the message; that the broker has it is
// known when onPublish() gets the same mid. Callers that don't wait for that pass a null mid.
int MqttPublisher::publish(const QString &topic, const QByteArray &payload, bool retain, int *mid)
{
    return mosquitto_publish(client_, mid, topic.toUtf8().constData(), int(payload.size()), payload.constData(), 1,
                             retain);
}

void MqttPublisher::onConnect(int rc)
{
    // A refused login is only stored here. teardown() would destroy the client whose callback is
    // running, so afterIo() acts on it after the loop call.
    if (rc != 0) {
        // 4: bad user name or password, 5: not authorised; the others are
        // worth another try (server unavailable, say).
        if (rc == 4 || rc == 5)
            refused_ = QStringLiteral("the MQTT broker %1:%2 refused the connection: %3")
                           .arg(settings_.host)
                           .arg(settings_.port)
                           .arg(QString::fromUtf8(mosquitto_connack_string(rc)));
        else
            unreachable(QString::fromUtf8(mosquitto_connack_string(rc)));
        return;
    }
    connected_ = true;
    everConnected_ = true;
    refusalSaid_ = false;
    tlsProblem_.clear();
    // Reset only when the broker accepts the login, so one that takes connections but refuses them
    // is still tried at growing intervals.
    backoffMs_ = 1000;
    if (outageSaid_ && OnNote)
        OnNote(QStringLiteral("connected to the MQTT broker %1:%2; %3 messages to send")
                   .arg(settings_.host)
                   .arg(settings_.port)
                   .arg(outbox_.waiting()));
    outageSaid_ = false;
    // Replaces the retained "offline" that the last will or an earlier goodbye left on the topic.
    publish(settings_.statusTopic, QByteArrayLiteral("online"), true, nullptr);
    mosquitto_subscribe(client_, nullptr, HomeAssistantStatus, 1);
    if (!settings_.intervalTopic.isEmpty())
        mosquitto_subscribe(client_, nullptr, settings_.intervalTopic.toUtf8().constData(), 0);
    status(otherPublisher_.isEmpty() ? QStringLiteral("connected to the MQTT broker")
                                     : QStringLiteral("another publisher uses this station's topics"));
    publishDiscovery();
    // Messages sent on the last connection but not acknowledged go out again, so a subscriber can
    // get one twice. The rewind must come before pump(), which reads on from the outbox's cursor.
    outbox_.rewind();
    pump();
    for (const auto &[topic, payload] : std::as_const(latest_))
        publish(topic, payload, true, nullptr);
}

void MqttPublisher::publishDiscovery()
{
    for (const auto &[topic, payload] : discovery_)
        publish(topic, payload, true, nullptr);
}

void MqttPublisher::onPublish(int mid)
{
    // The broker has the "offline", so the connection can be closed. afterIo() then finds the
    // socket gone, and teardown() reports done.
    if (mid == offlineMid_ && offlineSent_) {
        mosquitto_disconnect(client_);
        return;
    }
    // Acknowledgements of status, discovery and latest messages arrive here too; their ids are not
    // in inFlight_ and match nothing.
    for (qsizetype i = 0; i < inFlight_.size(); ++i) {
        if (inFlight_[i].second != mid)
            continue;
        QString error;
        if (!outbox_.acknowledge(inFlight_[i].first, error) && OnNote)
            OnNote(error);
        inFlight_.removeAt(i);
        break;
    }
    pump();
}

void MqttPublisher::onMessage(const mosquitto_message *message)
{
    if (!message || !message->topic)
        return;
    // The payload comes with a length and need not end in a zero byte.
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    if (std::strcmp(message->topic, HomeAssistantStatus) == 0) {
        if (payload == "online")
            publishDiscovery();
        return;
    }
    // A live interval on this station's topic from another installation: two
    // monitors share a station name. (A retained one may be an older
    // installation's and says nothing about now.)
    if (message->retain || settings_.intervalTopic.isEmpty() || settings_.intervalTopic.toUtf8() != message->topic)
        return;
    // A payload that is not a JSON object gives an empty instance and is ignored below.
    const QString instance = QJsonDocument::fromJson(payload).object().value(QLatin1String("instance")).toString();
    // The broker sends this installation's own intervals back as well, and a publisher already
    // noted is not noted again at each of its messages.
    if (instance.isEmpty() || instance == settings_.instance || instance == otherPublisher_)
        return;
    otherPublisher_ = instance;
    if (OnNote)
        OnNote(QStringLiteral("another publisher uses the topics of this station (%1): its messages carry the "
                              "instance %2, this one's %3; subscribers cannot tell the two apart. Give one of them "
                              "another --station")
                   .arg(settings_.intervalTopic, instance, settings_.instance));
    status(QStringLiteral("another publisher uses this station's topics"));
}

void MqttPublisher::pump()
{
    // With 50 messages waiting, 20 go out at once; each acknowledgement then frees a place, and
    // onPublish() calls this again to fill it.
    while (connected_ && !offlineSent_ && inFlight_.size() < InFlight) {
        const std::optional<Outbox::Message> message = outbox_.next();
        if (!message)
            break;
        int mid = 0;
        if (publish(message->topic, message->payload, message->retain, &mid) != MOSQ_ERR_SUCCESS) {
            // next() has already moved past the message that failed; without the rewind it would
            // not be handed out again on this connection.
            outbox_.rewind();
            break;
        }
        inFlight_.append({message->id, mid});
    }
    // The last acknowledgement comes through here, and with it a finish() under way can go on to
    // its goodbye.
    checkFinished(false);
}

// Without a connection both calls do nothing, and the message waits for onConnect(). afterIo()
// turns the write notifier on if bytes are left to send.
void MqttPublisher::kick()
{
    pump();
    afterIo();
}

void MqttPublisher::setLatest(const QString &topic, const QByteArray &payload, bool publishNow)
{
    // One entry a topic, so the list does not grow with the number of updates. It is kept while
    // offline too, for onConnect() to send.
    const auto kept = std::find_if(latest_.begin(), latest_.end(), [&](const auto &m) { return m.first == topic; });
    if (kept == latest_.end())
        latest_.append({topic, payload});
    else
        kept->second = payload;
    if (publishNow && connected_) {
        publish(topic, payload, true, nullptr);
        afterIo();
    }
}

void MqttPublisher::setDiscovery(QList<std::pair<QString, QByteArray>> configs)
{
    if (configs == discovery_)
        return;
    discovery_ = std::move(configs);
    if (connected_) {
        publishDiscovery();
        afterIo();
    }
}

void MqttPublisher::finish(int waitMs, std::function<void()> done)
{
    finishing_ = true;
    done_ = std::move(done);
    retry_.stop();
    if (lookup_ >= 0) {
        QHostInfo::abortHostLookup(lookup_);
        lookup_ = -1;
    }
    // Nothing can be sent now: what waits stays in the outbox file, and teardown() reports done.
    if (!connected_) {
        teardown(false);
        return;
    }
    // Must come before checkFinished(), which may send "offline" at once and start this timer anew
    // with 2000 ms; the other way round, waitMs would replace that.
    finishDeadline_.start(waitMs);
    checkFinished(false);
    afterIo();
}

// Sends the goodbye once, when nothing waits any more or the time is up. An orderly disconnection
// makes the broker drop the last will, so "offline" has to be published by hand.
void MqttPublisher::checkFinished(bool timeUp)
{
    if (!finishing_ || !connected_ || offlineSent_)
        return;
    if (!timeUp && (!inFlight_.isEmpty() || outbox_.waiting() > 0))
        return;
    // A goodbye: "offline" in place of the last will, then the disconnection.
    offlineSent_ = true;
    publish(settings_.statusTopic, QByteArrayLiteral("offline"), true, &offlineMid_);
    finishDeadline_.start(2000);
    afterIo();
}
