#pragma once
// geiger-lab's window: the counter on its port, the experiment chosen with its
// few fields, the graph growing at every poll with the fit redone, the table
// of points where a click leaves one out of the fit, and the result box.
#include "lab/LabBench.h"
#include "lab/LabSession.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class Clock;
class ErrorSink;
class ExperimentGraph;
struct GraphView;
class MeasuringSession;
class PointTable;
class QAction;
class QCheckBox;
class QComboBox;
class QCustomPlot;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableView;
class QWidget;

// What the window stands on: the clock under its timers, the serial device,
// the system's list of serial ports, where failures are shown, the length of
// a minute (tests shorten it; the polls keep their period), and the folder of
// the record (brenk.ini's, the working directory).
struct LabPlatform {
    Clock &clock;
    SerialDeviceFactory makeDevice;
    ErrorSink &errors;
    std::function<QStringList()> listPorts;
    qint64 minuteMs = 60000;
    QString recordDirectory;
};

class LabWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit LabWindow(const LabPlatform &platform, QWidget *parent = nullptr);
    ~LabWindow() override;

    // The port the counter is on; connects at once.
    void connectTo(const QString &port);
    // The family of counter on the port, as the list beside it chooses it;
    // setCounter with the line's speed too (none: the protocol's own).
    void setProtocol(counter::Protocol protocol);
    void setCounter(const counter::CounterSetup &setup);
    // Shows a session (opened from a file or a record) in place of the one shown.
    void showSession(const LabSession &session);
    LabSession &session() { return session_; }
    const LabBench &bench() const { return bench_; }
    bool measuring() const { return running_ != nullptr; }

    // The file operations of the menu, also for the command line and tests.
    bool openSessionFile(const QString &path);
    bool saveSessionFile(const QString &path);
    bool openRecord(const QString &runsPath, const QList<qint64> &runs, const QString &model);
    bool exportGraph(const QString &path);
    bool exportWorkbookTo(const QString &path);

protected:
    // Closed while a run counts: the run is stopped with "$S" and recorded as
    // aborted first, then the window closes; asked again, it closes at once.
    // Closed with changes not saved: asked first (Save, Discard, Cancel).
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void protocolChosen();
    // Building the window, in named steps.
    void buildMenus();
    void fitToScreen();
    QWidget *buildControls();
    QWidget *buildCounterBox();
    QWidget *buildExperimentBox();
    QWidget *buildFields();
    QWidget *buildPrompt();
    QWidget *buildGraphAndResult();
    QWidget *buildRange();
    QWidget *buildTable();
    void wire();

    // What the form holds, and the form shown for an experiment.
    LabExperiment formExperiment() const;
    void showForm(const LabExperiment &experiment);
    void experimentChosen();
    void fitChoicesChanged();
    void rangeChanged();
    void rangeDragged(double low, double high);
    void showValues(GraphView &view) const; // as counted, R − B or ln(R − B), as the View menu says

    // The session of runs on the counter.
    void start();
    void abort();
    void ask(const SessionQuestion &question, std::function<void()> answered);
    void answer();
    void sessionFinished(int code);
    void showBenchState();
    void showProgress();

    // Changes not saved: asked whether to save them first; false when the
    // student cancels (or the save failed), and the step asked for stays undone.
    bool workKept();
    bool saveWork();
    // All runs of a large record: asked first, with what they cost.
    bool recordAffordable(const QString &runsPath, const QList<qint64> &runs);

    // The points, the graph and the result: redrawn once after a burst of changes.
    void sessionChanged();
    void redraw();
    void showRange(const QList<LabPoint> &points);
    // The fits that may take seconds, made beside the window (fitPending).
    void startFit();
    void pointClicked(const QPointF &pixel);
    void togglePoint(int row);
    void updateEnabled();

    QString chooseFile(bool save, const QString &title, const QString &filter, const QString &suffix);

    LabPlatform platform_;
    LabBench bench_;
    LabSession session_;
    QString sessionPath_; // the file the session was opened from or saved to
    QString finished_;    // how the last session of runs ended, when not as planned
    bool fitting_ = false; // a fit is being made beside the window, one at a time
    std::unique_ptr<MeasuringSession> running_;
    std::function<void()> answered_;
    bool redrawQueued_ = false;
    bool closeWhenOver_ = false;
    bool showingForm_ = false;
    TTimer progressTimer_;

    // The controls, owned by the window.
    QSplitter *columns_ = nullptr; // the form, the graph with the result, the table
    QSplitter *graphAndResult_ = nullptr;
    QWidget *controls_ = nullptr;
    QComboBox *port_ = nullptr;
    QComboBox *protocol_ = nullptr;
    QLabel *connection_ = nullptr;
    QLabel *identification_ = nullptr;
    QComboBox *experiment_ = nullptr;
    QLabel *hint_ = nullptr;
    QFormLayout *fields_ = nullptr;
    QSpinBox *minutes_ = nullptr;
    QSpinBox *interval_ = nullptr;
    QSpinBox *runs_ = nullptr;
    QSpinBox *background_ = nullptr;
    QLineEdit *label_ = nullptr;
    QLineEdit *quantity_ = nullptr;
    QLineEdit *unit_ = nullptr;
    QLineEdit *values_ = nullptr;
    QSpinBox *runsEach_ = nullptr;
    QCheckBox *doubleDecay_ = nullptr;
    QCheckBox *freeExponent_ = nullptr;
    QLineEdit *absorber_ = nullptr;
    QLineEdit *density_ = nullptr;
    QPushButton *start_ = nullptr;
    QPushButton *abort_ = nullptr;
    QWidget *prompt_ = nullptr;
    QLabel *question_ = nullptr;
    QPushButton *next_ = nullptr;
    QCustomPlot *plot_ = nullptr;
    std::unique_ptr<ExperimentGraph> graph_;
    QPlainTextEdit *result_ = nullptr;
    QTableView *table_ = nullptr;
    PointTable *points_ = nullptr;
    QCheckBox *rangeOn_ = nullptr;
    QDoubleSpinBox *rangeLow_ = nullptr;
    QDoubleSpinBox *rangeHigh_ = nullptr;
    QAction *logY_ = nullptr;
    QAction *netRate_ = nullptr;
    QAction *lnNetRate_ = nullptr;
    QAction *startAction_ = nullptr;
    QAction *abortAction_ = nullptr;
    QLabel *progress_ = nullptr;
};
