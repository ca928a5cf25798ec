// The monitoring service's unit, checked with systemd's own analyser: "verify"
// loads it as the service manager would, "security --offline" rates its
// sandbox, and what the program needs (the serial port, the broker over TCP,
// the notification socket) stays open. verify insists that the program
// ExecStart names exists, so the unit is checked in a copy that names this
// test's own executable in place of /usr/bin/geiger-measure; nothing else
// changes.
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

const QString installedProgram = QStringLiteral("/usr/bin/geiger-measure");

// The highest overall exposure let through, in tenths of systemd-analyze's
// scale from 0.0 (locked down) to 10.0 (no sandbox).
constexpr int exposureLimit = 20;

// --offline came with systemd 250.
constexpr int oldestAnalyzer = 250;

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
    QString text() const { return out + err; }
};

} // namespace

class TestService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void verifies();
    void exposureAtMostTwo();
    void keepsWhatItNeeds_data();
    void keepsWhatItNeeds();

private:
    Run analyze(const QStringList &arguments) const;

    QString analyzer_;
    QTemporaryDir dir_;
    QString unit_;
};

Run TestService::analyze(const QStringList &arguments) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SYSTEMD_COLORS"), QStringLiteral("0"));
    env.insert(QStringLiteral("SYSTEMD_PAGER"), QString());
    process.setProcessEnvironment(env);
    process.start(analyzer_, arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void TestService::initTestCase()
{
    analyzer_ = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyzer_.isEmpty())
        QSKIP("systemd-analyze is not installed (Debian's package systemd)");
    const Run version = analyze({QStringLiteral("--version")});
    const QRegularExpressionMatch number = QRegularExpression(QStringLiteral("^systemd (\\d+)")).match(version.out);
    QVERIFY2(number.hasMatch(), qPrintable(version.text()));
    if (number.captured(1).toInt() < oldestAnalyzer)
        QSKIP(qPrintable(QStringLiteral("systemd-analyze %1 is older than %2, which brought security --offline")
                             .arg(number.captured(1)).arg(oldestAnalyzer)));

    QFile source(QStringLiteral(GEIGER_SERVICE_UNIT));
    QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(source.fileName()));
    QString text = QString::fromUtf8(source.readAll());
    const QString start = QStringLiteral("\nExecStart=") + installedProgram + QLatin1Char(' ');
    QVERIFY2(text.contains(start), "the unit no longer starts /usr/bin/geiger-measure");
    text.replace(start, QStringLiteral("\nExecStart=") + QCoreApplication::applicationFilePath() + QLatin1Char(' '));

    QVERIFY(dir_.isValid());
    unit_ = dir_.filePath(QFileInfo(source.fileName()).fileName());
    QFile copy(unit_);
    QVERIFY(copy.open(QIODevice::WriteOnly));
    QVERIFY(copy.write(text.toUtf8()) == text.toUtf8().size());
}

// verify ends with 0 even for unknown or misspelt settings (it only warns, and
// the setting is then silently missing from the sandbox): any word about the
// unit is a failure.
void TestService::verifies()
{
    const Run run = analyze({QStringLiteral("verify"), QStringLiteral("--man=no"), unit_});
    QStringList aboutUnit;
    for (const QString &line : run.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.contains(QLatin1String("geiger-monitor@")))
            aboutUnit << line;
    QVERIFY2(run.exitCode == 0 && aboutUnit.isEmpty(), qPrintable(run.text()));
}

void TestService::exposureAtMostTwo()
{
    const Run run = analyze({QStringLiteral("security"), QStringLiteral("--offline=true"), QStringLiteral("--no-pager"), unit_});
    const QRegularExpressionMatch level =
        QRegularExpression(QStringLiteral("Overall exposure level for \\S+: (\\d+)\\.(\\d)\\b")).match(run.out);
    QVERIFY2(level.hasMatch(), qPrintable(run.text()));
    const int tenths = level.captured(1).toInt() * 10 + level.captured(2).toInt();
    qInfo("overall exposure %d.%d", tenths / 10, tenths % 10);
    if (tenths > exposureLimit) {
        // The settings that count against it: the rows that end in a figure.
        static const QRegularExpression counted(QStringLiteral("\\d\\.\\d\\s*$"));
        for (const QString &line : run.out.split(QLatin1Char('\n')))
            if (counted.match(line).hasMatch())
                qInfo("%s", qPrintable(line.simplified()));
    }
    QVERIFY2(tenths <= exposureLimit, qPrintable(QStringLiteral("exposure %1.%2 is above %3.%4")
                                                     .arg(tenths / 10).arg(tenths % 10)
                                                     .arg(exposureLimit / 10).arg(exposureLimit % 10)));
}

// The program needs its serial port (a hardware device in the group dialout),
// the broker and later a time-series store over TCP, and systemd's
// notification socket: those restrictions must stay off whatever else is
// tightened, and the list of devices it may open names the serial drivers. A
// row names the analyser's field and a word its description must hold.
void TestService::keepsWhatItNeeds_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("holds");

    QTest::newRow("host network for the broker") << "PrivateNetwork" << "";
    QTest::newRow("TCP over IPv4 and IPv6") << "RestrictAddressFamilies_AF_INET_INET6" << "";
    QTest::newRow("local sockets for sd_notify") << "RestrictAddressFamilies_AF_UNIX" << "";
    QTest::newRow("hardware devices") << "PrivateDevices" << "";
    QTest::newRow("USB serial adapters") << "DeviceAllow" << "char-ttyUSB:rw";
    QTest::newRow("USB modems (CDC ACM)") << "DeviceAllow" << "char-ttyACM:rw";
    QTest::newRow("built-in serial ports") << "DeviceAllow" << "char-ttyS:rw";
    QTest::newRow("group dialout") << "SupplementaryGroups" << "";
}

void TestService::keepsWhatItNeeds()
{
    QFETCH(QString, field);
    QFETCH(QString, holds);
    const Run run = analyze({QStringLiteral("security"), QStringLiteral("--offline=true"), QStringLiteral("--no-pager"),
                             QStringLiteral("--json=short"), unit_});
    QJsonParseError error{};
    const QJsonDocument report = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    QVERIFY2(report.isArray(), qPrintable(error.errorString() + QLatin1Char('\n') + run.text()));

    const QJsonArray rows = report.array();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const QJsonValue &value) {
        return value.toObject().value(QStringLiteral("json_field")).toString() == field;
    });
    QVERIFY2(row != rows.end(), qPrintable(QStringLiteral("no row %1 in:\n%2").arg(field, run.out)));
    const QJsonObject entry = row->toObject();
    const QString description = entry.value(QStringLiteral("description")).toString();
    QVERIFY2(!entry.value(QStringLiteral("set")).toBool(), qPrintable(field + QStringLiteral(": ") + description));
    QVERIFY2(description.contains(holds), qPrintable(field + QStringLiteral(": ") + description));
}

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
