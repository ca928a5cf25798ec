/*
 * Runs a measuring session as a chain of counter events. begin() reads a recorded background if
 * one is named and connects; connected() hands over to next(), which asks the operator or starts a
 * run; when the run ends, runOver() settles its time and count, records it and calls next() again,
 * until endOfSeries() judges the repeated runs. current_ is the run in progress and runs_ holds
 * the finished ones. The session ends through finish(), whose finished_ flag turns later calls of
 * next(), startRun() and runOver() into no-ops.
 */
#include "experiment/Session.h"

#include "base/Clock.h"
#include "base/Failure.h"
#include "cli/ExitCodes.h"
#include "base/StrToInt.h"
#include "counter/CounterProtocol.h"
#include "experiment/Figures.h"
#include "record/BackgroundRecord.h"
#include "record/Record.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cmath>
#include <cstring>

QString SessionQuestion::text() const
{
    const QString named = sample.isEmpty() ? QStringLiteral("the sample") : QStringLiteral("\"%1\"").arg(sample);
    switch (kind) {
    case Kind::RemoveSample:
        return QStringLiteral("Remove the sample from the counter, then press Enter to count the background for %1 min.")
            .arg(backgroundMinutes);
    case Kind::PlaceSample:
        return QStringLiteral("Put %1 in place, then press Enter.").arg(named);
    case Kind::SetValue:
        break;
    }
    // Lower case, so that it can follow a comma; standing alone, its first letter is raised:
    // thickness, 2 and mm give "Set thickness to 2 mm, then press Enter." It begins with "set", so
    // at(0) exists even when the names are empty.
    QString setting = QStringLiteral("set %1 to %2").arg(quantity, value);
    if (!unit.isEmpty())
        setting += u' ' + unit;
    return placeSample ? QStringLiteral("Put %1 in place, %2, then press Enter.").arg(named, setting)
                       : QStringLiteral("%1%2, then press Enter.").arg(setting.at(0).toUpper(), setting.mid(1));
}

// For a session with a counter of its own. counter_ refers to *ownCounter_, so ownCounter_ must be
// declared, and thereby built, before it.
MeasuringSession::MeasuringSession(const SessionPlan &plan, const SessionPlatform &platform)
    : options_(plan), platform_(platform),
      ownCounter_(
          std::make_unique<MeasuringCounter>(platform.clock, platform.makeDevice, platform.errors, plan.counter)),
      counter_(*ownCounter_), progressTimer_(platform.clock, 1000)
{
    wire();
}

// For a counter that belongs to the caller; it must outlive the session, as the destructor still
// writes to it. ownCounter_ stays empty, which is how begin() and the destructor tell the two
// cases apart.
MeasuringSession::MeasuringSession(const SessionPlan &plan, const SessionPlatform &platform, MeasuringCounter &counter)
    : options_(plan), platform_(platform), counter_(counter), progressTimer_(platform.clock, 1000)
{
    wire();
}

void MeasuringSession::wire()
{
    if (options_.record) {
        record_ = std::make_unique<MeasurementRecord>(
            options_.recordDirectory.isEmpty() ? QDir::currentPath() : QDir(options_.recordDirectory).absolutePath());
        // A mended file is only reported. The other problems set recordFailed_, which lets the
        // runs go on but makes endOfSeries() finish with Failure.
        record_->OnProblem = [this](const RecordProblem &problem) {
            if (problem.kind == RecordProblem::Damaged) {
                // Mended as the row went in: the run is recorded.
                platform_.errors.report(QStringLiteral("%1 ended inside a quoted field, cut off; the field was closed "
                                                       "there so that the new row stands on its own")
                                            .arg(problem.path));
                return;
            }
            recordFailed_ = true;
            if (problem.kind == RecordProblem::Foreign) {
                platform_.errors.report(
                    QStringLiteral("%1 is no measurement record; the runs go to %2").arg(problem.path, problem.movedTo));
                return;
            }
            platform_.errors.report(QStringLiteral("cannot write the record %1: %2")
                                        .arg(problem.path, QString::fromLocal8Bit(std::strerror(problem.error))));
        };
    }
    counter_.OnConnected = [this] { connected(); };
    counter_.OnNoHandshake = [this] {
        platform_.errors.report(QStringLiteral("no answer from the counter on %1 within %2 s: %3")
                                    .arg(options_.port)
                                    .arg(options_.handshakeTimeoutSeconds)
                                    .arg(counter_.noAnswerText()));
        finish(exitcode::NoHandshake);
    };
    counter_.OnCount = [this](qint64 ms, const QByteArray &line) {
        recordPoll(ms, line);
        progress();
    };
    counter_.OnRunOver = [this](const MeasuringCounter::RunOver &over) { runOver(over); };
    counter_.OnNote = [this](const QString &text) { platform_.errors.report(text); };
    counter_.OnLinkFailed = [this] {
        // After the port has said what happened (it does once this returns).
        QTimer::singleShot(0, &context_, [this] {
            if (finished_)
                return;
            if (!interrupted_)
                platform_.errors.report(QStringLiteral("the session ends here: it does not wait for the port to come "
                                                       "back. Run it again once the counter is there."));
            finish(interrupted_ ? exitcode::Interrupted : exitcode::LinkLost);
        });
    };
    progressTimer_.OnTimer = [this] { progress(); };
    counter_.setPollIntervalMs(options_.experiment.intervalSeconds * 1000);
}

// An owned counter goes with the session, so its callbacks can stay. A given one would call into a
// destroyed object, so they are cleared; it also gets the default polling interval back in place
// of the one wire() set.
MeasuringSession::~MeasuringSession()
{
    progressTimer_.OnTimer = nullptr;
    if (ownCounter_)
        return;
    // A counter given goes on without the session: what it tells comes no more here.
    counter_.OnConnected = nullptr;
    counter_.OnNoHandshake = nullptr;
    counter_.OnCount = nullptr;
    counter_.OnRunOver = nullptr;
    counter_.OnLinkFailed = nullptr;
    counter_.OnNote = nullptr;
    counter_.setPollIntervalMs(counter::PollIntervalMs);
}

QString MeasuringSession::recordPath() const
{
    return record_ ? record_->runsPath() : QString();
}

void MeasuringSession::begin()
{
    // Done before the port is opened, so a background that cannot be read ends the session with
    // Usage before a run is started.
    if (!options_.backgroundFrom.isEmpty()) {
        QString error;
        const auto recorded = readRecordedBackground(options_.backgroundFrom, options_.backgroundRun, error);
        if (!recorded) {
            platform_.errors.report(error);
            finish(exitcode::Usage);
            return;
        }
        background_ = Background{recorded->count, recorded->minutes,
                                 QStringLiteral("%1 run %2").arg(options_.backgroundFrom).arg(recorded->run)};
        // The run's number means something in this session's record only.
        if (record_
            && QFileInfo(options_.backgroundFrom).canonicalFilePath() == QFileInfo(record_->runsPath()).canonicalFilePath())
            backgroundRecordRun_ = recorded->run;
    }
    beginMs_ = platform_.clock.nowMs();
    if (OnProgress)
        progressTimer_.setEnabled(true);
    progress();
    // A given counter may have answered before this session existed; connected() is then called
    // here instead of waiting for OnConnected.
    if (!ownCounter_ && counter_.ready()) {
        connected();
        return;
    }
    try {
        counter_.connect(options_.port, qint64(options_.handshakeTimeoutSeconds) * 1000);
    } catch (const EFailure &failure) {
        platform_.errors.report(QStringLiteral("port %1: %2").arg(options_.port, failure.message()), failure.details());
        finish(exitcode::PortNotOpened);
    }
}

// The dose factor is settled before next(), since recordRow() uses it for the runs.
void MeasuringSession::connected()
{
    progress();
    tubeFigures();
    platform_.output.connected(options_.port, counter_.identification());
    if (background_)
        platform_.output.background(*background_);
    next();
}

void MeasuringSession::tubeFigures()
{
    // The factor given wins; without it, a counter that knows its tube's
    // sensitivity (cpm per µSv/h) gives it, and the output says so.
    usvPerCpm_ = options_.usvPerCpm;
    if (usvPerCpm_) {
        platform_.output.doseFactor(*usvPerCpm_, QString());
    } else if (const std::optional<double> sensitivity = counter_.tubeSensitivity()) {
        // The factor is the reciprocal: 160 cpm per µSv/h gives 1 / 160 = 0.00625 µSv/h per cpm.
        usvPerCpm_ = 1.0 / *sensitivity;
        platform_.output.doseFactor(*usvPerCpm_,
                                    QStringLiteral("the counter's tube sensitivity, %1 cpm per µSv/h")
                                        .arg(*sensitivity, 0, 'f', 3));
    }
    const ExperimentOptions &e = options_.experiment;
    if (const std::optional<double> deadTime = counter_.tubeDeadTime();
        deadTime && (e.fitModel == QLatin1String("dead-time") || e.deadTimeSeconds))
        platform_.output.counterDeadTime(*deadTime);
}

QString MeasuringSession::sampleLabel(int index) const
{
    // Runs beyond the last label are more runs of that sample.
    if (options_.labels.isEmpty())
        return {};
    // The index counts from 1. With two labels, run 3 gives min(3, 2) - 1 = 1, the second label
    // again.
    return options_.labels.value(std::min<qsizetype>(index, options_.labels.size()) - 1);
}

std::optional<int> MeasuringSession::valueIndex(int index) const
{
    if (options_.experiment.varyValues.isEmpty())
        return std::nullopt;
    // With runsEach = 3, runs 1 to 3 give value 0 and run 4 gives (4 - 1) / 3 = 1.
    return (index - 1) / options_.experiment.runsEach;
}

// Chooses the next step from what is already done: first the background if one is to be counted,
// then the samples, then the end. It sets off one step at a time; runOver() calls it again after
// the run.
void MeasuringSession::next()
{
    if (finished_)
        return;
    // Without an ask function the step follows at once. With one, the answer may come much later,
    // even after the session has ended, which is why startRun() tests finished_ again.
    const auto ask = [this](const SessionQuestion &question, std::function<void()> then) {
        if (platform_.ask)
            platform_.ask(question, std::move(then));
        else
            then();
    };
    if (options_.backgroundMinutes && !backgroundCounted_) {
        SessionQuestion q;
        q.kind = SessionQuestion::Kind::RemoveSample;
        q.backgroundMinutes = *options_.backgroundMinutes;
        ask(q, [this] { startRun(true); });
        return;
    }
    if (samplesDone_ < options_.runs) {
        const int index = samplesDone_ + 1;
        SessionQuestion q;
        q.sample = sampleLabel(index);
        // The operator changes what lies under the counter after the
        // background and between different samples.
        const bool afterBackground = backgroundCounted_ && samplesDone_ == 0;
        // The samplesDone_ test keeps run 1 from being compared with a run 0. A background read
        // from a file leaves backgroundCounted_ false, so run 1 is then not preceded by a request
        // to place the sample.
        const bool newSample = samplesDone_ > 0 && q.sample != sampleLabel(index - 1);
        // Each value of the varied quantity is set by the operator before its first run.
        if (const auto value = valueIndex(index); value && (index == 1 || *value != valueIndex(index - 1))) {
            // With two runs for each value, the question comes before runs 1, 3 and 5. Placing the
            // sample is folded into it, so the operator is asked once.
            const ExperimentOptions &e = options_.experiment;
            q.kind = SessionQuestion::Kind::SetValue;
            q.placeSample = afterBackground || newSample;
            q.quantity = e.varyName;
            q.value = e.varyTexts.at(*value);
            q.unit = e.varyUnit;
            ask(q, [this] { startRun(false); });
            return;
        }
        if (afterBackground || newSample)
            ask(q, [this] { startRun(false); });
        else
            startRun(false);
        return;
    }
    endOfSeries();
}

void MeasuringSession::startRun(bool background)
{
    if (finished_)
        return;
    current_ = RunReport{};
    current_.background = background;
    current_.index = background ? 0 : samplesDone_ + 1;
    current_.label = background ? QStringLiteral("background") : sampleLabel(current_.index);
    current_.presetMinutes = background ? *options_.backgroundMinutes : options_.minutes;
    if (const auto value = background ? std::nullopt : valueIndex(current_.index)) {
        current_.quantity = options_.experiment.quantity();
        current_.quantityValue = options_.experiment.varyValues.at(*value);
    }
    current_.start = QDateTime::currentDateTime();
    current_.protocol = counter::protocolName(counter_.protocol());
    // The record's number is drawn before the counter starts, so that the polls of the run can
    // carry it. Without a record it stays 0, and recordPoll() and runOver() write nothing.
    if (record_)
        current_.recordRun = record_->beginRun();
    // A background gets no precision limit, so a precision reached early does not end it before
    // its preset time.
    counter_.start(qint64(current_.presetMinutes) * platform_.minuteMs,
                   background ? std::nullopt : options_.precisionPercent);
    progress();
}

// The platform says how long a minute is: 90000 ms are 1.5 min at 60000 ms to the minute, and 1500
// ms are 1.5 min at 1000.
double MeasuringSession::minutesOf(qint64 ms) const
{
    return double(ms) / double(platform_.minuteMs);
}

// The line goes into the record as received, number or not; polls takes it only as a count of 0 or
// more, so what reads the series meets no broken points.
void MeasuringSession::recordPoll(qint64 ms, const QByteArray &line)
{
    if (record_ && current_.recordRun > 0)
        record_->appendPoll({current_.recordRun, minutesOf(ms) * 60, line});
    if (const auto count = toInt32(QString::fromLatin1(line)); count && *count >= 0) {
        current_.polls.push_back({minutesOf(ms) * 60, *count});
        platform_.output.poll(current_);
    }
}

// Completes current_ and decides how the session goes on. The order matters: settleTime() sets the
// minutes that readCount() needs for the rate, and the detection needs both the minutes and the
// count.
void MeasuringSession::runOver(const MeasuringCounter::RunOver &over)
{
    if (finished_)
        return;
    // r refers to current_, which next() may overwrite by starting another run at once, so nothing
    // may read r after that call.
    RunReport &r = current_;
    r.end = QDateTime::currentDateTime();
    r.stop = over.stop;
    r.result = over.result;
    r.missedSeconds = over.missedSeconds;
    r.refusal = over.refusal;
    settleTime(r, over);
    if (over.stop == MeasuringCounter::Stop::Abort)
        r.outcome = RunOutcome::Aborted;
    else
        r.outcome = over.result ? RunOutcome::Ended : RunOutcome::Interrupted;
    readCount(r);
    if (over.stop == MeasuringCounter::Stop::Refused) {
        // The counter's answers are no count of this run: said, recorded
        // without a count, and the session goes on with the next run.
        resultFailed_ = true;
        platform_.errors.report(over.refusal);
    }
    // Without a background or a count, detection stays empty, and recordRow() then leaves the net
    // rate, the limits and the decision unset.
    if (!r.background && background_ && r.count)
        r.detection = detectAboveBackground(*r.count, r.minutes, background_->count, background_->minutes);
    if (record_ && r.recordRun > 0)
        record_->appendRun(recordRow(r, over));
    runs_.append(r);
    progress();
    platform_.output.run(r);

    if (interrupted_) {
        finish(exitcode::Interrupted);
        return;
    }
    // A run without a result is Interrupted even when the counter refused. That case must pass on
    // to next(), or the session would stop here without a finish.
    if (r.outcome == RunOutcome::Interrupted && over.stop != MeasuringCounter::Stop::Refused)
        return; // the link failed: OnLinkFailed follows
    if (r.background) {
        backgroundCounted_ = true;
        if (!r.count) {
            platform_.errors.report(QStringLiteral("no background to compare the samples with"));
            finish(exitcode::Failure);
            return;
        }
        background_ = Background{*r.count, r.minutes, QStringLiteral("counted")};
        if (r.recordRun > 0)
            backgroundRecordRun_ = r.recordRun;
        platform_.output.background(*background_);
    } else {
        ++samplesDone_;
    }
    next();
}

void MeasuringSession::settleTime(RunReport &r, const MeasuringCounter::RunOver &over)
{
    // The counter counts between the two "$S": the rate is over the time that
    // passed between them as they went out, on a clock that also runs while
    // the machine sleeps. A run whose "$S" went out within a quarter second of
    // its preset (the event loop's delay, far below any count's uncertainty)
    // is over its preset. A stopped process or a suspended machine makes a run
    // count longer than that; it is over the time that passed, and that is said.
    const qint64 overMs = over.elapsedMs - qint64(r.presetMinutes) * platform_.minuteMs;
    // For a preset of 10 min at 60000 ms each, an elapsed 600120 ms is 120 ms over and gives
    // exactly 10 min, while 600400 ms gives about 10.007. A run stopped for another reason is over
    // its elapsed time.
    const bool onTime = over.stop == MeasuringCounter::Stop::Time && overMs >= 0 && overMs <= 250;
    r.minutes = onTime ? double(r.presetMinutes) : minutesOf(over.elapsedMs);
    if (over.stop == MeasuringCounter::Stop::Time && overMs > counter::PollIntervalMs)
        platform_.errors.report(
            QStringLiteral("The run counted %1 s longer than its %2 min (the program was stopped or the machine "
                           "suspended): its rate is over the %3 min that passed")
                .arg(double(overMs) / 1000, 0, 'f', 1)
                .arg(r.presetMinutes)
                .arg(r.minutes, 0, 'f', 3));
}

void MeasuringSession::readCount(RunReport &r)
{
    if (!r.result)
        return;
    // A count line beyond 31 bits (a hexadecimal pattern from 80000000 up, or
    // more digits than fit) is no number of pulses: the run has no count, and
    // the operator is told.
    r.count = toInt32(QString::fromLatin1(*r.result));
    if (r.count && *r.count < 0)
        r.count.reset();
    if (r.count) {
        // The rate can stay empty although the count is kept, so a reader of r.rate has to test
        // it, as recordRow() does.
        if (const auto rate = rateStatistics(*r.count, r.minutes))
            r.rate = *rate;
        return;
    }
    // The session goes on, but this flag makes endOfSeries() finish with Failure.
    resultFailed_ = true;
    platform_.errors.report(QStringLiteral("%1: the counter's result \"%2\" is no count of pulses (out of range or no "
                                           "number); the run has no count")
                                .arg(r.background ? QStringLiteral("background") : QStringLiteral("run %1").arg(r.index),
                                     QString::fromLatin1(*r.result)));
}

RunRow MeasuringSession::recordRow(const RunReport &r, const MeasuringCounter::RunOver &over) const
{
    RunRow row;
    row.run = r.recordRun;
    row.label = r.label;
    row.start = r.start;
    row.end = r.end;
    row.port = options_.port;
    row.counter = QString::fromLatin1(counter_.identification());
    row.protocol = r.protocol;
    if (counter_.countedMs())
        row.missedSeconds = r.missedSeconds;
    row.refused = r.refusal;
    row.presetMinutes = r.presetMinutes;
    // Taken from the settled minutes, so a run within the tolerance of a 10 min preset is written
    // as 600 s.
    row.elapsedSeconds = r.minutes * 60;
    row.outcome = r.outcome;
    row.linkLost = over.stop == MeasuringCounter::Stop::LinkLost ? 1 : 0;
    row.result = r.result;
    row.role = r.background ? QStringLiteral("background") : QStringLiteral("sample");
    if (r.detection) {
        row.netIpm = r.detection->netRate;
        row.netSigmaIpm = r.detection->netSigma;
        row.lcIpm = r.detection->criticalRate;
        row.ldIpm = r.detection->detectionRate;
        row.decision = r.detection->detected ? QStringLiteral("detected") : QStringLiteral("not detected");
        // The decision is the exact binomial test; the limits are summed
        // exactly or, at large background counts, Currie's.
        row.decisionMethod = QStringLiteral("exact-binomial test, limits %1, alpha = beta = 0.05")
                                 .arg(QLatin1String(detectionLimitsName(r.detection->limits)));
        row.backgroundRun = backgroundRecordRun_;
    }
    row.stop = MeasuringCounter::stopName(over.stop);
    row.quantity = r.quantity;
    row.quantityValue = r.quantityValue;
    // The dose rate needs both a rate and a factor: 32 pulses per minute at 0.00625 give 0.2
    // µSv/h.
    if (r.rate && usvPerCpm_)
        row.usvH = r.rate->perMinute * *usvPerCpm_;
    return row;
}

void MeasuringSession::endOfSeries()
{
    // Repeated runs of the same sample (and the same value of a varied
    // quantity), in the order the samples came.
    const auto seriesOf = [this](const RunReport &r) {
        // The text that names a series is also its key: label Al, name thickness, value 2 and unit
        // mm give "Al, thickness 2 mm", and without a label "thickness 2 mm".
        if (!r.quantityValue)
            return r.label;
        QString setting = QStringLiteral("%1 %2").arg(options_.experiment.varyName, QString::number(*r.quantityValue));
        if (!options_.experiment.varyUnit.isEmpty())
            setting += u' ' + options_.experiment.varyUnit;
        return r.label.isEmpty() ? setting : QStringLiteral("%1, %2").arg(r.label, setting);
    };
    QStringList labels;
    for (const RunReport &r : std::as_const(runs_))
        if (!r.background && !labels.contains(seriesOf(r)))
            labels.append(seriesOf(r));
    bool passed = true;
    for (const QString &label : std::as_const(labels)) {
        // Aborted or interrupted runs and runs without a count stay out of the test. Where
        // dispersion() gives nothing for the rest, the series is not reported and does not fail
        // the session.
        std::vector<TimedCount> counts;
        for (const RunReport &r : std::as_const(runs_))
            if (!r.background && seriesOf(r) == label && r.outcome == RunOutcome::Ended && r.count)
                counts.push_back({*r.count, r.minutes});
        if (const auto d = dispersion(counts)) {
            series_.append({label, *d});
            platform_.output.series(series_.last());
            if (d->chiSquare && !d->passes)
                passed = false;
        }
    }
    // A failed record or result outranks the Poisson verdict: the code is then Failure whether or
    // not the series passed.
    if (recordFailed_ || resultFailed_)
        finish(exitcode::Failure);
    else
        finish(passed ? exitcode::Ok : exitcode::PoissonFailed);
}

// The first request during a run asks the counter to stop and waits for OnRunOver, where
// interrupted_ makes runOver() finish; a second one ends the run from here. With no run going, the
// session finishes directly.
void MeasuringSession::interrupt()
{
    if (finished_)
        return;
    if (counter_.running() && !interrupted_) {
        interrupted_ = true;
        counter_.abort();
        return;
    }
    if (counter_.running()) {
        // Asked twice: the counter's answer is not waited for.
        MeasuringCounter::RunOver over;
        // No result is set, so the run is recorded as aborted without a count. runOver() then
        // finishes the session, and a late answer from the counter meets finished_ and is dropped.
        over.stop = MeasuringCounter::Stop::Abort;
        over.elapsedMs = counter_.elapsedMs();
        runOver(over);
        return;
    }
    interrupted_ = true;
    finish(exitcode::Interrupted);
}

// The first code given stands. finished_ is set before the callbacks, so a call that comes back
// out of them changes nothing, and OnFinished comes last, after the progress line has been
// cleared.
void MeasuringSession::finish(int code)
{
    if (finished_)
        return;
    finished_ = true;
    progressTimer_.setEnabled(false);
    if (OnProgress)
        OnProgress(QString());
    if (OnFinished)
        OnFinished(code);
}

void MeasuringSession::progress()
{
    if (!OnProgress || finished_)
        return;
    if (!counter_.running()) {
        // Between runs the line is empty; before them it says what is awaited.
        OnProgress(counter_.identification().isEmpty() ? QStringLiteral("waiting for the counter on %1: %2 s")
                                                             .arg(options_.port)
                                                             .arg((platform_.clock.nowMs() - beginMs_) / 1000)
                                                       : QString());
        return;
    }
    const RunReport &r = current_;
    QString text = r.background ? QStringLiteral("background")
                                : QStringLiteral("run %1/%2").arg(r.index).arg(options_.runs);
    if (!r.background && !r.label.isEmpty())
        text += QStringLiteral(" (%1)").arg(r.label);
    const qint64 left = qint64(r.presetMinutes) * platform_.minuteMs - counter_.elapsedMs();
    text += QStringLiteral(": %1 left").arg(minutesAndSeconds(left));
    if (const auto count = toInt32(QString::fromLatin1(counter_.lastCountLine())); count && *count >= 0) {
        // The uncertainty is the square root of the count: 400 pulses show ± 20 and 5.0 %. At 0
        // the percentage is left out, as it would divide by zero.
        text += QStringLiteral(", %1 ± %2 pulses").arg(*count).arg(std::sqrt(double(*count)), 0, 'f', 0);
        if (*count > 0)
            text += QStringLiteral(" (%1 %)").arg(100 / std::sqrt(double(*count)), 0, 'f', 1);
    }
    OnProgress(text);
}
