/*
 * Checks the values given to the monitor's options and puts the parsed ones into MonitorOptions.
 * The checks return nothing when all is well and otherwise a message for the user, so a returned
 * value means failure. The files named by options go through openGivenFile(), whose stat result
 * also lets the two credential readers warn about a file open to all. Broker addresses quoted in
 * messages first pass through addressShown(), which hides their passwords.
 */
#include "monitor/MonitorOptions.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a file the command line names for reading, only if it is a regular
// file, without ever blocking on the open (a FIFO would hold the command
// until a writer came). The reason, after the option's name, otherwise.
std::optional<QString> openGivenFile(QFile &file, const char *option, struct stat &st)
{
    const QString name = file.fileName(); // a QFile opened on a descriptor forgets it
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("--%1: cannot read %2: %3")
            .arg(QLatin1String(option), name, QString::fromLocal8Bit(std::strerror(errno)));
    // Asked of the open descriptor and not of the path, so the file checked is the very file that
    // is read, even if the name is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return QStringLiteral("--%1: %2 is no regular file (a FIFO, a device or a directory)")
            .arg(QLatin1String(option), name);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Non-blocking mode was only for the open and is off again here. Once this succeeds the QFile
    // owns the descriptor and closes it; until then each way out has to close it by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QStringLiteral("--%1: cannot read %2: %3")
            .arg(QLatin1String(option), name, file.errorString());
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> stationNameProblem(const QString &station)
{
    // \A and \z: "$" would also match before a final line feed.
    static const QRegularExpression good(QStringLiteral("\\A[A-Za-z0-9_-][A-Za-z0-9_.-]{0,63}\\z"));
    // The pattern below would refuse an empty name and the MQTT characters too; they are tested
    // first to give a more exact reason.
    if (station.isEmpty())
        return QStringLiteral("the station's name is empty");
    for (const QChar c : {u'/', u'+', u'#'})
        if (station.contains(c))
            return QStringLiteral("\"%1\" holds \"%2\", which MQTT reserves in topic names").arg(station, c);
    // "a.b" passes and ".a" does not; 64 characters pass and 65 do not.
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
            .arg(addressShown(text));
    // Refused before anything is stored, and the message does not repeat the address.
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return QStringLiteral("--mqtt: no user or password in the address; they go into the file "
                              "--mqtt-credentials names");
    o.mqttTls = scheme == QLatin1String("mqtts");
    o.mqttHost = url.host();
    o.mqttPort = url.port(o.mqttTls ? 8883 : 1883);
    // Port 0 gets through the URL parser and is caught here. The options already hold the host and
    // port by then, so they count only when no problem is returned.
    if (o.mqttPort < 1)
        return QStringLiteral("--mqtt: \"%1\" has no port from 1 to 65535").arg(addressShown(text));
    return std::nullopt;
}

// The first line is the user and the second the password; further lines are ignored. With
// fromService a blank file is accepted and means no login.
std::optional<QString> readCredentials(const QString &path, bool fromService, MonitorOptions &o)
{
    QFile file(path);
    struct stat st {};
    if (const auto problem = openGivenFile(file, "mqtt-credentials", st))
        return problem;
    // As ssh says of a key that anyone may read: the password is no secret
    // then. Said, not refused: the station keeps running. (A group may be
    // given the file on purpose.)
    if (st.st_mode & S_IROTH)
        o.warnings << QStringLiteral("--mqtt-credentials: anyone on this machine can read %1 (mode %2): the "
                                     "broker's password in it is no secret; chmod o-r %1")
                          .arg(path, QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'));
    const QByteArray text = file.read(64 * 1024);
    const QList<QByteArray> lines = text.split('\n');
    const auto line = [&](int i) {
        // value() gives an empty field for a line that is not there, so a file with only a user
        // name means an empty password. One carriage return is cut for files with CRLF ends;
        // spaces are kept as part of the field.
        QByteArray field = lines.value(i);
        if (field.endsWith('\r'))
            field.chop(1);
        return QString::fromUtf8(field);
    };
    o.mqttUser = line(0);
    o.mqttPassword = line(1);
    // A service's file holding just a line feed passes, but one with an empty first line and a
    // password on the second is refused even then.
    if (o.mqttUser.isEmpty() && !(fromService && text.trimmed().isEmpty()))
        return QStringLiteral("--mqtt-credentials: %1 holds no user name on its first line").arg(path);
    return std::nullopt;
}

std::optional<QString> readInfluxCredentials(const QString &path, bool fromService, MonitorOptions &o)
{
    QFile file(path);
    struct stat st {};
    if (const auto problem = openGivenFile(file, "influx-credentials", st))
        return problem;
    if (st.st_mode & S_IROTH)
        o.warnings << QStringLiteral("--influx-credentials: anyone on this machine can read %1 (mode %2): the "
                                     "store's login in it is no secret; chmod o-r %1")
                          .arg(path, QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0'));
    const QByteArray text = file.read(64 * 1024);
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    // The line feed at the end of "user:password" makes split() give a second, empty line; without
    // this the file would be refused as having more than one.
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    if (lines.isEmpty()) {
        if (fromService)
            return std::nullopt; // the service's empty credential: no login
        return QStringLiteral("--influx-credentials: %1 is empty: it holds \"user:password\" or \"token TOKEN\"")
            .arg(path);
    }
    if (lines.size() > 1)
        return QStringLiteral("--influx-credentials: %1 holds more than one line: one, \"user:password\" or "
                              "\"token TOKEN\"")
            .arg(path);
    const QByteArray &line = lines.first();
    // The header must stay one header line.
    for (const char c : line)
        if (uchar(c) < 0x20 || c == 0x7f)
            return QStringLiteral("--influx-credentials: %1 holds a control character").arg(path);
    // "token abc" and "token   abc" both become "Token abc". "token a b" does not match and is
    // refused further down, not taken for a user and password.
    static const QRegularExpression token(QStringLiteral("\\Atoken[ \t]+(\\S+)[ \t]*\\z"));
    if (const QRegularExpressionMatch m = token.match(QString::fromUtf8(line)); m.hasMatch()) {
        o.influxAuthorization = "Token " + m.captured(1).toUtf8();
        return std::nullopt;
    }
    const qsizetype colon = line.indexOf(':');
    // A colon in first place would mean an empty user name. "user:" passes, with an empty
    // password.
    if (colon <= 0 || line == "token" || line.startsWith("token ") || line.startsWith("token\t"))
        return QStringLiteral("--influx-credentials: %1 holds neither \"user:password\" nor \"token TOKEN\"")
            .arg(path);
    // HTTP Basic login encodes the user, the colon and the password as one piece, so the line goes
    // in whole: "u:p" becomes "Basic dTpw".
    o.influxAuthorization = "Basic " + line.toBase64();
    return std::nullopt;
}

// Works on the text and not on a parsed URL, so an address that was refused as malformed can be
// shown as well.
QString addressShown(const QString &address)
{
    static const QRegularExpression password(QStringLiteral("(://[^/?#@:]*):[^/?#]*@"));
    // Covers logins given as query parameters: "?db=x&p=abc" becomes "?db=x&p=***". The name must
    // follow "?" or "&" directly, so "&step=5" is left alone.
    static const QRegularExpression secret(
        QStringLiteral("([?&](?:p|password|token)=)[^&#]*"), QRegularExpression::CaseInsensitiveOption);
    return QString(address)
        .replace(password, QStringLiteral("\\1:***@"))
        .replace(secret, QStringLiteral("\\1***"));
}

std::optional<QString> checkCaFile(const QString &path)
{
    QFile file(path);
    struct stat st {};
    // Only tells whether the file can be opened and is a regular one; its content is not read, and
    // the QFile closes it on return.
    return openGivenFile(file, "mqtt-ca", st);
}
