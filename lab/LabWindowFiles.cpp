// The lab window's files: a session saved and opened, recorded runs opened as
// a session, the graph exported as a picture and the runs as a workbook.
#include "lab/LabWindow.h"

#include "base/Failure.h"
#include "graph/ExperimentGraph.h"
#include "lab/LabGraph.h"
#include "lab/ResultText.h"
#include "lab/SessionFile.h"
#include "record/RecordedRuns.h"
#include "workbook/Workbook.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>

#include <qcustomplot.h>

QString LabWindow::chooseFile(bool save, const QString &title, const QString &filter, const QString &suffix)
{
    QFileDialog dialog(this, title, platform_.recordDirectory, filter);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!suffix.isEmpty())
        dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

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
    sessionPath_ = path;
    session_.markSaved();
    return true;
}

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
    default:
        return false;
    }
}

bool LabWindow::saveWork()
{
    const QString path = sessionPath_.isEmpty()
                             ? chooseFile(true, tr("Save session"), tr("Sessions (*.json)"), QStringLiteral("json"))
                             : sessionPath_;
    return !path.isEmpty() && saveSessionFile(path);
}

bool LabWindow::openRecord(const QString &runsPath, const QList<qint64> &runs, const QString &model)
{
    if (running_ || !recordAffordable(runsPath, runs))
        return false;
    QString error;
    const auto opened = sessionFromRecord(runsPath, runs, model, error);
    if (!opened) {
        platform_.errors.report(error);
        return false;
    }
    showSession(*opened);
    sessionPath_.clear();
    return true;
}

bool LabWindow::recordAffordable(const QString &runsPath, const QList<qint64> &runs)
{
    // All runs of a large record are read whole: said first what it costs
    // (measured: 100 MB in 7.2 s and 543 MB of memory on the build machine).
    constexpr double AskFromMegabytes = 20, SecondsPerMegabyte = 0.072, MemoryPerMegabyte = 5.4;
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
    showValues(view);
    if (!writeGraph(path, view, plot_->size(), error)) {
        platform_.errors.report(error);
        return false;
    }
    return true;
}

bool LabWindow::exportWorkbookTo(const QString &path)
{
    if (session_.recordPath().isEmpty()) {
        platform_.errors.report(tr("The session's runs are in no record yet: count them first, or open recorded runs."));
        return false;
    }
    QString error;
    QStringList warnings;
    QList<qint64> numbers;
    for (const ExperimentRun &r : session_.runs())
        if (r.run > 0)
            numbers.append(r.run);
    const int code = exportWorkbook(exportSource(session_.recordPath()), path, error, warnings, numbers);
    for (const QString &w : std::as_const(warnings))
        platform_.errors.report(w);
    if (code != 0) {
        platform_.errors.report(error.isEmpty() ? tr("cannot write the workbook %1").arg(path) : error);
        return false;
    }
    return true;
}
