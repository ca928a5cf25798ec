#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>

class Outbox;
class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;

// Where and as whom to publish.
struct MqttSettings {
    QString host;
    int port = 1883;
    bool tls = false;
    QString caFile; // empty: the system's certificate authorities
    QString user;
    QString password;
    QString clientId;
    QString statusTopic; // "online" retained while connected, "offline" as the last will
    // The station's interval topic, watched for another publisher's messages:
    // each of this installation's carries "instance": instance.
    QString intervalTopic;
    QString instance;
    int keepaliveSeconds = 30;
};

// The station's connection to its MQTT broker, on libmosquitto, driven from
// Qt's event loop with no thread of its own: the socket under a notifier for
// reading, another for writing while libmosquitto has bytes to send, and
// its housekeeping (keep-alive, retries) on a timer. Each connection is a
// fresh libmosquitto client; the outbox is the only store of what is still to
// go, and its messages leave it when the broker has acknowledged them (QoS 1).
// A lost connection is tried again after 1, 2, 4 ... up to 16 s; so is a
// TLS set-up that fails (there is never a plain connection in its place) and,
// once the station has been connected, a refused login. The client id is the
// station's name and its installation's instance id, and the station's own
// interval topic is watched for another installation's messages.
class MqttPublisher : public QObject {
public:
    MqttPublisher(MqttSettings settings, Outbox &outbox);
    ~MqttPublisher() override;

    void start();
    // New messages wait in the outbox.
    void kick();
    // A retained message published on every connection and, when publishNow,
    // now; not kept in the outbox: the latest on each topic is all that
    // counts (the state, the alarm's state).
    void setLatest(const QString &topic, const QByteArray &payload, bool publishNow = true);
    // Retained messages sent on every connection and again when Home
    // Assistant announces itself ("online" on homeassistant/status).
    void setDiscovery(QList<std::pair<QString, QByteArray>> configs);
    // Sends what waits (for at most waitMs), then "offline" and disconnects;
    // done() follows once that is over.
    void finish(int waitMs, std::function<void()> done);

    bool connected() const { return connected_; }
    // Another installation's instance publishing on this station's topics; empty while none was seen.
    const QString &otherPublisher() const { return otherPublisher_; }

    // The broker refused the user or password (or the client) at the first
    // connection: no use trying again. Once a connection has been made, a
    // refusal is tried again like any outage, and said through OnNote.
    std::function<void(const QString &)> OnRefused;
    // The connection's state in a few words, for the service manager's status.
    std::function<void(const QString &)> OnStatus;
    // What the log should say: connection lost, back, a failure of the outbox.
    std::function<void(const QString &)> OnNote;

    static constexpr int InFlight = 20;
    static constexpr const char *HomeAssistantStatus = "homeassistant/status";

private:
    void connectNow();
    void connectClient();
    bool setUpTlsOrRetry();
    void setWillAndCallbacks();
    void watchSocket(int socket);
    void teardown(bool retry);
    void afterIo();
    void pump();
    void publishDiscovery();
    void onConnect(int rc);
    void onPublish(int mid);
    void onMessage(const mosquitto_message *message);
    void checkFinished(bool timeUp);
    void unreachable(const QString &why);
    void noteFailure(int rc);
    bool setUpTls(QString &why);
    void status(const QString &text);
    int publish(const QString &topic, const QByteArray &payload, bool retain, int *mid);

    MqttSettings settings_;
    Outbox &outbox_;
    mosquitto *client_ = nullptr;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QSocketNotifier> writable_;
    QTimer misc_;
    QTimer retry_;
    int backoffMs_ = 1000;
    bool connected_ = false;
    bool outageSaid_ = false;
    bool finishing_ = false;
    bool offlineSent_ = false;
    int offlineMid_ = -1;
    QTimer finishDeadline_;
    QElapsedTimer connectDeadline_;
    QString lostReason_; // why the connection failed, as first found
    int lookup_ = -1; // the name lookup under way
    int inNotifier_ = 0; // inside a notifier's signal
    QString refused_;
    bool everConnected_ = false;
    bool refusalSaid_ = false;
    QString tlsProblem_; // said once until it changes or a connection is made
    QString otherPublisher_;
    std::function<void()> done_;
    QList<std::pair<qint64, int>> inFlight_; // outbox id, mid
    QList<std::pair<QString, QByteArray>> latest_; // topic, payload
    QList<std::pair<QString, QByteArray>> discovery_;
};
