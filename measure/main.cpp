// geiger-measure: the counter's measurements from the command line, with no
// window and no X server. Reads the one command line, then runs the mode it
// asks for: a session on the real clock, the real serial device and the
// terminal; the export; the fits of recorded runs; or the monitor.
#include "base/Clock.h"
#include "base/Failure.h"
#include "cli/Stderr.h"
#include "cli/StopSignals.h"
#include "experiment/Experiment.h"
#include "graph/SessionPlot.h"
#include "measure/Fitting.h"
#include "measure/Options.h"
#include "measure/ProgressLine.h"
#include "measure/Report.h"
#include "experiment/Session.h"
#include "monitor/MonitorMain.h"
#include "record/RecordedRuns.h"
#include "serial/SerialDevice.h"
#include "workbook/Workbook.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char Program[] = "geiger-measure";

// Qt's remark that XDG_RUNTIME_DIR is not set (cron, a service, root) says
// nothing about the measurement: it is not shown. Everything else is.
QtMessageHandler qtMessages = nullptr;

void filterMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    qtMessages(type, context, message);
}

// Where a write to a path lands: symbolic links followed to their end (a
// dangling one to the file it would create), the folder's own links resolved.
QString landingPath(const QString &path)
{
    QFileInfo info(QFileInfo(path).absoluteFilePath());
    for (int hops = 0; hops < 40 && info.isSymLink(); ++hops)
        info = QFileInfo(info.symLinkTarget());
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? info.absolutePath() : folder) + u'/' + info.fileName();
}

// A folder as the system sees it, links resolved.
QString landingFolder(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QFileInfo(folder).absoluteFilePath() : canonical;
}

// Whether two paths land on one file: the same place, or one file under two
// names (a hard link).
bool sameFile(const QString &a, const QString &b)
{
    const QString x = landingPath(a), y = landingPath(b);
    if (x == y)
        return true;
    struct stat sx {}, sy {};
    return ::stat(QFile::encodeName(x).constData(), &sx) == 0 && ::stat(QFile::encodeName(y).constData(), &sy) == 0
           && sx.st_dev == sy.st_dev && sx.st_ino == sy.st_ino;
}

// What a name means among the files kept beside brenk.ini: the record's runs
// and polls (numbered ones too), the settings file, the monitoring file, its
// outbox and the files beside them. Empty for any other name.
QString keptFileKind(const QString &name)
{
    static const QRegularExpression record(QStringLiteral("\\Amessungen(-[0-9]+)?(-polls)?\\.csv\\z"));
    static const QRegularExpression monitor(QStringLiteral("\\Amonitor-.+\\.(csv|outbox|id)(\\.damaged)?\\z"));
    if (record.match(name).hasMatch())
        return QStringLiteral("a file of the measurement record");
    if (name == QLatin1String("brenk.ini"))
        return QStringLiteral("the settings file");
    if (monitor.match(name).hasMatch())
        return QStringLiteral("a file of the monitor");
    return {};
}

// The folders where the kept files may be: the working folder, the record's,
// and those of the records read (--from, --background-from, the export's).
QStringList keptFolders(const MeasureOptions &options)
{
    QStringList folders{QDir::currentPath()};
    if (!options.recordDirectory.isEmpty())
        folders << options.recordDirectory;
    for (const QString &file : {options.backgroundFrom, options.experiment.fromRecord})
        if (!file.isEmpty())
            folders << QFileInfo(landingPath(file)).absolutePath();
    if (!options.exportPath.isEmpty()) {
        const QString from = options.exportFrom.isEmpty() ? QStringLiteral(".") : options.exportFrom;
        folders << (QFileInfo(from).isDir() ? from : QFileInfo(landingPath(from)).absolutePath());
    }
    for (QString &folder : folders)
        folder = landingFolder(folder);
    folders.removeDuplicates();
    return folders;
}

// The files the command reads.
QStringList inputFiles(const MeasureOptions &options)
{
    QStringList files;
    if (!options.backgroundFrom.isEmpty())
        files << options.backgroundFrom;
    if (!options.experiment.fromRecord.isEmpty())
        files << options.experiment.fromRecord << pollsPathFor(options.experiment.fromRecord);
    if (!options.exportPath.isEmpty()) {
        const ExportSource source =
            exportSource(options.exportFrom.isEmpty() ? QStringLiteral(".") : options.exportFrom);
        files << source.runs << source.polls;
    }
    return files;
}

// Why a file the command writes (the picture, the workbook) cannot be
// written where the option names: it would overwrite a file kept beside
// brenk.ini or a file the command reads, or it is no regular file (a FIFO
// would hold the command for ever). Empty when it can.
QString outputProblem(const QString &option, const QString &path, const QString &what, const MeasureOptions &options)
{
    if (path.isEmpty())
        return {};
    const QString landing = landingPath(path);
    const QString kind = keptFileKind(QFileInfo(landing).fileName());
    if (!kind.isEmpty() && keptFolders(options).contains(QFileInfo(landing).absolutePath()))
        return QStringLiteral("--%1: %2 is %3; the %4 would overwrite it").arg(option, path, kind, what);
    for (const QString &input : inputFiles(options))
        if (sameFile(path, input))
            return QStringLiteral("--%1: %2 is %3a file of the measurement record this command reads; the %4 would "
                                  "overwrite it")
                .arg(option, path,
                     landingPath(input) == landing ? QString() : QStringLiteral("%1, ").arg(input), what);
    struct stat st {};
    if (::stat(QFile::encodeName(landing).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return QStringLiteral("--%1: %2 is no regular file (a FIFO, a device or a directory); the %3 goes into a file")
            .arg(option, path, what);
    return {};
}

// "2026-12-16 11:30 CET (UTC+01:00)": the zone, for a picture read elsewhere.
QString localTimeWithZone(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("%1 %2 (UTC%3%4:%5)")
        .arg(time.toString(QStringLiteral("yyyy-MM-dd HH:mm")), time.timeZoneAbbreviation(),
             offset < 0 ? QStringLiteral("−") : QStringLiteral("+"))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The length of a minute, for the tests only: GEIGER_MEASURE_MINUTE_MS.
qint64 minuteMs()
{
    bool ok = false;
    const qint64 ms = qEnvironmentVariableIntValue("GEIGER_MEASURE_MINUTE_MS", &ok);
    return ok && ms > 0 ? ms : 60000;
}

// What the command line asks that the session cannot give; empty when it can.
QString planProblem(const MeasureOptions &options)
{
    if (const QString problem = outputProblem(QStringLiteral("plot"), options.plotPath, QStringLiteral("picture"), options);
        !problem.isEmpty())
        return problem;
    if (const QString problem =
            outputProblem(QStringLiteral("export"), options.exportPath, QStringLiteral("workbook"), options);
        !problem.isEmpty())
        return problem;
    if (options.experiment.live() && !options.experiment.fitModel.isEmpty())
        return livePlanProblem(options);
    return {};
}

// Results on standard output. No control character reaches the terminal:
// the table's lines escape theirs as \xNN where they are made (a line feed
// in a label among them), and whatever else is written goes through the same
// escaping here, JSON as JSON's own \u00NN. Results that cannot be written
// (a full disk, a closed pipe) are said once; the session goes on into the
// record, and ends with exit code 1.
class StandardOutput {
public:
    StandardOutput(ProgressLine &progress, bool json) : progress_(progress), json_(json) {}

    void operator()(const QByteArray &results)
    {
        const QByteArray text =
            json_ ? cli::terminalJson(results) : cli::terminalLines(QString::fromUtf8(results)).toUtf8();
        progress_.around([&] {
            errno = 0;
            bool written = std::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size());
            written = std::fflush(stdout) == 0 && written;
            if (!written && !failed_) {
                failed_ = true;
                const int cause = errno;
                std::fprintf(stderr, "%s: cannot write the results to standard output: %s\n", Program,
                             cause ? std::strerror(cause) : "write error");
                std::fflush(stderr);
            }
        });
    }
    // The exit code, made a failure when the results were not all written.
    int code(int code) const
    {
        return failed_ && (code == exitcode::Ok || code == exitcode::PoissonFailed) ? exitcode::Failure : code;
    }
    OutputWriter writer() { return [this](const QByteArray &text) { (*this)(text); }; }

private:
    ProgressLine &progress_;
    const bool json_;
    bool failed_ = false;
};

// Questions to the operator at the terminal: the question stays on the line,
// the answer is the next line of standard input. The end of the input means
// nobody is there to answer: the session is interrupted.
class Questions {
public:
    Questions(ProgressLine &progress, std::function<void()> nobody)
        : progress_(progress), nobody_(std::move(nobody))
    {
    }

    void ask(const QString &question, std::function<void()> then)
    {
        progress_.show(QString());
        std::fprintf(stderr, "%s ", cli::terminalText(question).toUtf8().constData());
        std::fflush(stderr);
        answered_ = std::move(then);
        answer_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(answer_.get(), &QSocketNotifier::activated, [this] { read(); });
    }

private:
    void read()
    {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0)
            return;
        answer_->setEnabled(false);
        answer_.release()->deleteLater();
        if (n == 0) {
            nobody_();
            return;
        }
        std::exchange(answered_, {})();
    }

    ProgressLine &progress_;
    std::function<void()> nobody_;
    std::unique_ptr<QSocketNotifier> answer_;
    std::function<void()> answered_;
};

int runExport(const MeasureOptions &options)
{
    QString error;
    QStringList warnings;
    const int code =
        exportWorkbook(exportSource(options.exportFrom.isEmpty() ? QStringLiteral(".") : options.exportFrom),
                       options.exportPath, error, warnings);
    for (const QString &warning : warnings)
        std::fprintf(stderr, "%s: %s\n", Program, cli::terminalText(warning).toUtf8().constData());
    if (!error.isEmpty())
        std::fprintf(stderr, "%s: %s\n", Program, cli::terminalText(error).toUtf8().constData());
    return code;
}

// The picture is drawn by QCustomPlot, a widget, which needs a QApplication;
// it shows no window, so the offscreen platform serves without any display.
std::unique_ptr<QCoreApplication> makeApplication(const MeasureOptions &options, int &argc, char *argv[])
{
    if (options.plotPath.isEmpty())
        return std::make_unique<QCoreApplication>(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
}

// The end of a session: the fit of its runs when --fit asks for one (its
// picture takes the place of the session's), else the dead-time corrections
// and the session's picture. The exit code.
int afterSession(const MeasureOptions &options, const MeasuringSession &session, int code, StandardOutput &out,
                 ErrorSink &errors)
{
    if (!options.experiment.fitModel.isEmpty() && (code == exitcode::Ok || code == exitcode::PoissonFailed)) {
        std::optional<ExperimentBackground> background;
        if (const auto &b = session.backgroundReference())
            background = ExperimentBackground{b->count, b->minutes, b->source};
        const int fitted =
            writeExperiment(options, experimentRuns(session.runs()), background, out.writer(), errors);
        return out.code(fitted == exitcode::Ok ? code : fitted);
    }
    if (options.experiment.deadTimeSeconds && !session.runs().isEmpty())
        out(deadTimeCorrections(experimentRuns(session.runs()), *options.experiment.deadTimeSeconds, options.json));
    code = out.code(code);
    if (!options.plotPath.isEmpty() && !session.runs().isEmpty()) {
        QString error;
        const QString title = QStringLiteral("%1 on %2, %3")
                                  .arg(QString::fromLatin1(session.identification()), options.port,
                                       localTimeWithZone(QDateTime::currentDateTime()));
        if (!writeSessionPlot(options.plotPath, title, session.runs(), session.series(),
                              session.backgroundReference(), error)) {
            errors.report(QStringLiteral("cannot write the plot %1").arg(error));
            if (code == exitcode::Ok || code == exitcode::PoissonFailed)
                code = exitcode::Failure;
        }
    }
    return code;
}

// A session with the counter, on the real clock and device, until it ends.
int runSession(const MeasureOptions &options, QCoreApplication &app, ProgressLine &progress, ErrorSink &errors,
               StandardOutput &out)
{
    qsizetype labelWidth = QStringLiteral("background").size();
    for (const QString &label : options.labels)
        labelWidth = std::max(labelWidth, label.size());
    const std::unique_ptr<SessionOutput> output =
        options.json ? makeJsonOutput(out.writer()) : makeTableOutput(out.writer(), labelWidth);

    std::unique_ptr<MeasuringSession> session;
    Questions questions(progress, [&] { session->interrupt(); });
    QtClock clock;
    SessionPlatform platform{clock, &makeSerialDevice, errors, *output, nullptr, minuteMs()};
    if (::isatty(STDIN_FILENO) == 1 && !options.yes)
        platform.ask = [&](const SessionQuestion &question, std::function<void()> then) {
            questions.ask(question.text(), std::move(then));
        };
    session = std::make_unique<MeasuringSession>(options, platform);
    if (progress.enabled())
        session->OnProgress = [&progress](const QString &text) { progress.show(text); };
    session->OnFinished = [&](int code) {
        QCoreApplication::exit(afterSession(options, *session, code, out, errors));
    };

    QObject stopContext;
    cli::onStopSignal(&stopContext, [&] { session->interrupt(); });

    QTimer::singleShot(0, [&] { session->begin(); });
    const int code = app.exec();
    session.reset();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    cli::setProgramName(Program);
    cli::escapeQtMessages();
    qtMessages = qInstallMessageHandler(filterMessages);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLatin1(argv[i]));
    ParsedArguments parsed = parseArguments(arguments);
    if (parsed.error.isEmpty() && !parsed.help && !parsed.version && !parsed.monitor)
        parsed.error = planProblem(parsed.options);
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", Program,
                     cli::terminalText(parsed.error).toUtf8().constData(), Program);
        return exitcode::Usage;
    }
    if (parsed.help) {
        std::fputs(helpText().toUtf8().constData(), stdout);
        return exitcode::Ok;
    }
    if (parsed.version) {
        std::printf("%s %s\n", Program, GEIGER_VERSION);
        return exitcode::Ok;
    }
    if (parsed.monitor) {
        for (const QString &warning : parsed.monitor->warnings)
            std::fprintf(stderr, "%s: %s\n", Program, cli::terminalText(warning).toUtf8().constData());
        return runMonitor(*parsed.monitor, argc, argv);
    }
    const MeasureOptions &options = parsed.options;
    if (!options.exportPath.isEmpty())
        return runExport(options);

    const std::unique_ptr<QCoreApplication> app = makeApplication(options, argc, argv);
    // A closed standard output (a pipe whose reader went away) must not end a
    // run in the middle with the counter still counting: the run goes on
    // into the record.
    std::signal(SIGPIPE, SIG_IGN);
    if (!cli::catchStopSignals()) {
        std::perror(Program);
        return exitcode::Failure;
    }
    ProgressLine progress;
    cli::StderrSink errors;
    errors.around = [&progress](const std::function<void()> &write) { progress.around(write); };
    StandardOutput out(progress, options.json);
    // Recorded runs are fitted without the counter.
    if (!options.experiment.live())
        return out.code(runRecordedExperiment(options, out.writer(), errors));
    return runSession(options, *app, progress, errors, out);
}
