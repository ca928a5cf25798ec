// geiger-measure: the counter's measurements from the command line, with no
// window and no X server. Builds the session on the real clock, the real
// serial device and the terminal, and turns its end into the exit code.
#include "base/Clock.h"
#include "cli/StopSignals.h"
#include "base/Failure.h"
#include "serial/SerialDevice.h"
#include "measure/Export.h"
#include "measure/Experiment.h"
#include "measure/ExperimentCommand.h"
#include "measure/Options.h"
#include "measure/Plot.h"
#include "measure/Report.h"
#include "measure/Session.h"
#include "monitor/MonitorMain.h"
#include "monitor/MonitorOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const char Program[] = "geiger-measure";

// The progress line on standard error, redrawn in place; only on a terminal.
class ProgressLine {
public:
    ProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1) {}
    bool enabled() const { return enabled_; }

    void show(const QString &text)
    {
        if (text == text_)
            return;
        text_ = text;
        draw();
    }
    // Takes the line away while something else is written, then puts it back.
    template <typename F>
    void around(F &&write)
    {
        if (enabled_ && shown_)
            std::fputs("\r\033[K", stderr);
        shown_ = false;
        write();
        draw();
    }

private:
    void draw()
    {
        if (!enabled_)
            return;
        if (text_.isEmpty()) {
            // Nothing to show: what is on the line (a question, say) stays.
            if (shown_)
                std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
            return;
        }
        winsize size{};
        const int columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
        // One character short of the width: a full line would wrap, and the
        // next redraw would leave it behind.
        const QByteArray line = terminalText(text_).left(columns - 1).toUtf8();
        std::fprintf(stderr, "\r\033[K%s", line.constData());
        std::fflush(stderr);
        shown_ = true;
    }

    bool enabled_;
    bool shown_ = false;
    QString text_;
};

// Failures on standard error: the message, then what it means and what to do.
class StderrSink : public ErrorSink {
public:
    explicit StderrSink(ProgressLine &progress) : progress_(progress) {}

protected:
    void show(const QString &text) override { showDetailed(text, QString()); }
    void showDetailed(const QString &text, const QString &details) override
    {
        progress_.around([&] {
            std::fprintf(stderr, "%s: %s\n", Program, terminalText(text).toUtf8().constData());
            for (const QString &line : details.split(u'\n', Qt::SkipEmptyParts))
                std::fprintf(stderr, "  %s\n", terminalText(line).toUtf8().constData());
            std::fflush(stderr);
        });
    }

private:
    ProgressLine &progress_;
};

// Ctrl-C, SIGTERM and SIGHUP reach the event loop through a pipe.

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

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLatin1(argv[i]));
    // Unattended monitoring is a mode of its own, with its own options.
    if (isMonitorCommandLine(arguments))
        return runMonitor(arguments, argc, argv);
    ParsedArguments parsed = parseArguments(arguments);
    // A record that could not be written would lose the whole session.
    if (parsed.error.isEmpty() && parsed.options.record && !parsed.options.recordDirectory.isEmpty()
        && !QFileInfo(parsed.options.recordDirectory).isDir())
        parsed.error = QStringLiteral("--record: %1 is no directory").arg(parsed.options.recordDirectory);
    if (parsed.error.isEmpty() && isKeptFile(parsed.options.plotPath, parsed.options))
        parsed.error = QStringLiteral("--plot: %1 is a file of the measurement record; the picture would overwrite it")
                           .arg(parsed.options.plotPath);
    if (parsed.error.isEmpty() && parsed.options.experiment.live() && !parsed.options.experiment.fitModel.isEmpty())
        parsed.error = livePlanProblem(parsed.options);
    if (!parsed.error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", Program, terminalText(parsed.error).toUtf8().constData(),
                     Program);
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
    const MeasureOptions &options = parsed.options;
    if (!options.exportPath.isEmpty()) {
        QString error;
        const int code = exportWorkbook(
            exportSource(options.exportFrom.isEmpty() ? QStringLiteral(".") : options.exportFrom), options.exportPath,
            error);
        if (!error.isEmpty())
            std::fprintf(stderr, "%s: %s\n", Program, error.toUtf8().constData());
        return code;
    }

    // The picture needs fonts, which come with a GUI application; it shows no
    // window, so the offscreen platform serves without any display.
    std::unique_ptr<QCoreApplication> app;
    if (!options.plotPath.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qtMessages = qInstallMessageHandler(filterMessages);
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // A closed standard output (a pipe whose reader went away) must not end a
    // run in the middle with the counter still counting: the run goes on
    // into the record.
    std::signal(SIGPIPE, SIG_IGN);
    if (!cli::catchStopSignals()) {
        std::perror(Program);
        return exitcode::Failure;
    }

    ProgressLine progress;
    StderrSink errors(progress);
    // Results that cannot be written (a full disk, a closed pipe) are said
    // once; the session goes on into the record, and ends with exit code 1.
    bool outputFailed = false;
    const auto write = [&](const QByteArray &text) {
        progress.around([&] {
            errno = 0;
            bool written = std::fwrite(text.constData(), 1, size_t(text.size()), stdout) == size_t(text.size());
            written = std::fflush(stdout) == 0 && written;
            if (!written && !outputFailed) {
                outputFailed = true;
                const int cause = errno;
                std::fprintf(stderr, "%s: cannot write the results to standard output: %s\n", Program,
                             cause ? std::strerror(cause) : "write error");
                std::fflush(stderr);
            }
        });
    };
    // Recorded runs are fitted without the counter.
    if (!options.experiment.live()) {
        const int code = runRecordedExperiment(options, write, errors);
        return outputFailed && (code == exitcode::Ok || code == exitcode::PoissonFailed) ? exitcode::Failure : code;
    }

    qsizetype labelWidth = QStringLiteral("background").size();
    for (const QString &label : options.labels)
        labelWidth = std::max(labelWidth, label.size());
    const std::unique_ptr<SessionOutput> output =
        options.json ? makeJsonOutput(write) : makeTableOutput(write, labelWidth);

    // Questions to the operator, when there is one at a terminal.
    std::unique_ptr<QSocketNotifier> answer;
    std::function<void()> answered;
    std::unique_ptr<MeasuringSession> session;
    const auto ask = [&](const QString &question, std::function<void()> then) {
        // The question stays on the line, the progress line gives way to it.
        progress.show(QString());
        std::fprintf(stderr, "%s ", terminalText(question).toUtf8().constData());
        std::fflush(stderr);
        answered = std::move(then);
        answer = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(answer.get(), &QSocketNotifier::activated, [&] {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0)
                return;
            answer->setEnabled(false);
            answer.release()->deleteLater();
            if (n == 0) { // end of input: nobody is there to answer
                session->interrupt();
                return;
            }
            std::exchange(answered, {})();
        });
    };

    QtClock clock;
    SessionPlatform platform{clock, &makeSerialDevice, errors, *output, nullptr, minuteMs()};
    if (::isatty(STDIN_FILENO) == 1 && !options.yes)
        platform.ask = ask;
    session = std::make_unique<MeasuringSession>(options, platform);
    if (progress.enabled())
        session->OnProgress = [&progress](const QString &text) { progress.show(text); };
    session->OnFinished = [&](int code) {
        // The fit of the session's runs, once they are all done; its picture
        // takes the place of the session's.
        if (!options.experiment.fitModel.isEmpty() && (code == exitcode::Ok || code == exitcode::PoissonFailed)) {
            std::optional<ExperimentBackground> background;
            if (const auto &b = session->backgroundReference())
                background = ExperimentBackground{b->count, b->minutes, b->source};
            int fitted = writeExperiment(options, experimentRuns(session->runs()), background, write, errors);
            if (fitted == exitcode::Ok)
                fitted = code;
            if (outputFailed && (fitted == exitcode::Ok || fitted == exitcode::PoissonFailed))
                fitted = exitcode::Failure;
            QCoreApplication::exit(fitted);
            return;
        }
        // Without a fit, --dead-time corrects the runs' rates after them.
        if (options.experiment.deadTimeSeconds && !session->runs().isEmpty())
            write(deadTimeCorrections(experimentRuns(session->runs()), *options.experiment.deadTimeSeconds,
                                      options.json));
        if (outputFailed && (code == exitcode::Ok || code == exitcode::PoissonFailed))
            code = exitcode::Failure;
        if (!options.plotPath.isEmpty() && !session->runs().isEmpty()) {
            QString error;
            const QString title = QStringLiteral("%1 on %2, %3")
                                      .arg(QString::fromLatin1(session->identification()), options.port,
                                           localTimeWithZone(QDateTime::currentDateTime()));
            if (!writeSessionPlot(options.plotPath, title, session->runs(), session->series(),
                                  session->backgroundReference(), error)) {
                errors.report(QStringLiteral("cannot write the plot %1").arg(error));
                if (code == exitcode::Ok || code == exitcode::PoissonFailed)
                    code = exitcode::Failure;
            }
        }
        QCoreApplication::exit(code);
    };

    QObject stopContext;
    cli::onStopSignal(&stopContext, [&] { session->interrupt(); });

    QTimer::singleShot(0, [&] { session->begin(); });
    const int code = app->exec();
    session.reset();
    return code;
}
