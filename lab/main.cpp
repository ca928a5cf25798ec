// geiger-lab's entry: the lab's window on the real clock, serial device and
// port list, in the system's language (German, else English), with the
// recorded runs to open given on the command line; or, with --report, the
// lab report of those runs written as a PDF without any window shown.
#include "base/Clock.h"
#include "experiment/ExperimentOptions.h"
#include "experiment/ExperimentTable.h"
#include "art/Art.h"
#include "cli/Stderr.h"
#include "lab/Language.h"
#include "lab/LabWindow.h"
#include "lab/SessionFile.h"
#include "lab/SessionReport.h"
#include "report/ReportPages.h"
#include "base/IniFile.h"
#include "serial/SerialDevice.h"
#include "serial/SystemPorts.h"
#include "errorbox/ErrorBox.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>

#include <cstdio>

namespace {

// The length of a minute, for the tests only: GEIGER_LAB_MINUTE_MS.
qint64 minuteMs()
{
    bool ok = false;
    const qint64 ms = qEnvironmentVariableIntValue("GEIGER_LAB_MINUTE_MS", &ok);
    return ok && ms > 0 ? ms : 60000;
}

struct Arguments {
    QString port;
    counter::CounterSetup counter;
    QString open;  // RECORD[:RUNS]
    QString model; // --fit
    QString session;
    QString report; // --report FILE.pdf: written, no window shown
};

Arguments readArguments(const QApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QApplication::translate(
        "main", "The lab's window for a Geiger counter: experiments growing live on a graph, and their fits."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QApplication::translate("main", "the counter's port"),
                                  QStringLiteral("PORT"));
    const QCommandLineOption open(QStringLiteral("open"),
                                  QApplication::translate("main", "recorded runs to open as a session"),
                                  QStringLiteral("RECORD[:RUNS]"));
    const QCommandLineOption fit(QStringLiteral("fit"), QApplication::translate("main", "the model to fit them with"),
                                 QStringLiteral("MODEL"));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QApplication::translate("main", "write the lab report of the runs opened as a PDF, "
                                                                    "showing no window"),
                                    QStringLiteral("FILE.pdf"));
    const QCommandLineOption protocol(
        QStringLiteral("counter"),
        QApplication::translate("main", "the counter's protocol: %1 (default native, the console's counter)")
            .arg(counter::protocolNames().join(QStringLiteral(", "))),
        QStringLiteral("PROTOCOL"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QApplication::translate("main", "the line's speed, where the protocol's own does not fit"),
                                  QStringLiteral("BAUD"));
    parser.addOptions({port, protocol, baud, open, fit, report});
    parser.addPositionalArgument(QStringLiteral("session"), QApplication::translate("main", "a session file to open"),
                                 QStringLiteral("[SESSION]"));
    // Qt's parser would print a word it does not know as it is.
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "geiger-lab: %s\n", cli::terminalText(parser.errorText()).toUtf8().constData());
        std::exit(1);
    }
    parser.process(app);
    if (parser.isSet(fit) && !experimentModel(parser.value(fit))) {
        std::fprintf(stderr, "geiger-lab: --fit: %s\n",
                     cli::terminalText(unknownModel(parser.value(fit))).toUtf8().constData());
        std::exit(2);
    }
    counter::CounterSetup setup;
    if (parser.isSet(protocol)) {
        const auto named = counter::protocolNamed(parser.value(protocol));
        if (!named) {
            std::fprintf(stderr, "geiger-lab: --counter: \"%s\" is no protocol; the protocols are %s\n",
                         cli::terminalText(parser.value(protocol)).toUtf8().constData(),
                         qPrintable(counter::protocolNames().join(QStringLiteral(", "))));
            std::exit(2);
        }
        setup.protocol = *named;
    }
    if (parser.isSet(baud)) {
        bool ok = false;
        const int speed = parser.value(baud).toInt(&ok);
        if (!ok || !baudRateSupported(speed)) {
            std::fprintf(stderr, "geiger-lab: --baud: \"%s\" is no speed of a serial line (1200 to 230400)\n",
                         cli::terminalText(parser.value(baud)).toUtf8().constData());
            std::exit(2);
        }
        setup.baud = speed;
    }
    return {parser.value(port), setup, parser.value(open), parser.value(fit), parser.positionalArguments().value(0),
            parser.value(report)};
}

// Why the report cannot go where --report names: not a PDF's name, the
// record's or the session's own file, or no regular file. Empty when it can.
QString reportProblem(const QString &path, const QStringList &inputs)
{
    if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return QStringLiteral("--report writes a PDF: give it a name ending in .pdf");
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return QStringLiteral("--report: %1 is no regular file").arg(path);
    for (const QString &input : inputs)
        if (info.exists() && QFileInfo(input).exists() && info.canonicalFilePath() == QFileInfo(input).canonicalFilePath())
            return QStringLiteral("--report: %1 is a file this command reads; the report would overwrite it").arg(path);
    return {};
}

// geiger-lab --report: the runs opened (a record's, or a session file's)
// fitted as the window would and written as the lab report. Exit codes as
// geiger-measure's: 0 written, 2 bad input, 1 not written.
int writeLabReport(const Arguments &arguments)
{
    const auto fail = [](int code, const QString &why) {
        std::fprintf(stderr, "geiger-lab: %s\n", why.toUtf8().constData());
        return code;
    };
    QString error;
    std::optional<LabSession> session;
    QStringList inputs;
    QList<qint64> runNumbers;
    QString record;
    if (!arguments.open.isEmpty()) {
        const auto parsed = parseRecordRuns(arguments.open, error);
        if (!parsed)
            return fail(2, QStringLiteral("--open: ") + error);
        record = parsed->first;
        runNumbers = parsed->second;
        inputs << record << pollsPathFor(record);
    } else if (!arguments.session.isEmpty()) {
        inputs << arguments.session;
    } else {
        return fail(2, QStringLiteral("--report needs the runs to report: --open RECORD[:RUNS] or a session file"));
    }
    if (const QString problem = reportProblem(arguments.report, inputs); !problem.isEmpty())
        return fail(2, problem);
    session = record.isEmpty() ? openSession(arguments.session, error)
                               : sessionFromRecord(record, runNumbers, arguments.model, error);
    if (!session)
        return fail(2, error);
    if (!arguments.model.isEmpty()) {
        // The model asked for, on the experiment the session was counted for.
        LabExperiment e = session->experiment();
        if (const auto kind = experimentKindFitting(arguments.model); kind && *kind == e.kind)
            e.doubleDecay = choosingBox(arguments.model) == DoubleDecayField;
        session->setFitChoices(e);
    }
    // The fits as the window makes them, here at once.
    if (!session->experiment().model().isEmpty() && session->fits().isEmpty())
        return fail(2, session->fitError());
    const LabReport report = sessionReport(
        *session, record.isEmpty() ? QFileInfo(arguments.session).fileName() : QFileInfo(record).fileName());
    if (!writeReport(arguments.report, report, error))
        return fail(1, QStringLiteral("cannot write the report ") + error);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_XCB_NO_MITSHM", "1");
    cli::escapeQtMessages();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("geiger-lab"));
    QApplication::setWindowIcon(labIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("geiger-lab"));
    installTranslations(); // German labels under a German system, Qt's own dialogs too
    const Arguments arguments = readArguments(app);
    if (!arguments.report.isEmpty())
        return writeLabReport(arguments);

    QtClock clock;
    MessageBoxSink errors(applicationTitle());
    const LabPlatform platform{clock, &makeSerialDevice, errors, &systemSerialPortNames, minuteMs(), QDir::currentPath()};
    LabWindow window(platform);
    window.show();
    QTimer::singleShot(0, &window, [&] {
        if (!arguments.open.isEmpty()) {
            window.openRecordRuns(arguments.open, arguments.model);
        } else if (!arguments.session.isEmpty()) {
            window.openSessionFile(arguments.session);
        }
        // The console's port unless another is given: brenk.ini beside the record.
        QString port = arguments.port;
        if (port.isEmpty())
            port = TIniFile(QDir::current().filePath(QStringLiteral("brenk.ini"))).ReadString(
                QStringLiteral("COM"), QStringLiteral("Port"), QString());
        window.setCounter(arguments.counter);
        if (!port.isEmpty())
            window.connectTo(port);
    });
    return app.exec();
}
