// geiger-measure: the counter's measurements from the command line, with no
// window and no X server. Reads the one command line, then runs the mode it
// asks for: a session on the real clock, the real serial device and the
// terminal; the export; the fits of recorded runs; or the monitor.
#include "base/Clock.h"
#include "base/Failure.h"
#include "cli/Stderr.h"
#include "cli/StopSignals.h"
#include "experiment/Experiment.h"
#include "measure/Fitting.h"
#include "measure/Options.h"
#include "measure/ProgressLine.h"
#include "measure/Report.h"
#include "measure/Session.h"
#include "monitor/MonitorMain.h"
#include "plot/SessionPlot.h"
#include "serial/SerialDevice.h"
#include "workbook/Workbook.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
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

// Whether a path names one of the files kept beside brenk.ini in the record's
// directory (the record's runs and polls, numbered ones too, and the settings
// file) or the record the background is read from: a plot must not overwrite
// them.
bool isKeptFile(const QString &path, const MeasureOptions &options)
{
    if (path.isEmpty())
        return false;
    const auto same = [](const QString &a, const QString &b) {
        const QFileInfo x(a), y(b);
        if (x.absoluteFilePath() == y.absoluteFilePath())
            return true;
        return x.exists() && y.exists() && x.canonicalFilePath() == y.canonicalFilePath();
    };
    if (!options.backgroundFrom.isEmpty() && same(path, options.backgroundFrom))
        return true;
    const QFileInfo plot(path);
    const QDir recordDirectory(options.recordDirectory.isEmpty() ? QDir::currentPath() : options.recordDirectory);
    static const QRegularExpression kept(QStringLiteral("^(messungen(-[0-9]+)?(-polls)?\\.csv|brenk\\.ini)$"));
    if (!kept.match(plot.fileName()).hasMatch())
        return false;
    return same(plot.absolutePath(), recordDirectory.absolutePath());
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
    if (isKeptFile(options.plotPath, options))
        return QStringLiteral("--plot: %1 is a file of the measurement record; the picture would overwrite it")
            .arg(options.plotPath);
    if (options.experiment.live() && !options.experiment.fitModel.isEmpty())
        return livePlanProblem(options);
    return {};
}

// Results on standard output. Results that cannot be written (a full disk, a
// closed pipe) are said once; the session goes on into the record, and ends
// with exit code 1.
class StandardOutput {
public:
    explicit StandardOutput(ProgressLine &progress) : progress_(progress) {}

    void operator()(const QByteArray &text)
    {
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
        std::fprintf(stderr, "%s: %s\n", Program, error.toUtf8().constData());
    return code;
}

// The picture needs fonts, which come with a GUI application; it shows no
// window, so the offscreen platform serves without any display.
std::unique_ptr<QCoreApplication> makeApplication(const MeasureOptions &options, int &argc, char *argv[])
{
    if (options.plotPath.isEmpty())
        return std::make_unique<QCoreApplication>(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qtMessages = qInstallMessageHandler(filterMessages);
    return std::make_unique<QGuiApplication>(argc, argv);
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
        platform.ask = [&](const QString &question, std::function<void()> then) {
            questions.ask(question, std::move(then));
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
    StandardOutput out(progress);
    // Recorded runs are fitted without the counter.
    if (!options.experiment.live())
        return out.code(runRecordedExperiment(options, out.writer(), errors));
    return runSession(options, *app, progress, errors, out);
}
