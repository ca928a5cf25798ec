#include "monitor/MonitorOptions.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

std::optional<QString> stationNameProblem(const QString &station)
{
    static const QRegularExpression good(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,63}$"));
    if (station.isEmpty())
        return QStringLiteral("the station's name is empty");
    for (const QChar c : {u'/', u'+', u'#'})
        if (station.contains(c))
            return QStringLiteral("\"%1\" holds \"%2\", which MQTT reserves in topic names").arg(station, c);
    if (!good.match(station).hasMatch())
        return QStringLiteral("\"%1\" is not a station name: 1 to 64 letters A-Z and a-z, digits, \"-\", \"_\" and "
                              "\".\", not beginning with \".\"")
            .arg(station);
    return std::nullopt;
}

std::optional<QString> readBrokerAddress(const QString &text, MonitorOptions &o)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")) || url.host().isEmpty()
        || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() || url.hasFragment())
        return QStringLiteral("--mqtt: \"%1\" is not a broker's address such as mqtt://host:1883 or "
                              "mqtts://host:8883")
            .arg(text);
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return QStringLiteral("--mqtt: no user or password in the address; they go into the file "
                              "--mqtt-credentials names");
    o.mqttTls = scheme == QLatin1String("mqtts");
    o.mqttHost = url.host();
    o.mqttPort = url.port(o.mqttTls ? 8883 : 1883);
    if (o.mqttPort < 1)
        return QStringLiteral("--mqtt: \"%1\" has no port from 1 to 65535").arg(text);
    return std::nullopt;
}

std::optional<QString> readCredentials(const QString &path, bool fromService, MonitorOptions &o)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("--mqtt-credentials: cannot read %1: %2").arg(file.fileName(), file.errorString());
    const QByteArray text = file.read(64 * 1024);
    const QList<QByteArray> lines = text.split('\n');
    const auto line = [&](int i) {
        QByteArray field = lines.value(i);
        if (field.endsWith('\r'))
            field.chop(1);
        return QString::fromUtf8(field);
    };
    o.mqttUser = line(0);
    o.mqttPassword = line(1);
    if (o.mqttUser.isEmpty() && !(fromService && text.trimmed().isEmpty()))
        return QStringLiteral("--mqtt-credentials: %1 holds no user name on its first line").arg(file.fileName());
    return std::nullopt;
}
