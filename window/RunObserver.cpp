/*
 * Keeps one record row for each measurement run and rebuilds the tooltips that explain the counts
 * shown. A run goes from Idle to Running at its start, to AwaitingResult at its end or abort, and
 * back to Idle once writeRun() hands the row over, with or without a result. The tooltips follow
 * their own start and end times, so they keep working after a row was closed early. Problems with
 * the record come back through report(), which adds them to the same tooltips. Callers change a
 * label or panel text first and tell the observer afterwards, because tips are matched to the
 * texts then showing.
 */
#include "window/RunObserver.h"

#include "base/Clock.h"
#include "base/Failure.h"
#include "window/StatusBar.h"
#include "base/StrToInt.h"
#include "statistics/Statistics.h"

#include <QLabel>

#include <cmath>
#include <cstring>

namespace {

// Numbers as the window writes them: a decimal comma, no grouping.
QString number(double value, int decimals)
{
    // QString::number writes a point whatever the locale, so that is the one character to replace.
    return QString::number(value, 'f', decimals).replace(u'.', u',');
}

// The decimals that show an uncertainty with two significant digits (whole
// numbers from 10 up); the value beside it is shown to the same place.
int decimalsFor(double uncertainty)
{
    // Written as a negation so that NaN ends here along with zero and negative values; the
    // logarithm below needs a positive number.
    if (!(uncertainty > 0))
        return 0;
    // 31.6 has floor(log10) = 1 and gives 0 decimals, 3.16 gives 1 ("3,2"), 0.05 gives 1 + 2 = 3
    // ("0,050").
    return std::max(0, 1 - int(std::floor(std::log10(uncertainty))));
}

// Stands in wherever countStatistics() returns nothing.
QString negativeCount(qint64 count)
{
    return QStringLiteral("Negativer Zählwert (%1): ohne Unsicherheit").arg(count);
}

// "1000 ± 32 Impulse (± 3,2 %)"
QString countLine(const CountStatistics &c)
{
    // A sigma of zero has no digits to go by, so the upper bound of the interval sets the places
    // instead.
    const int decimals = decimalsFor(c.sigma > 0 ? c.sigma : c.interval95.upper);
    QString text = QStringLiteral("%1 ± %2 Impulse").arg(c.count).arg(number(c.sigma, decimals));
    if (c.relativePercent)
        text += QStringLiteral(" (± %1 %)").arg(number(*c.relativePercent, decimalsFor(*c.relativePercent)));
    return text;
}

QString countTip(const CountStatistics &c)
{
    // Chosen as in countLine(), so both lines of the tip show the same places.
    const int decimals = decimalsFor(c.sigma > 0 ? c.sigma : c.interval95.upper);
    return countLine(c) + QStringLiteral("\n95 %: %1 … %2")
                              .arg(number(c.interval95.lower, decimals), number(c.interval95.upper, decimals));
}

// "2:00 min"
QString minutesAndSeconds(double seconds)
{
    // Rounded before it is split: 119.6 s becomes 120 and reads "2:00", where rounding the seconds
    // alone would give "1:60".
    const qint64 whole = std::llround(seconds);
    return QStringLiteral("%1:%2 min").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString rateTip(const RateStatistics &r, double elapsedSeconds)
{
    const int decimals = decimalsFor(r.sigma > 0 ? r.sigma : r.interval95.upper);
    return QStringLiteral("%1 ± %2 ipm\n95 %: %3 … %4 ipm\nüber die gemessene Zeit von %5")
        .arg(number(r.perMinute, decimals), number(r.sigma, decimals), number(r.interval95.lower, decimals),
             number(r.interval95.upper, decimals), minutesAndSeconds(elapsedSeconds));
}

} // namespace

RunObserver::RunObserver(const Tips &tips, Clock &clock, const QString &directory)
    : tips_(tips), clock_(clock), record_(directory)
{
    // The callback holds this object's address, so the observer must stay where it was built. It
    // is set in the body, when the members report() uses are all constructed, also those declared
    // after record_.
    record_.OnProblem = [this](const RecordProblem &problem) { report(problem); };
}

void RunObserver::counterIdentified(const QByteArray &line)
{
    // Copied into a row at the run's start; a line that comes later does not change the row under
    // way.
    identification_ = QString::fromLatin1(line);
}

void RunObserver::handshakeRestarted()
{
    identification_.clear();
}

void RunObserver::runStarted(const QString &port, int presetMinutes)
{
    shownStartMs_ = clock_.nowMs();
    shownEndMs_.reset();
    // A new start may come before the last result did. The old row has to be closed here, because
    // row_ is overwritten just below.
    if (state_ == State::Running)
        interrupt();
    else if (state_ == State::AwaitingResult)
        writeRun();
    row_ = RunRow{};
    // The poll rows carry the same run value, which ties them to this row.
    row_.run = record_.beginRun();
    // Date and time are for the row alone; durations are taken from clock_.
    row_.start = QDateTime::currentDateTime();
    row_.port = port;
    row_.counter = identification_;
    row_.protocol = QStringLiteral("native"); // the console speaks to its own counter only
    row_.presetMinutes = presetMinutes;
    startMs_ = clock_.nowMs();
    state_ = State::Running;
    keepTipsWithTheirTexts();
    showStatusTip(QString()); // "C: ---"
}

void RunObserver::runEnded()
{
    over(RunOutcome::Ended);
}

void RunObserver::runAborted()
{
    over(RunOutcome::Aborted);
}

void RunObserver::over(RunOutcome outcome)
{
    // Taken in every state: after another port was chosen the row is already closed, yet the
    // window's measurement goes on and its result still needs a measured time.
    shownEndMs_ = clock_.nowMs();
    keepTipsWithTheirTexts();
    if (state_ != State::Running)
        return;
    row_.end = QDateTime::currentDateTime();
    row_.elapsedSeconds = secondsSinceStart();
    if (row_.linkLost > 0) {
        // The result cannot come over a link that went away.
        row_.outcome = RunOutcome::Interrupted;
        writeRun();
        return;
    }
    row_.outcome = outcome;
    // The row is held back for its result. resultShown() completes it; a lost link, a chosen port,
    // a new start or the program's end writes it without one.
    state_ = State::AwaitingResult;
}

void RunObserver::countShown(const QByteArray &line)
{
    const std::optional<qint32> count = toInt32(QString::fromLatin1(line));
    if (count) {
        const auto c = countStatistics(*count);
        showStatusTip(c ? countLine(*c) : negativeCount(*count));
    } else {
        showStatusTip(QString());
    }
    // The line is recorded as received, also when it is no number. Once the row is closed, further
    // counts reach only the tooltip.
    if (state_ == State::Running)
        record_.appendPoll({row_.run, secondsSinceStart(), line});
}

void RunObserver::resultShown(const QByteArray &line, int minutes, std::optional<qint64> shown)
{
    const std::optional<qint32> count = toInt32(QString::fromLatin1(line));
    QLabel *result = tips_.result;
    QLabel *rate = tips_.rate;
    if (count) {
        const auto c = countStatistics(*count);
        showResultTip(c ? countTip(*c) : negativeCount(*count));
        QString rateText;
        if (!c) {
            rateText = negativeCount(*count);
        } else if (shownStartMs_ && shownEndMs_) {
            // The time that passed, not the preset: an abort after 90 s of 5 minutes gives 1.5
            // minutes for the rate, and the difference of 210 s adds the line about the displayed
            // rate.
            const double elapsed = double(*shownEndMs_ - *shownStartMs_) / 1000;
            if (const auto r = rateStatistics(*count, elapsed / 60)) {
                rateText = rateTip(*r, elapsed);
                // The label's rate is over the measuring time; say so where
                // that is not the time that passed (after an abort).
                if (std::abs(minutes * 60.0 - elapsed) >= 1 && shown)
                    rateText += QStringLiteral("\nangezeigt: %1 ipm über die eingestellte Messzeit von %2 min")
                                    .arg(*shown)
                                    .arg(minutes);
            }
        }
        // Still empty when a time is missing or rateStatistics() gives nothing, which clears the
        // old tip.
        rate->setToolTip(rateText);
        rateTipFor_ = rate->text();
    } else {
        showResultTip(QString());
    }
    // Set before writeRun(): a problem reported while the row is written compares the label with
    // this text and would drop the new tip if they differed.
    resultTipFor_ = result->text();
    showStatusTip(QString()); // the panel shows the result: the record's words only

    // A further count line after the end renews the tips, but the row is written once.
    if (state_ == State::AwaitingResult) {
        row_.result = line;
        row_.shownIpm = count ? shown : std::nullopt;
        writeRun();
    }
}

void RunObserver::linkLost()
{
    // A running row stays open, since the link may return; over() later turns any loss into
    // Interrupted.
    if (state_ == State::Running)
        ++row_.linkLost;
    else if (state_ == State::AwaitingResult)
        writeRun(); // the result cannot come any more
}

void RunObserver::portChosen()
{
    // Unlike a lost link, this closes a running row at once.
    if (state_ == State::Running)
        interrupt();
    else if (state_ == State::AwaitingResult)
        writeRun();
}

void RunObserver::programEnds()
{
    // Must run while the labels and the status bar still exist, because writing the row can lead
    // to report(), which reads them.
    portChosen();
}

void RunObserver::interrupt()
{
    // For a running row only: the elapsed time counts from startMs_.
    row_.end = QDateTime::currentDateTime();
    row_.elapsedSeconds = secondsSinceStart();
    row_.outcome = RunOutcome::Interrupted;
    writeRun();
}

void RunObserver::writeRun()
{
    // Idle before the row is handed over, so a failure there cannot lead to the same row being
    // written twice.
    state_ = State::Idle;
    record_.appendRun(row_);
}

double RunObserver::secondsSinceStart() const
{
    return double(clock_.nowMs() - startMs_) / 1000;
}

void RunObserver::keepTipsWithTheirTexts()
{
    // A tooltip explains the text it was made for; the start's "---" has none
    // but the record's words.
    if (tips_.result->text() != resultTipFor_)
        showResultTip(QString());
    // Set directly, as the rate's tip carries no notes.
    if (tips_.rate->text() != rateTipFor_)
        tips_.rate->setToolTip(QString());
}

void RunObserver::showResultTip(const QString &tip)
{
    // The bare tip is kept so that report() can rebuild the tooltip without adding the earlier
    // notes a second time.
    resultTip_ = tip;
    tips_.result->setToolTip(withNotes(tip));
}

void RunObserver::showStatusTip(const QString &tip)
{
    statusTip_ = tip;
    tips_.status->setPanelToolTip(1, withNotes(tip));
}

// A tooltip's own text with the record's problems told so far under it.
QString RunObserver::withNotes(const QString &tip) const
{
    if (notes_.isEmpty())
        return tip;
    const QString notes = notes_.join(u'\n');
    return tip.isEmpty() ? notes : tip + QStringLiteral("\n\n") + notes;
}

void RunObserver::report(const RecordProblem &problem)
{
    // One message per kind for the observer's whole life; reported_ is never emptied.
    if (reported_.contains(problem.kind))
        return;
    reported_.insert(problem.kind);
    const QString reason = QString::fromLocal8Bit(std::strerror(problem.error));
    // The wording for NotWritable and Failed; DiskFull extends it, Foreign and Damaged replace it.
    QString message = QStringLiteral("Das Messprotokoll %1 kann nicht geschrieben werden").arg(problem.path);
    QString details;
    switch (problem.kind) {
    case RecordProblem::NotWritable:
        details = QStringLiteral(
                      "The measurement record cannot be written: %1 (error %2). The record, messungen.csv and "
                      "messungen-polls.csv, lives beside brenk.ini in the directory the console was started from. "
                      "The measurement and its display go on as usual, and rows written earlier are kept, but runs "
                      "are not recorded until the files and their directory can be written again. Make them "
                      "writable, or start the console from a directory you can write to.")
                      .arg(reason)
                      .arg(problem.error);
        break;
    case RecordProblem::DiskFull:
        message += QStringLiteral(": kein Platz auf dem Datenträger");
        details = QStringLiteral(
                      "No space is left on the disk that holds the measurement record (%1, error %2). The row that "
                      "did not fit is dropped whole; the rows written before it are kept as they were. The "
                      "measurement and its display go on as usual. Free some space: the next rows are written as "
                      "soon as there is room.")
                      .arg(reason)
                      .arg(problem.error);
        break;
    case RecordProblem::Foreign:
        // Both paths go in with one call, so a "%2" inside the first is not taken for a place
        // marker.
        message = QStringLiteral("%1 ist kein Messprotokoll; die Messungen werden in %2 geschrieben")
                      .arg(problem.path, problem.movedTo);
        details = QStringLiteral(
                      "%1 does not begin with the header row of a measurement record, so it is not one of this "
                      "console's records. It is left exactly as it is: nothing is written to it. The record goes "
                      "to %2 instead, with its poll answers beside it. Move or rename the other file to have the "
                      "record go back to its usual name.")
                      .arg(problem.path, problem.movedTo);
        break;
    case RecordProblem::Damaged:
        message = QStringLiteral("Das Messprotokoll %1 endete mitten in einem Feld; es wurde dort abgeschlossen")
                      .arg(problem.path);
        details = QStringLiteral(
                      "%1 ended inside a quoted field, as a file cut off by a crash or an editor does. The field was "
                      "closed there so that the new row stands on its own and every program reads it as a run; "
                      "nothing written before was changed.")
                      .arg(problem.path);
        break;
    case RecordProblem::Failed:
        details = QStringLiteral(
                      "The system reported: %1 (error %2). The measurement and its display go on as usual; rows "
                      "written earlier are kept, and the row that failed is dropped whole.")
                      .arg(reason)
                      .arg(problem.error);
        break;
    }
    // On standard error and in the tooltips: a box would keep the window's
    // own controls from the operator while it is open.
    stderr_.report(message, details);
    notes_.append(withFullStop(message));
    // The label has changed since the tip was made, so only the notes may remain.
    if (tips_.result->text() != resultTipFor_)
        resultTip_.clear();
    showResultTip(resultTip_);
    if (tips_.status->panelToolTip(1).isEmpty())
        statusTip_.clear(); // the bar cleared it with a new text
    // Set again even when the tip is empty, so that the new note appears at once.
    showStatusTip(statusTip_);
}
