// The lab window's files: a session saved and opened, recorded runs opened as
// a session (or added to the one shown), the graph exported as a picture,
// the session as a workbook, the lab report as a PDF or on a printer, and
// the class's table on the clipboard.
#include "lab/LabWindow.h"

#include "base/Failure.h"
#include "graph/ExperimentGraph.h"
#include "lab/ClassTable.h"
#include "lab/LabGraph.h"
#include "lab/ResultText.h"
#include "lab/RunChooser.h"
#include "lab/SessionFile.h"
#include "lab/SessionReport.h"
#include "record/RecordedRuns.h"
#include "report/ReportPages.h"
#include "report/SessionWorkbook.h"
#include "workbook/Workbook.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>

#include <qcustomplot.h>

// Runs the file dialog modally, starting in the record directory. A cancelled dialog comes back as
// an empty string, so callers have to test for that before using the path.
QString LabWindow::chooseFile(bool save, const QString &title, const QString &filter, const QString &suffix)
{
    QFileDialog dialog(this, title, platform_.recordDirectory, filter);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Qt adds the suffix only to a name typed without one: "decay" becomes "decay.json" where the
    // suffix is "json".
    if (!suffix.isEmpty())
        dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

// Refused without a message while a run counts. It doesn't ask about unsaved changes, so a caller
// that cares has to go through workKept() first.
bool LabWindow::openSessionFile(const QString &path)
{
    if (running_)
        return false;
    QString error;
    const auto opened = openSession(path, error);
    if (!opened) {
        platform_.errors.report(error);
        return false;
    }
    // Reached only once the file has been read, so a failed open leaves the session shown and its
    // path as they were.
    showSession(*opened);
    sessionPath_ = path;
    return true;
}

bool LabWindow::saveSessionFile(const QString &path)
{
    QString error;
    if (!saveSession(session_, path, error, platform_.recordDirectory)) {
        platform_.errors.report(error);
        return false;
    }
    // Path and saved mark change only after the write succeeded. After a failure the session still
    // counts as modified and workKept() asks again.
    sessionPath_ = path;
    session_.markSaved();
    return true;
}

// True means the caller may go on and replace or close the session: nothing to lose, saved now, or
// discarded on purpose. A modified session without runs is not asked about.
bool LabWindow::workKept()
{
    if (!session_.modified() || session_.runs().isEmpty())
        return true;
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    tr("The session's runs or what is left out of the fit changed since it was last saved."),
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("unsaved"));
    box.setInformativeText(tr("Save the session first?"));
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
    case QMessageBox::Save:
        return saveWork();
    case QMessageBox::Discard:
        return true;
    // Cancel, and also Escape or closing the box, which Qt answers with the Cancel button.
    default:
        return false;
    }
}

bool LabWindow::saveWork()
{
    const QString path = sessionPath_.isEmpty()
                             ? chooseFile(true, tr("Save session"), tr("Sessions (*.json)"), QStringLiteral("json"))
                             : sessionPath_;
    // An empty path is a cancelled file dialog. It counts as not saved, so workKept() holds back
    // the step that was asked for.
    return !path.isEmpty() && saveSessionFile(path);
}

bool LabWindow::openRecord(const QString &runsPath, const QList<qint64> &runs, const QString &model)
{
    // running_ is tested first, so the question about a large record never appears while a run
    // counts.
    if (running_ || !recordAffordable(runsPath, runs))
        return false;
    QString error;
    const auto opened = sessionFromRecord(runsPath, runs, model, error);
    if (!opened) {
        platform_.errors.report(error);
        return false;
    }
    showSession(*opened);
    // A session made from a record has no session file yet. With the old path kept, the next
    // saveWork() would write over the file of the session shown before.
    sessionPath_.clear();
    return true;
}

// An empty list of runs stands for the whole record; a list that names runs passes without a
// question, whatever the record's size.
bool LabWindow::recordAffordable(const QString &runsPath, const QList<qint64> &runs)
{
    // All runs of a large record are read whole: said first what it costs
    // (measured: 100 MB in 7.2 s and 543 MB of memory on the build machine).
    constexpr double AskFromMegabytes = 20, SecondsPerMegabyte = 0.072, MemoryPerMegabyte = 5.4;
    // Megabytes of 10^6 bytes, record and polls together. A polls file that doesn't exist adds 0.
    // For 50 MB the box below says 50 × 0.072 = 3.6, shown as 4 s, and 50 × 5.4 = 270 MB. The
    // floor of 1 s would matter only below about 14 MB, under the present threshold of 20.
    const double megabytes = double(QFileInfo(runsPath).size() + QFileInfo(pollsPathFor(runsPath)).size()) / 1e6;
    if (!runs.isEmpty() || megabytes < AskFromMegabytes)
        return true;
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    tr("%1 and its polls hold %2 MB. All of its runs open in about %3 s and take about %4 MB of "
                       "memory.")
                        .arg(QFileInfo(runsPath).fileName())
                        .arg(QLocale().toString(megabytes, 'f', 0))
                        .arg(QLocale().toString(std::max(1.0, megabytes * SecondsPerMegabyte), 'f', 0))
                        .arg(QLocale().toString(megabytes * MemoryPerMegabyte, 'f', 0)),
                    QMessageBox::Open | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("costly"));
    box.setInformativeText(tr("Open them all? A few runs open at once with RECORD:RUNS, such as messungen.csv:12-14."));
    return box.exec() == QMessageBox::Open;
}

bool LabWindow::exportGraph(const QString &path)
{
    QString error;
    // A picture for a report: the result under the legend, as geiger-measure draws it.
    GraphView view = graphViewOf(session_, session_.points());
    view.withResult = true;
    view.resultLines = resultLines(session_); // the result box's, in the window's language
    // Applies the View menu's choice of values, so that the picture shows the same quantity as the
    // window.
    showValues(view);
    if (!writeGraph(path, view, plot_->size(), error)) {
        platform_.errors.report(error);
        return false;
    }
    return true;
}

bool LabWindow::exportWorkbookTo(const QString &path)
{
    QString error;
    QStringList warnings;
    // Beside the session's own sheets the record's rows of its runs, where it has a record.
    const ExportSource source = session_.recordPath().isEmpty() ? ExportSource{} : exportSource(session_.recordPath());
    // report() also completes a fit still pending, so the workbook is not written ahead of it.
    const int code = exportSessionWorkbook(report(), source, path, error, warnings);
    // Warnings are shown before the code is looked at, because they can come with a workbook that
    // was written as well as with a failure.
    for (const QString &w : std::as_const(warnings))
        platform_.errors.report(w);
    if (code != 0) {
        platform_.errors.report(error.isEmpty() ? tr("cannot write the workbook %1").arg(path) : error);
        return false;
    }
    return true;
}

// Only the rows of the record are read for the dialog; the session is built afterwards by
// addRecord() or openRecord(), which report their own failures.
void LabWindow::chooseRecordRuns()
{
    if (running_)
        return;
    const QString path = chooseFile(false, tr("Open recorded runs"), tr("Record (*.csv)"), {});
    if (path.isEmpty())
        return;
    QString error;
    const auto rows = recordedRunRows(path, error);
    if (!rows) {
        platform_.errors.report(error);
        return;
    }
    RunChooser chooser(path, *rows, !session_.runs().isEmpty() && session_.experiment().inIntervals(), this);
    // Accepting with no run chosen has to end here: passed on, the empty list would mean all runs.
    if (chooser.exec() != QDialog::Accepted || chooser.chosen().isEmpty())
        return;
    // All of them: the record read whole, its cost said first where it is large.
    const QList<qint64> runs = chooser.all() ? QList<qint64>() : chooser.chosen();
    // Adding keeps the session shown, so unsaved work is asked about only on the other way, where
    // openRecord() replaces it.
    if (chooser.adding()) {
        addRecord(path, runs);
        return;
    }
    if (workKept())
        openRecord(path, runs, session_.experiment().model());
}

bool LabWindow::openRecordRuns(const QString &recordAndRuns, const QString &model)
{
    QString error;
    const auto record = parseRecordRuns(recordAndRuns, error);
    if (!record) {
        platform_.errors.report(QStringLiteral("--open: ") + error);
        return false;
    }
    return openRecord(record->first, record->second, model);
}

bool LabWindow::addRecord(const QString &runsPath, const QList<qint64> &runs)
{
    if (running_ || !recordAffordable(runsPath, runs))
        return false;
    QString error;
    const auto opened = sessionFromRecord(runsPath, runs, session_.experiment().model(), error);
    // The test of opened comes first and guards the dereference. Either step leaves its reason in
    // the same error text.
    if (!opened || !session_.addRuns(*opened, error)) {
        platform_.errors.report(error);
        return false;
    }
    return true;
}

// sessionPath_ stays as it was: a later save goes to the shown session's own file, not into the
// one added.
bool LabWindow::addSessionFile(const QString &path)
{
    if (running_)
        return false;
    QString error;
    const auto opened = openSession(path, error);
    if (!opened || !session_.addRuns(*opened, error)) {
        platform_.errors.report(error);
        return false;
    }
    return true;
}

// The fit is made here in the calling thread, so the call may take as long as the fit does. PDF,
// print and workbook all come through here.
LabReport LabWindow::report()
{
    // A fit the window is still making: made now, for the report.
    if (session_.fitPending())
        session_.takeFit(LabSession::fitOf(session_.fitTask()));
    // The record takes precedence over the session file, and only the file name goes into the
    // report, without its folder.
    const QString source = !session_.recordPath().isEmpty() ? session_.recordPath() : sessionPath_;
    return sessionReport(session_, QFileInfo(source).fileName());
}

// Both refusals come before report() is called, so a bad name costs no fit. The ending is compared
// without case: "Lab.PDF" passes.
bool LabWindow::writeReportTo(const QString &path)
{
    if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
        platform_.errors.report(tr("A report is a PDF: give it a name ending in .pdf."));
        return false;
    }
    const QFileInfo target(path);
    // Canonical paths are compared, so a relative path or a symbolic link to the same file is
    // recognised too. They are empty for a missing file, hence the tests that both exist.
    for (const QString &kept : {session_.recordPath(), pollsPathFor(session_.recordPath()), sessionPath_})
        if (!kept.isEmpty() && target.exists() && QFileInfo(kept).exists()
            && target.canonicalFilePath() == QFileInfo(kept).canonicalFilePath()) {
            platform_.errors.report(tr("%1 is a file the session comes from; the report goes into a file of its own.")
                                        .arg(path));
            return false;
        }
    QString error;
    if (!writeReport(path, report(), error)) {
        platform_.errors.report(tr("cannot write the report %1").arg(error));
        return false;
    }
    return true;
}

bool LabWindow::printReport(QPrinter &printer)
{
    QString error;
    if (!paintReport(report(), printer, error)) {
        platform_.errors.report(tr("cannot print the report: %1").arg(error));
        return false;
    }
    return true;
}

// False for a cancelled dialog as well as for a failed print; only the failure has been reported.
bool LabWindow::askPrint()
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setDocName(windowTitle());
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName(QStringLiteral("print"));
    if (dialog.exec() != QDialog::Accepted)
        return false;
    return printReport(printer);
}

void LabWindow::copyClassTable()
{
    // Without results the clipboard keeps what it held.
    if (!class_->results())
        return;
    // With the joint option off, neither a joint fit nor its error goes into the summary, even if
    // the session holds one.
    const QStringList summary = classSummary(*class_->results(),
                                             session_.experiment().options().joint ? session_.joint() : std::nullopt,
                                             session_.experiment().options().joint ? session_.jointError() : QString());
    auto *data = new QMimeData;
    data->setText(classTsv(*class_, summary));
    data->setHtml(classHtml(*class_, summary));
    // The clipboard takes ownership of data, so it must not be deleted here. The program pasted
    // into picks the text or the HTML form.
    QApplication::clipboard()->setMimeData(data);
}
