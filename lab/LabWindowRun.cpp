// The lab window at work: the form read and shown, the session of runs on the
// counter with its questions, and the points, graph and result redrawn as
// polls arrive.
#include "lab/LabWindow.h"

#include "base/Clock.h"
#include "base/Failure.h"
#include "cli/ExitCodes.h"
#include "experiment/Figures.h"
#include "experiment/Session.h"
#include "graph/ExperimentGraph.h"
#include "graph/GraphContent.h"
#include "lab/ClassTable.h"
#include "lab/LabGraph.h"
#include "lab/PointTable.h"
#include "lab/ResultText.h"

#include <QAction>
#include <QCloseEvent>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

// Does nothing while a session runs, since that session counts on the counter the bench holds for
// the present port. Otherwise the box is brought in line first, so a port given by a caller shows
// there too.
void LabWindow::connectTo(const QString &port)
{
    if (running_)
        return;
    if (port_->currentText() != port)
        port_->setCurrentText(port);
    bench_.connectTo(port);
}

// Finds the entry by the protocol's name kept as its data, then calls protocolChosen() itself: the
// bench follows even where the box already stood there and sends no signal. A second call through
// the box finds the bench's protocol equal and changes nothing.
void LabWindow::setProtocol(counter::Protocol protocol)
{
    protocol_->setCurrentIndex(protocol_->findData(counter::protocolName(protocol)));
    protocolChosen();
}

void LabWindow::setCounter(const counter::CounterSetup &setup)
{
    if (running_)
        return;
    // The box is moved before the bench is compared. Where that move reaches protocolChosen(), the
    // bench gets the protocol without a baud, and the comparison below then sees the difference
    // and hands over the full setup.
    protocol_->setCurrentIndex(protocol_->findData(counter::protocolName(setup.protocol)));
    if (setup.protocol != bench_.counterSetup().protocol || setup.baud != bench_.counterSetup().baud)
        bench_.setCounter(setup);
}

void LabWindow::protocolChosen()
{
    if (running_)
        return;
    const auto protocol = counter::protocolNamed(protocol_->currentData().toString());
    // Without a baud, since one set for the former protocol need not suit the new one. Choosing
    // the protocol already in use changes nothing, which keeps a baud given through setCounter().
    if (protocol && *protocol != bench_.counterSetup().protocol)
        bench_.setCounter({*protocol, std::nullopt});
}

LabExperiment LabWindow::formExperiment() const
{
    // Begins with the session's own experiment, so what the form has no field for keeps its value.
    LabExperiment e = session_.experiment();
    e.kind = ExperimentKind(experiment_->currentData().toInt());
    e.minutes = minutes_->value();
    e.intervalSeconds = interval_->value();
    e.runs = runs_->value();
    e.backgroundMinutes = background_->value();
    e.label = label_->text();
    e.quantity = quantity_->text();
    e.unit = unit_->text();
    e.values = values_->text();
    e.runsEach = runsEach_->value();
    e.doubleDecay = doubleDecay_->isChecked();
    e.freeExponent = freeExponent_->isChecked();
    e.absorber = absorber_->text();
    e.density = typedNumber(density_->text());
    // From here logY holds a value, so the default by kind in showForm() applies only to an
    // experiment whose logY is still unset.
    e.logY = logY_->isChecked();
    e.overlaid = overlaid_->isChecked();
    e.joint = joint_->isChecked();
    return e;
}

void LabWindow::showForm(const LabExperiment &e)
{
    // While this is set, experimentChosen() and fitChoicesChanged() return at once. Without it,
    // the first widget filled could send a half-filled form back into the session. It must be
    // cleared again at the end, or the student's own changes would be ignored.
    showingForm_ = true;
    const ExperimentInfo info = experimentInfo(e.kind);
    experiment_->setCurrentIndex(experiment_->findData(int(e.kind)));
    hint_->setText(info.hint);
    minutes_->setValue(e.minutes);
    interval_->setValue(e.intervalSeconds);
    runs_->setValue(e.runs);
    background_->setValue(e.backgroundMinutes);
    label_->setText(e.label);
    quantity_->setText(e.quantity);
    unit_->setText(e.unit);
    values_->setText(e.values);
    runsEach_->setValue(e.runsEach);
    doubleDecay_->setChecked(e.doubleDecay);
    freeExponent_->setChecked(e.freeExponent);
    absorber_->setText(e.absorber);
    density_->setText(e.density ? QLocale().toString(*e.density) : QString());
    {
        const QSignalBlocker quietLog(logY_), quietOverlaid(overlaid_), quietJoint(joint_);
        // With no choice made yet, the logarithmic axis is on for a decay and off for the other
        // kinds.
        logY_->setChecked(e.logY.value_or(e.kind == ExperimentKind::Decay));
        overlaid_->setChecked(e.overlaid);
        joint_->setChecked(e.joint);
    }
    // Only enabled or disabled, not unticked: showValues() asks for both, so a tick left from a
    // decay has no effect on another kind and is back with the next decay.
    for (QAction *action : {netRate_, lnNetRate_})
        action->setEnabled(e.kind == ExperimentKind::Decay);
    const std::pair<QWidget *, unsigned> shown[] = {
        {minutes_, MinutesField},   {interval_, IntervalField},   {runs_, RunsField},
        {background_, BackgroundField}, {label_, LabelField},     {quantity_, ValuesField},
        {unit_, ValuesField},       {values_, ValuesField},       {runsEach_, ValuesField},
        {doubleDecay_, DoubleDecayField}, {freeExponent_, FreeExponentField}, {absorber_, AbsorberField},
        {density_, AbsorberField}};
    // Fields that share a flag come and go together: ValuesField governs the quantity, its unit,
    // the values and the runs for each.
    for (const auto &[field, flag] : shown)
        fields_->setRowVisible(field, (info.fields & flag) != 0);
    showingForm_ = false;
}

// Another kind of experiment means a new session, so the work shown is settled with workKept()
// before anything is replaced. A refusal puts the list back and leaves the session as it was.
void LabWindow::experimentChosen()
{
    if (showingForm_ || running_)
        return;
    if (!workKept()) {
        // Kept: the list shows the session's experiment again.
        const QSignalBlocker quiet(experiment_);
        experiment_->setCurrentIndex(experiment_->findData(int(session_.experiment().kind)));
        return;
    }
    // A fresh experiment rather than formExperiment(): label, values and fit choices of the former
    // kind are dropped, and only the counting time, and for two kinds the background time, come
    // over from the form.
    LabExperiment e;
    e.kind = ExperimentKind(experiment_->currentData().toInt());
    const auto [quantity, unit] = defaultQuantity(e.kind);
    e.quantity = quantity;
    e.unit = unit;
    e.minutes = minutes_->value();
    // These two kinds need a background, so a box at 0 becomes 1 min, while one at 10 stays at 10.
    if (e.kind == ExperimentKind::DeadTime || e.kind == ExperimentKind::BackgroundAndSample)
        e.backgroundMinutes = std::max(1, background_->value());
    // The restart comes before updateEnabled(), which reads the session's experiment and runs to
    // decide what can be pressed.
    session_.restart(e);
    showForm(e);
    updateEnabled();
}

// Not held back by a running session, unlike the choice of the experiment: the fit's options may
// change while pulses are still being counted.
void LabWindow::fitChoicesChanged()
{
    if (showingForm_)
        return;
    session_.setFitChoices(formExperiment());
}

void LabWindow::rangeChanged()
{
    if (!rangeOn_->isChecked()) {
        session_.setRange(std::nullopt);
        return;
    }
    // The two boxes may be filled in either order: 5 in the low one and 2 in the high one give the
    // range from 2 to 5.
    session_.setRange(std::pair(std::min(rangeLow_->value(), rangeHigh_->value()),
                                std::max(rangeLow_->value(), rangeHigh_->value())));
}

// A range dragged on the graph: the boxes take it, and the fit follows.
void LabWindow::rangeDragged(double low, double high)
{
    {
        // Blocked while they are set, so the single rangeChanged() after this block hands the
        // session both ends at once, not a new low end with the old high one.
        const QSignalBlocker quietOn(rangeOn_), quietLow(rangeLow_), quietHigh(rangeHigh_);
        rangeLow_->setValue(low);
        rangeHigh_->setValue(high);
        rangeOn_->setChecked(true);
    }
    rangeChanged();
}

// Changes the view only for one of the two net rates, the plain one first if both are ticked;
// otherwise the values graphViewOf() chose stay.
void LabWindow::showValues(GraphView &view) const
{
    if (netRate_->isEnabled() && netRate_->isChecked())
        view.values = GraphView::Values::NetRates;
    else if (lnNetRate_->isEnabled() && lnNetRate_->isChecked())
        view.values = GraphView::Values::LogNetRates;
}

// Checks the form, settles which session the run goes into, then builds the measuring session and
// lets it begin. With keepRuns the new run joins those shown, but only for the same kind of
// experiment and one counted in intervals.
void LabWindow::start(bool keepRuns)
{
    if (running_ || bench_.state() != LabBench::State::Connected)
        return;
    const LabExperiment e = formExperiment();
    QString error;
    // The plan comes before any change, so a form that makes none is reported and the runs shown
    // stay as they are.
    const auto plan = e.plan(bench_.port(), platform_.recordDirectory, error);
    if (!plan) {
        platform_.errors.report(error);
        return;
    }
    // Runs shown, or another kind of experiment: a session of its own, the
    // changes to the one shown saved first if the student wants; or, asked
    // to keep them, the new run joins the runs shown.
    const bool joins = keepRuns && e.kind == session_.experiment().kind && e.inIntervals();
    // Three decay runs shown and keepRuns false: the session is restarted. An empty session of the
    // same kind has nothing to lose and only takes the form's choices.
    if (!joins && (!session_.runs().isEmpty() || e.kind != session_.experiment().kind)) {
        if (!workKept())
            return;
        session_.restart(e);
        // The new session belongs to no file yet; with the old path kept, it would still be tied
        // to the file of the session before.
        sessionPath_.clear();
    } else {
        session_.setFitChoices(e);
    }
    finished_.clear();
    session_.setCounterProtocol(counter::protocolName(bench_.counterSetup().protocol));
    // The session's questions come to ask() together with the step to take once they are answered,
    // so the session never waits inside a call.
    SessionPlatform platform{platform_.clock, platform_.makeDevice, platform_.errors, session_,
                             [this](const SessionQuestion &q, std::function<void()> then) { ask(q, std::move(then)); },
                             platform_.minuteMs};
    running_ = std::make_unique<MeasuringSession>(*plan, platform, bench_.counter());
    // Set before begin(), so an end that comes during begin() is heard as well.
    running_->OnFinished = [this](int code) { sessionFinished(code); };
    progressTimer_.setEnabled(true);
    // Needs running_ already set, since the buttons and fields are locked by it.
    updateEnabled();
    running_->begin();
    // Tested again because a timer of sessionFinished() resets running_, which can happen within
    // begin() if events are handled there.
    if (running_)
        session_.setRecordPath(running_->recordPath());
    showProgress();
}

// Only tells the session to stop. running_ stays set until sessionFinished() has been called and
// its timer has fired, so a caller must not take the session for gone when this returns.
void LabWindow::abort()
{
    if (!running_)
        return;
    if (answered_) {
        // Asked and not yet answered: nothing counts; the session ends here.
        answered_ = {};
        prompt_->hide();
    }
    running_->interrupt();
}

// Shows the question and returns at once; the session goes on when answer() calls the function
// kept here, or ends through abort(), which drops it.
void LabWindow::ask(const SessionQuestion &q, std::function<void()> answered)
{
    QString text;
    const QString sample =
        q.sample.isEmpty() ? tr("the sample") : tr("“%1”", "a sample's name in quotes").arg(graph::pictureText(q.sample));
    switch (q.kind) {
    case SessionQuestion::Kind::RemoveSample:
        text = tr("Take the sample away from the counter, then press Continue to count the background for %1 min.")
                   .arg(q.backgroundMinutes);
        break;
    case SessionQuestion::Kind::PlaceSample:
        text = tr("Put %1 in place, then press Continue.").arg(sample);
        break;
    case SessionQuestion::Kind::SetValue: {
        // A value of 5 with the unit mm reads “5 mm”, without a unit just “5”.
        const QString setting = q.unit.isEmpty() ? QStringLiteral("%1").arg(q.value)
                                                 : QStringLiteral("%1 %2").arg(q.value, q.unit);
        // The texts go in with one call of arg(), which replaces the places in a single pass: a
        // “%2” within a sample's name is not taken for a place to fill.
        text = q.placeSample ? tr("Put %1 in place and set the %2 to %3, then press Continue.").arg(sample, q.quantity, setting)
                             : tr("Set the %1 to %2, then press Continue.").arg(q.quantity, setting);
        break;
    }
    }
    // A kind that no case handles leaves the text empty, and then there is no first character to
    // change.
    if (!text.isEmpty())
        text[0] = text[0].toUpper(); // "die Probe einlegen" begins the sentence
    question_->setText(text);
    // Kept before showProgress() below, which reads it to say that the session is waiting.
    answered_ = std::move(answered);
    prompt_->show();
    next_->setDefault(true);
    // With the focus on the button, the space bar answers too, without the mouse.
    next_->setFocus();
    showProgress();
}

void LabWindow::answer()
{
    if (!answered_)
        return;
    // Hidden before the call below, not after it: the next step may ask another question at once,
    // and its prompt must stay visible.
    prompt_->hide();
    // The member is emptied before the function runs. A question asked from within it stores its
    // own answer there, which clearing afterwards would erase; a second press finds nothing to
    // call.
    std::exchange(answered_, {})();
}

// Closing during a session takes two rounds. The first is refused, notes the wish and aborts; once
// the session is gone, sessionFinished() calls close() again, and this time workKept() decides.
// Another close while the session is still ending is accepted without that question.
void LabWindow::closeEvent(QCloseEvent *event)
{
    if (running_ && !closeWhenOver_) {
        closeWhenOver_ = true;
        event->ignore();
        abort();
        return;
    }
    if (running_ || workKept()) {
        event->accept();
        return;
    }
    // The wish to close is forgotten, or the end of a later session would close the window by
    // itself.
    closeWhenOver_ = false;
    event->ignore();
}

// Runs inside a call from the session, so it works in two steps: the question and the live run are
// cleared at once, while whatever needs running_ to be empty waits for the event loop.
void LabWindow::sessionFinished(int code)
{
    // How it ended, where not as planned, stays in the status bar until the next Start.
    if (code == exitcode::LinkLost)
        finished_ = tr("The link to the counter went away: the run is recorded as interrupted. The next run "
                       "counts once the counter is back.");
    else if (code == exitcode::Interrupted)
        finished_ = tr("Aborted: the run is recorded as aborted.");
    else
        finished_.clear();
    progressTimer_.setEnabled(false);
    answered_ = {};
    prompt_->hide();
    session_.dropLive();
    // The session goes once its own call has returned.
    QTimer::singleShot(0, this, [this] {
        // Emptied first, since updateEnabled(), showProgress() and closeEvent() judge by it
        // whether a session runs.
        running_.reset();
        bench_.sessionOver();
        updateEnabled();
        showProgress();
        session_.setFitChoices(session_.experiment()); // the final fit, with its p
        // Comes last: closeEvent() now finds no session and can ask about unsaved work, the run
        // just ended included.
        if (closeWhenOver_)
            close();
    });
}

void LabWindow::showBenchState()
{
    switch (bench_.state()) {
    case LabBench::State::Closed:
        connection_->setText(tr("no port open"));
        break;
    case LabBench::State::Connecting:
        connection_->setText(tr("waiting for the counter…"));
        break;
    case LabBench::State::NoAnswer:
        connection_->setText(tr("no connection"));
        break;
    case LabBench::State::Connected:
        connection_->setText(tr("connected"));
        break;
    case LabBench::State::Lost:
        connection_->setText(tr("link lost: waiting for the counter to come back"));
        break;
    }
    // Latin-1 gives a character for any byte, so an identification with odd bytes is still shown.
    identification_->setText(QString::fromLatin1(bench_.identification()));
}

// Chooses the one line of the status: without a session, how the last one ended goes before
// “Ready...”; with one, an open question goes before the time left.
void LabWindow::showProgress()
{
    if (!running_) {
        progress_->setText(!finished_.isEmpty()                              ? finished_
                           : bench_.state() == LabBench::State::Connected ? tr("Ready...")
                                                                          : QString());
        return;
    }
    if (answered_ || !running_->counting()) {
        progress_->setText(tr("Waiting for Continue"));
        return;
    }
    const RunReport &r = running_->current();
    // Widened to 64 bits before multiplying: at 60 000 ms a minute, 35 792 min would already
    // exceed 32 bits. A run of 10 min with 90 000 ms elapsed has 510 000 ms left, which is 8 min
    // 30 s.
    const qint64 left = qint64(r.presetMinutes) * platform_.minuteMs - running_->runElapsedMs();
    QString text = r.background ? tr("background") : tr("run %1").arg(r.index);
    text += tr(": %1 left").arg(minutesAndSeconds(left));
    // Before the first poll there is no count, and back() needs one.
    if (!r.polls.empty())
        text += tr(", %1 pulses").arg(pictureNumbers().toString(r.polls.back().count));
    progress_->setText(text);
}

// Gathers changes: several in one turn of the event loop lead to a single redraw, after the code
// that made them has returned.
void LabWindow::sessionChanged()
{
    if (redrawQueued_)
        return;
    redrawQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the redraw, so a change made during it queues another one and is not
        // lost.
        redrawQueued_ = false;
        redraw();
    });
}

// Brings the widgets in line with the session. The table, the graph and the range boxes get the
// same list of points, which pointClicked() relies on to find a graph's point in the table.
void LabWindow::redraw()
{
    showRuns();
    showClass();
    const QList<LabPoint> points = session_.points();
    points_->setPoints(points, session_.experiment().inIntervals() ? tr("t, min") : tableTitleOf(session_));
    // The columns' widths from the first rows; after them each row appended
    // would measure them again (the text of 40 rows a column at every poll).
    const auto widths = points.size() > 40 ? QHeaderView::Interactive : QHeaderView::ResizeToContents;
    if (table_->horizontalHeader()->sectionResizeMode(0) != widths) {
        // Up to 40 points the header measures by itself. At the 41st it switches to Interactive,
        // which measures nothing, so the columns are fitted once by hand here.
        table_->horizontalHeader()->setSectionResizeMode(widths);
        if (widths == QHeaderView::Interactive)
            table_->resizeColumnsToContents();
    }
    GraphView view = graphViewOf(session_, points);
    // Where the graph is small (a small screen, a high scale) its data keep
    // the room the legend's keys and the pulls would take; a picture
    // exported has them.
    view.legend = view.pulls = plot_->height() >= 360;
    showValues(view);
    graph_->show(view);
    const QString text = resultLines(session_).join(u'\n');
    // Set only when it differs, since setPlainText() would throw away the student's selection and
    // scroll position at a poll that changed nothing.
    if (result_->toPlainText() != text)
        result_->setPlainText(text);
    showRange(points);
    showProgress();
    // The fit's return calls redraw() again, so fits follow one another until none is pending.
    if (session_.fitPending())
        startFit();
}

void LabWindow::showRuns()
{
    // Several runs of a decay or a Poisson test: each one ticked when shown,
    // the current one chosen.
    const QList<int> places = session_.experiment().inIntervals() ? session_.samplePlaces() : QList<int>();
    // The live run counts as well: one recorded run and one being counted already make the list
    // worth showing.
    const bool several = places.size() + (session_.live() ? 1 : 0) > 1;
    const std::optional<int> current = session_.shownPlace();
    QString shown;
    // A short text of what the list would show, to compare with the last: places 0 and 2, the
    // first ticked and current, the second unticked, give “0:1:1;2:0:0;”.
    for (const int place : places)
        shown += QStringLiteral("%1:%2:%3;").arg(place).arg(session_.runShown(place)).arg(current == place);
    if (runsBox_->isVisible() != several)
        runsBox_->setVisible(several);
    // An unchanged list is left alone, which keeps its scroll position and spares the rebuilding
    // at each poll.
    if (!several || shown == runsShown_)
        return;
    runsShown_ = shown;
    // Filling the list sets ticks and the current row, which would otherwise be heard as clicks of
    // the student.
    const QSignalBlocker quiet(runList_);
    runList_->clear();
    for (const int place : places) {
        const ExperimentRun &run = session_.runs().at(place);
        QStringList about;
        if (run.start.isValid())
            about << run.start.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        if (!run.counter.isEmpty())
            about << run.counter;
        if (run.outcome == QLatin1String("aborted"))
            about << tr("aborted");
        else if (run.outcome == QLatin1String("interrupted"))
            about << tr("interrupted");
        auto *item = new QListWidgetItem(runName(run) + (about.isEmpty() ? QString() : u'\n' + about.join(QStringLiteral(", "))));
        // The item carries its run's place in the session, which need not be its row in this list.
        item->setData(Qt::UserRole, place);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(session_.runShown(place) ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(item->text());
        runList_->addItem(item);
        if (current == place)
            runList_->setCurrentItem(item);
    }
}

void LabWindow::showClass()
{
    const std::optional<ClassResults> results =
        session_.experiment().inIntervals() && session_.samplePlaces().size() > 1 ? session_.classOfRuns() : std::nullopt;
    // Nothing to show and nothing shown before: the usual case for a single run, left without
    // touching the tabs.
    if (!results && !class_->results())
        return;
    class_->setResults(results);
    // indexOf() is negative while the page is no tab, so it is added once and not again at the
    // next redraw.
    if (results && below_->indexOf(classPage_) < 0)
        below_->addTab(classPage_, tr("Class"));
    else if (!results && below_->indexOf(classPage_) >= 0)
        below_->removeTab(below_->indexOf(classPage_));
    if (!results) {
        classSummary_->clear();
        return;
    }
    // Room for up to four of the class's rows: a marked one seen without scrolling.
    const int rows = std::min<int>(class_->rowCount(), 4);
    // Header, rows, scroll bar and both frame edges: with 24, two rows of 30, 14 and a frame of 1
    // that is 24 + 60 + 14 + 2 = 100 pixels.
    classView_->setMinimumHeight(classView_->horizontalHeader()->sizeHint().height()
                                 + rows * classView_->verticalHeader()->defaultSectionSize()
                                 + classView_->horizontalScrollBar()->sizeHint().height() + 2 * classView_->frameWidth());
    QStringList lines = classSummary(*results, session_.experiment().options().joint ? session_.joint() : std::nullopt,
                                     session_.experiment().options().joint ? session_.jointError() : QString());
    if (session_.fitPending())
        lines.prepend(tr("The fits of the runs as they are now are being made…"));
    classSummary_->setText(lines.join(u'\n'));
}

void LabWindow::showReportFields()
{
    // Set as in showForm(), so filling the fields is not taken for typing. A text that already
    // agrees is not set again, which keeps the cursor where it is.
    showingForm_ = true;
    if (group_->text() != session_.group())
        group_->setText(session_.group());
    if (note_->toPlainText() != session_.note())
        note_->setPlainText(session_.note());
    showingForm_ = false;
}

// Backgrounds are passed over, as their x is no place on the axis; without another point the boxes
// keep what they have.
void LabWindow::showRange(const QList<LabPoint> &points)
{
    // Until the range is asked for, its boxes follow the points' own extent:
    // ticked, the fit keeps every point until the student narrows it.
    if (rangeOn_->isChecked())
        return;
    double low = 0, high = 0;
    bool any = false;
    for (const LabPoint &p : points)
        if (!p.background) {
            low = any ? std::min(low, p.x) : p.x;
            high = any ? std::max(high, p.x) : p.x;
            any = true;
        }
    if (!any)
        return;
    const QSignalBlocker quietLow(rangeLow_), quietHigh(rangeHigh_);
    // Rounded outwards to the boxes' hundredths: points from 0.333 to 9.667 give 0.33 and 9.67.
    // Rounding to the nearest could leave an end point just outside the range.
    rangeLow_->setValue(std::floor(low * 100) / 100);
    rangeHigh_->setValue(std::ceil(high * 100) / 100);
}

// One fit at a time, made in the thread pool so the window stays responsive. The task is taken
// from the session here, in the window's thread; the worker uses only that and its own result.
void LabWindow::startFit()
{
    if (fitting_)
        return; // the one made now asks for the next when it is back
    fitting_ = true;
    // Brought back through the application, to a window that may be gone by then.
    QThreadPool::globalInstance()->start([window = QPointer<LabWindow>(this), task = session_.fitTask()] {
        const LabSession::FitOutcome outcome = LabSession::fitOf(task);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [window, outcome] {
                // Tested in the application's thread, where the window is destroyed too, so it
                // cannot vanish between this test and the lines below.
                if (!window)
                    return;
                // Cleared first, because startFit(), called below or through redraw(), returns at
                // once while it is set.
                window->fitting_ = false;
                // A fit that is taken is drawn, and redraw() starts the next if one is pending.
                // One not taken leaves nothing new to draw, so a pending fit is started directly.
                if (window->session_.takeFit(outcome))
                    window->redraw();
                else if (window->session_.fitPending())
                    window->startFit();
            },
            Qt::QueuedConnection);
    });
}

void LabWindow::pointClicked(const QPointF &pixel)
{
    const auto index = graph_->pointAt(pixel);
    if (!index)
        return;
    // The graph draws the points of the table that are no background, in order.
    int seen = 0;
    const QList<LabPoint> &rows = points_->points();
    // seen counts only the rows that are no background, since && skips the increment for the
    // others. With a background in row 0 and points in rows 1 and 2, the graph's point 1 is row 2.
    for (int row = 0; row < rows.size(); ++row)
        if (!rows.at(row).background && seen++ == *index) {
            togglePoint(row);
            table_->selectRow(row);
            return;
        }
}

void LabWindow::togglePoint(int row)
{
    const QList<LabPoint> &rows = points_->points();
    if (row < 0 || row >= rows.size())
        return;
    const LabPoint &p = rows.at(row);
    // Told to the session, not the table: the new state comes back through the redraw, so table,
    // graph and fit agree.
    session_.setExcluded(p.place, p.interval, !p.excluded);
}

void LabWindow::updateEnabled()
{
    const bool idle = !running_;
    const bool ready = idle && bench_.state() == LabBench::State::Connected;
    start_->setEnabled(ready);
    startAction_->setEnabled(ready);
    // Runs can only be joined where they are counted in intervals, and only to runs that exist.
    keepAction_->setEnabled(ready && session_.experiment().inIntervals() && !session_.runs().isEmpty());
    joint_->setEnabled(session_.experiment().model() == QLatin1String("decay"));
    abort_->setEnabled(!idle);
    abortAction_->setEnabled(!idle);
    port_->setEnabled(idle);
    protocol_->setEnabled(idle);
    experiment_->setEnabled(idle);
    // The fields that describe the measurement are locked during a session; those of the fit are
    // not among them, in keeping with fitChoicesChanged().
    for (QWidget *field : std::initializer_list<QWidget *>{minutes_, interval_, runs_, background_, label_, quantity_,
                                                           unit_, values_, runsEach_})
        field->setEnabled(idle);
}

void LabWindow::showSession(const LabSession &session)
{
    if (running_)
        return;
    // The assignment below overwrites the callback with that of the session given. The window's
    // own is put back, or later changes would no longer reach it.
    const auto onChanged = session_.OnChanged;
    session_ = session;
    session_.OnChanged = onChanged;
    session_.setFitsElsewhere(true);
    // Just as it was handed over, the session has no changes to ask about.
    session_.markSaved();
    finished_.clear();
    showForm(session_.experiment());
    showReportFields();
    // Another session may give the same short text as the last one; emptied, it makes showRuns()
    // build the list anew.
    runsShown_.clear();
    // The session's counter is chosen again, for its next runs.
    if (const auto protocol = counter::protocolNamed(session_.counterProtocol()))
        setProtocol(*protocol);
    {
        // Blocked, since the range is read from the session here and must not be written back half
        // set.
        const QSignalBlocker quietOn(rangeOn_), quietLow(rangeLow_), quietHigh(rangeHigh_);
        rangeOn_->setChecked(session_.range().has_value());
        if (session_.range()) {
            rangeLow_->setValue(session_.range()->first);
            rangeHigh_->setValue(session_.range()->second);
        }
    }
    updateEnabled();
    redraw();
}
