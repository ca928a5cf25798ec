// geiger-lab's entry: the lab's window on the real clock, serial device and
// port list, in the system's language (German, else English), with the
// recorded runs to open given on the command line.
#include "base/Clock.h"
#include "experiment/ExperimentOptions.h"
#include "experiment/ExperimentTable.h"
#include "art/Art.h"
#include "lab/Language.h"
#include "lab/LabWindow.h"
#include "base/IniFile.h"
#include "serial/SerialDevice.h"
#include "serial/SystemPorts.h"
#include "errorbox/ErrorBox.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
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
    QString open;  // RECORD[:RUNS]
    QString model; // --fit
    QString session;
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
    parser.addOptions({port, open, fit});
    parser.addPositionalArgument(QStringLiteral("session"), QApplication::translate("main", "a session file to open"),
                                 QStringLiteral("[SESSION]"));
    parser.process(app);
    if (parser.isSet(fit) && !experimentModel(parser.value(fit))) {
        std::fprintf(stderr, "geiger-lab: --fit: %s\n", qPrintable(unknownModel(parser.value(fit))));
        std::exit(2);
    }
    return {parser.value(port), parser.value(open), parser.value(fit), parser.positionalArguments().value(0)};
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("geiger-lab"));
    QApplication::setWindowIcon(labIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("geiger-lab"));
    installTranslations(); // German labels under a German system, Qt's own dialogs too
    const Arguments arguments = readArguments(app);

    QtClock clock;
    MessageBoxSink errors(applicationTitle());
    const LabPlatform platform{clock, &makeSerialDevice, errors, &systemSerialPortNames, minuteMs(), QDir::currentPath()};
    LabWindow window(platform);
    window.show();
    QTimer::singleShot(0, &window, [&] {
        if (!arguments.open.isEmpty()) {
            QString error;
            const auto record = parseRecordRuns(arguments.open, error);
            if (record)
                window.openRecord(record->first, record->second, arguments.model);
            else
                errors.report(QStringLiteral("--open: ") + error);
        } else if (!arguments.session.isEmpty()) {
            window.openSessionFile(arguments.session);
        }
        // The console's port unless another is given: brenk.ini beside the record.
        QString port = arguments.port;
        if (port.isEmpty())
            port = TIniFile(QDir::current().filePath(QStringLiteral("brenk.ini"))).ReadString(
                QStringLiteral("COM"), QStringLiteral("Port"), QString());
        if (!port.isEmpty())
            window.connectTo(port);
    });
    return app.exec();
}
