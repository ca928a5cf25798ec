#pragma once
// geiger-lab's window: the counter on its port, the experiment chosen with its
// few fields, the graph growing at every poll with the fit redone, the table
// of points where a click leaves one out of the fit, and the result box;
// several runs at once (a class's groups) over each other with the list of
// runs, the class's table and the joint fit; the lab report, as a PDF or
// printed, with the group and a note typed in the window.
#include "lab/LabBench.h"
#include "lab/LabSession.h"
#include "report/LabReport.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class Clock;
class ErrorSink;
class ClassTable;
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
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPrinter;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTabWidget;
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
    // "RECORD" or "RECORD:RUNS" as the command line's --open gives it: every run named.
    bool openRecordRuns(const QString &recordAndRuns, const QString &model);
    // The runs of a record or a session file added to the session shown.
    bool addRecord(const QString &runsPath, const QList<qint64> &runs);
    bool addSessionFile(const QString &path);
    bool exportGraph(const QString &path);
    bool exportWorkbookTo(const QString &path);
    // The lab report of the session shown: as a PDF of A4 pages, or on a printer's.
    LabReport report();
    bool writeReportTo(const QString &path);
    bool printReport(QPrinter &printer);
    // The class's table on the clipboard, as text and as a table.
    void copyClassTable();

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
    QWidget *buildRuns();
    QWidget *buildReportBox();
    QWidget *buildClass();
    void buildFileMenu(QMenu *file);
    void wire();

    // What the form holds, and the form shown for an experiment.
    LabExperiment formExperiment() const;
    void showForm(const LabExperiment &experiment);
    void experimentChosen();
    void fitChoicesChanged();
    void rangeChanged();
    void rangeDragged(double low, double high);
    void showValues(GraphView &view) const; // as counted, R − B or ln(R − B), as the View menu says

    // The session of runs on the counter; keepRuns: the new run joins the runs shown.
    void start(bool keepRuns = false);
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
    // File > Open record…: the record chosen, then its runs in a dialog.
    void chooseRecordRuns();
    bool askPrint();

    // The points, the graph and the result: redrawn once after a burst of changes.
    void sessionChanged();
    void redraw();
    void showRange(const QList<LabPoint> &points);
    // The list of runs, the class's table and the report's fields as the session has them.
    void showRuns();
    void showClass();
    void showReportFields();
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
    QAction *overlaid_ = nullptr;
    QAction *joint_ = nullptr;
    QAction *netRate_ = nullptr;
    QAction *lnNetRate_ = nullptr;
    QAction *startAction_ = nullptr;
    QAction *keepAction_ = nullptr;
    QAction *abortAction_ = nullptr;
    QLabel *progress_ = nullptr;
    QWidget *runsBox_ = nullptr;
    QListWidget *runList_ = nullptr;
    QString runsShown_; // what the list shows, to fill it only when that changes
    QTabWidget *below_ = nullptr; // the result, the class
    QWidget *classPage_ = nullptr;
    QTableView *classView_ = nullptr;
    ClassTable *class_ = nullptr;
    QLabel *classSummary_ = nullptr;
    QLineEdit *group_ = nullptr;
    QPlainTextEdit *note_ = nullptr;
};
