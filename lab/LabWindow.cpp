// The lab window's construction: its menus, the counter's box, the
// experiment's form, the graph with the result box, the table, and their wiring.
#include "lab/LabWindow.h"

#include "experiment/Session.h"
#include "graph/ExperimentGraph.h"
#include "lab/ClassTable.h"
#include "lab/LabGraph.h"
#include "lab/PointTable.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <qcustomplot.h>

namespace {

// The box has no parent yet: the form row it is put in takes it over. The object name lets it be
// found by findChild.
QSpinBox *spinBox(int low, int high, int value, const QString &name)
{
    auto *box = new QSpinBox;
    // The range goes first, because setValue clamps to the range in force and a new spin box has 0
    // to 99. With the two lines swapped, a start value of 120 would silently become 99.
    box->setRange(low, high);
    box->setValue(value);
    box->setObjectName(name);
    return box;
}

QLineEdit *lineEdit(const QString &name)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(name);
    return edit;
}

} // namespace

// The menus can be built first because their lambdas look at plot_, table_, runList_ and the rest
// when triggered, not when made. wire() and fitToScreen() use the widgets at once, so they come
// after all the build functions; the calls after them fill the finished window.
LabWindow::LabWindow(const LabPlatform &platform, QWidget *parent)
    : QMainWindow(parent), platform_(platform), bench_(platform.clock, platform.makeDevice, platform.errors),
      progressTimer_(platform.clock, 1000)
{
    setWindowTitle(tr("Geiger counter lab"));
    buildMenus();
    columns_ = new QSplitter(Qt::Horizontal);
    columns_->addWidget(controls_ = buildControls());
    columns_->addWidget(buildGraphAndResult());
    columns_->addWidget(buildTable());
    // The middle column, the graph, takes the width gained when the window grows; the form and the
    // table keep theirs.
    columns_->setStretchFactor(1, 1);
    columns_->setChildrenCollapsible(false);
    setCentralWidget(columns_);
    progress_ = new QLabel;
    progress_->setObjectName(QStringLiteral("progress"));
    statusBar()->addWidget(progress_, 1);
    // The long fits (a run's end, a session opened) beside the window.
    session_.setFitsElsewhere(true);
    // connect takes the widget pointers as they stand at the call, so a widget built after this
    // line would stay unconnected.
    wire();
    fitToScreen();
    showForm(session_.experiment());
    showBenchState();
    updateEnabled();
    redraw();
}

// The members are still alive in this body, and the widgets are deleted later still, by the base
// class. The two callbacks are taken off before running_ is let go, so that a change of the
// session or a tick of the timer during the teardown no longer redraws a window that is going
// away.
LabWindow::~LabWindow()
{
    progressTimer_.OnTimer = nullptr;
    session_.OnChanged = nullptr;
    running_.reset();
}

void LabWindow::buildMenus()
{
    buildFileMenu(menuBar()->addMenu(tr("&File")));

    QMenu *measure = menuBar()->addMenu(tr("&Measurement"));
    startAction_ = measure->addAction(tr("&Start"), QKeySequence(Qt::Key_F5), this, [this] { start(); });
    keepAction_ = measure->addAction(tr("Start and &keep the runs shown"), QKeySequence(Qt::SHIFT | Qt::Key_F5), this,
                                     [this] { start(true); });
    abortAction_ = measure->addAction(tr("&Abort"), QKeySequence(Qt::Key_Escape), this, [this] { abort(); });
    // Leads to the same answer() as the prompt's button. The shortcut belongs to the menu and not
    // to that button, so it does not depend on the prompt box being visible.
    measure->addAction(tr("&Continue"), QKeySequence(Qt::CTRL | Qt::Key_Return), this, [this] { answer(); });
    measure->addSeparator();
    joint_ = measure->addAction(tr("Fit the runs &jointly"));
    joint_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    joint_->setCheckable(true);
    connect(joint_, &QAction::toggled, this, [this] { fitChoicesChanged(); });

    QMenu *view = menuBar()->addMenu(tr("&View"));
    logY_ = view->addAction(tr("&Logarithmic rate axis"));
    logY_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    logY_->setCheckable(true);
    connect(logY_, &QAction::toggled, this, [this] { fitChoicesChanged(); });
    auto *values = new QActionGroup(this); // a decay's points as counted, as R − B or as ln(R − B)
    // At most one of the two is ticked, and clicking the ticked one clears it, which brings back
    // the points as counted. A plainly exclusive group would leave no way back once one was
    // chosen.
    values->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    netRate_ = view->addAction(tr("&Net rate R − B"));
    lnNetRate_ = view->addAction(tr("Net rate's logarith&m, ln(R − B)"));
    netRate_->setObjectName(QStringLiteral("netRate"));
    lnNetRate_->setObjectName(QStringLiteral("lnNetRate"));
    for (QAction *action : {netRate_, lnNetRate_}) {
        action->setCheckable(true);
        values->addAction(action);
        // Goes to sessionChanged(), the refresh used after a change of the session and after a
        // resize, and not to fitChoicesChanged() as the other ticks of this menu do. Going from
        // one view to the other toggles both actions, one off and one on, so the refresh runs
        // twice.
        connect(action, &QAction::toggled, this, [this] { sessionChanged(); });
    }
    overlaid_ = view->addAction(tr("Runs &over each other"));
    overlaid_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    overlaid_->setCheckable(true);
    // Ticked before the connect below: setChecked sends toggled, and fitChoicesChanged() would
    // then run while the form and the graph are not built yet.
    overlaid_->setChecked(true);
    connect(overlaid_, &QAction::toggled, this, [this] { fitChoicesChanged(); });
    view->addAction(tr("&Table"), QKeySequence(Qt::CTRL | Qt::Key_T), this, [this] {
        below_->setCurrentIndex(0);
        table_->setFocus();
    });
    view->addAction(tr("&Graph"), QKeySequence(Qt::CTRL | Qt::Key_G), this, [this] { plot_->setFocus(); });
    view->addAction(tr("&Runs"), QKeySequence(Qt::CTRL | Qt::Key_U), this, [this] {
        // The box starts hidden (buildRuns); without this test the focus would be asked for a list
        // nobody can see.
        if (runsBox_->isVisible())
            runList_->setFocus();
    });
    view->addAction(tr("&Class"), QKeySequence(Qt::CTRL | Qt::Key_K), this, [this] {
        // The class page is a tab at some times and not at others; while it is none, indexOf gives
        // -1 and the key does nothing.
        if (below_->indexOf(classPage_) < 0)
            return;
        below_->setCurrentWidget(classPage_);
        classView_->setFocus();
    });
    // Steps round in a circle: with three runs, row 2 goes to (2 + 1) % 3 = 0. The test for more
    // than one run also keeps the remainder from dividing by zero on an empty list. Setting the
    // row is enough, since wire() passes the list's new current item on to the session.
    view->addAction(tr("Next r&un"), QKeySequence(Qt::CTRL | Qt::Key_PageDown), this, [this] {
        if (runList_->count() > 1)
            runList_->setCurrentRow((runList_->currentRow() + 1) % runList_->count());
    });
    // The count is added before the 1 is taken off, because % in C++ keeps the sign: with three
    // runs, row 0 goes to (0 + 3 - 1) % 3 = 2, where (0 - 1) % 3 would give -1, no row at all.
    view->addAction(tr("&Previous run"), QKeySequence(Qt::CTRL | Qt::Key_PageUp), this, [this] {
        if (runList_->count() > 1)
            runList_->setCurrentRow((runList_->currentRow() + runList_->count() - 1) % runList_->count());
    });
}

// The actions that call chooseFile() here pass true first when the file is to be written and false
// when it is to be read. An empty path means that no file was chosen, and the action then ends
// without doing anything.
void LabWindow::buildFileMenu(QMenu *file)
{
    file->addAction(tr("&Open session…"), QKeySequence::Open, this, [this] {
        // Asked before the file chooser opens, so that a no leaves the session as it is and no
        // file has been picked in vain.
        if (!workKept())
            return;
        if (const QString path = chooseFile(false, tr("Open session"), tr("Sessions (*.json)"), {}); !path.isEmpty())
            openSessionFile(path);
    });
    file->addAction(tr("&Save session…"), QKeySequence::Save, this, [this] {
        if (const QString path = chooseFile(true, tr("Save session"), tr("Sessions (*.json)"), QStringLiteral("json"));
            !path.isEmpty())
            saveSessionFile(path);
    });
    file->addAction(tr("Open &record…"), QKeySequence(Qt::CTRL | Qt::Key_R), this, [this] { chooseRecordRuns(); });
    file->addAction(tr("A&dd a session's runs…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), this, [this] {
        if (const QString path = chooseFile(false, tr("Add a session's runs"), tr("Sessions (*.json)"), {});
            !path.isEmpty())
            addSessionFile(path);
    });
    file->addSeparator();
    file->addAction(tr("Write the re&port…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), this, [this] {
        if (const QString path = chooseFile(true, tr("Write the report"), tr("Reports (*.pdf)"), QStringLiteral("pdf"));
            !path.isEmpty())
            writeReportTo(path);
    });
    file->addAction(tr("Pr&int the report…"), QKeySequence::Print, this, [this] { askPrint(); });
    file->addAction(tr("&Export graph…"), QKeySequence(Qt::CTRL | Qt::Key_E), this, [this] {
        if (const QString path = chooseFile(true, tr("Export graph"), tr("Pictures (*.png *.svg *.pdf)"),
                                            QStringLiteral("png"));
            !path.isEmpty())
            exportGraph(path);
    });
    file->addAction(tr("Export &workbook…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), this, [this] {
        if (const QString path = chooseFile(true, tr("Export workbook"), tr("Workbook (*.xlsx)"), QStringLiteral("xlsx"));
            !path.isEmpty())
            exportWorkbookTo(path);
    });
    // Not the plain copy key: that one stays with the widget that has the focus, such as the text
    // of the result box or the class table with its own copy action (buildClass).
    file->addAction(tr("&Copy the class's table"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), this,
                    [this] { copyClassTable(); });
    file->addSeparator();
    // Goes through close(), so the quit key sends the same close event as the window's own close
    // button.
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, &QWidget::close);
}

// Needs the widgets built, as it starts from the form's size hint and the result box's font, and
// replaces the minimum sizes that buildGraphAndResult() gave the graph and the result box.
void LabWindow::fitToScreen()
{
    // The window fits the screen it opens on at any scale (a 1600 x 1000
    // screen at 200 % is 800 x 500): the form and the table give way, each
    // to a share of the screen's width, and the graph takes the rest.
    const QSize room = screen() ? screen()->availableSize() : QSize(1280, 800);
    // With 800 x 500 available the form gets at most 800 / 4 = 200 and the table min(300, 7200 /
    // 50) = 144. The table reaches its full 300 from a width of 1667. The product comes before the
    // division, as 9 / 50 alone is 0 in whole numbers.
    const int formWidth = std::min(controls_->sizeHint().width(), room.width() / 4);
    const int tableWidth = std::min(300, room.width() * 9 / 50);
    controls_->setMinimumWidth(formWidth);
    table_->setMinimumWidth(tableWidth);
    // With 800 x 500 available this is 240 x 200; the full 360 x 260 holds from 1200 x 650 on.
    plot_->setMinimumSize(std::min(360, room.width() * 3 / 10), std::min(260, room.height() * 2 / 5));
    result_->setMinimumHeight(std::min(result_->fontMetrics().lineSpacing() * 5, room.height() / 8));
    // Room for the form, a graph a report can take and the table; a window
    // frame's edges within the screen too. The graph three quarters of its
    // column, the result box under it the rest.
    const QSize size = QSize(1240, 800).boundedTo(room - QSize(16, 48));
    resize(size);
    // With 800 x 500 available the window is 784 x 452, and a form of 200 and a table of 144 leave
    // 440 for the graph's column. max(1, …) keeps that share positive where the two side columns
    // would use up the whole width. The splitter evens out what its handles take.
    columns_->setSizes({formWidth, std::max(1, size.width() - formWidth - tableWidth), tableWidth});
    // For a height of 452 that is 339 for the graph and 113 for the result box with its tabs.
    graphAndResult_->setSizes({size.height() * 3 / 4, size.height() / 4});
}

QWidget *LabWindow::buildControls()
{
    auto *panel = new QWidget;
    auto *layout = new QVBoxLayout(panel);
    layout->addWidget(buildCounterBox());
    layout->addWidget(buildExperimentBox());
    layout->addWidget(buildPrompt());
    layout->addWidget(buildRuns());
    layout->addWidget(buildReportBox());
    // Takes up the spare height, so that the boxes stay together at the top instead of being
    // spread over a tall window.
    layout->addStretch(1);
    // Scrolled where the screen is smaller than the form (fitToScreen).
    auto *scroll = new QScrollArea;
    scroll->setWidget(panel);
    // The panel follows the width of the scroll area; otherwise it would keep its own size and the
    // fields would not widen with the column.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // fitToScreen() may make the form narrower than its contents; the ends of the fields are then
    // reached by scrolling sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setObjectName(QStringLiteral("form"));
    return scroll;
}

QWidget *LabWindow::buildCounterBox()
{
    auto *box = new QGroupBox(tr("Counter"));
    auto *form = new QFormLayout(box);
    port_ = new QComboBox;
    port_->setObjectName(QStringLiteral("port"));
    port_->setEditable(true);
    // A name typed in is not added to the list, which stays as listPorts gave it.
    port_->setInsertPolicy(QComboBox::NoInsert);
    // The platform may come without listPorts: calling an empty std::function throws, so the list
    // is then left empty and a name can still be typed.
    port_->addItems(platform_.listPorts ? platform_.listPorts() : QStringList());
    auto *portLabel = new QLabel(tr("COM-&Port:"));
    portLabel->setBuddy(port_);
    form->addRow(portLabel, port_);
    // The family of counter on the port, each at its own speed.
    protocol_ = new QComboBox;
    protocol_->setObjectName(QStringLiteral("protocol"));
    // The second argument is the item's data, a fixed key that does not change with the translated
    // text beside it. LabSession's counterProtocol() uses the same keys, so changing one here
    // would part the two.
    protocol_->addItem(tr("the console's counter"), QStringLiteral("native"));
    protocol_->addItem(tr("Rad Pro"), QStringLiteral("radpro"));
    protocol_->addItem(tr("GQ GMC"), QStringLiteral("gmc"));
    protocol_->addItem(tr("a line a second"), QStringLiteral("cps-lines"));
    auto *protocolLabel = new QLabel(tr("Protocol:"));
    protocolLabel->setBuddy(protocol_);
    form->addRow(protocolLabel, protocol_);
    connection_ = new QLabel;
    connection_->setObjectName(QStringLiteral("connection"));
    form->addRow(tr("Connection:"), connection_);
    identification_ = new QLabel;
    identification_->setObjectName(QStringLiteral("identification"));
    identification_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(tr("Counter:"), identification_);
    return box;
}

QWidget *LabWindow::buildExperimentBox()
{
    auto *box = new QGroupBox(tr("Experiment"));
    auto *layout = new QVBoxLayout(box);
    experiment_ = new QComboBox;
    experiment_->setObjectName(QStringLiteral("experiment"));
    // The kind goes along as the item's data, so a choice can be read without relying on the order
    // or the translated name. The first item added becomes the current one and sends
    // currentIndexChanged; that has no effect here because wire() connects it later, when the
    // fields exist.
    for (const ExperimentInfo &info : experimentCatalogue())
        experiment_->addItem(info.name, int(info.kind));
    auto *chooser = new QLabel(tr("E&xperiment:"));
    chooser->setBuddy(experiment_);
    layout->addWidget(chooser);
    layout->addWidget(experiment_);
    hint_ = new QLabel;
    hint_->setObjectName(QStringLiteral("hint"));
    hint_->setWordWrap(true);
    layout->addWidget(hint_);
    layout->addWidget(buildFields());
    auto *buttons = new QHBoxLayout;
    start_ = new QPushButton(tr("&Start"));
    start_->setObjectName(QStringLiteral("start"));
    abort_ = new QPushButton(tr("A&bort"));
    abort_->setObjectName(QStringLiteral("abort"));
    buttons->addWidget(start_);
    buttons->addWidget(abort_);
    layout->addLayout(buttons);
    return box;
}

QWidget *LabWindow::buildFields()
{
    auto *fields = new QWidget;
    fields_ = new QFormLayout(fields);
    fields_->setContentsMargins(0, 0, 0, 0);
    // Mind the units: the minutes of a run and the background are in minutes, the interval is in
    // seconds, as the labels below say.
    minutes_ = spinBox(1, 300, 10, QStringLiteral("minutes"));
    interval_ = spinBox(1, 300, 10, QStringLiteral("interval"));
    runs_ = spinBox(1, 1000, 10, QStringLiteral("runs"));
    background_ = spinBox(0, 300, 0, QStringLiteral("background"));
    // The special text stands for the box's minimum, so it reads "none" at 0. Were the minimum
    // raised to 1, one minute of background would be shown as "none".
    background_->setSpecialValueText(tr("none"));
    label_ = lineEdit(QStringLiteral("label"));
    quantity_ = lineEdit(QStringLiteral("quantity"));
    unit_ = lineEdit(QStringLiteral("unit"));
    values_ = lineEdit(QStringLiteral("values"));
    // A placeholder is an example in grey and not the field's text: left alone, the field reads as
    // empty. The same holds for the density below.
    values_->setPlaceholderText(tr("0; 1; 2; 4"));
    runsEach_ = spinBox(1, 100, 1, QStringLiteral("runsEach"));
    doubleDecay_ = new QCheckBox(tr("T&wo half-lives"));
    doubleDecay_->setObjectName(QStringLiteral("doubleDecay"));
    freeExponent_ = new QCheckBox(tr("Expo&nent free"));
    freeExponent_->setObjectName(QStringLiteral("freeExponent"));
    absorber_ = lineEdit(QStringLiteral("absorber"));
    density_ = lineEdit(QStringLiteral("density"));
    density_->setPlaceholderText(tr("2,70"));
    // The buddy is what makes the & in a label a key: Alt and the letter then go to the field.
    // Without a buddy the label would show the & itself.
    const auto row = [this](const QString &text, QWidget *field) {
        auto *label = new QLabel(text);
        label->setBuddy(field);
        fields_->addRow(label, field);
    };
    row(tr("Minu&tes a run:"), minutes_);
    row(tr("&Interval, s:"), interval_);
    row(tr("&Runs:"), runs_);
    row(tr("Bac&kground, min:"), background_);
    row(tr("Samp&le:"), label_);
    row(tr("&Quantity:"), quantity_);
    row(tr("&Unit:"), unit_);
    row(tr("V&alues:"), values_);
    row(tr("Runs &each:"), runsEach_);
    // The tick boxes carry their own text and so take the whole row, without a label.
    fields_->addRow(doubleDecay_);
    fields_->addRow(freeExponent_);
    row(tr("Abs&orber:"), absorber_);
    row(tr("&Density, g/cm³:"), density_);
    return fields;
}

QWidget *LabWindow::buildPrompt()
{
    prompt_ = new QGroupBox(tr("Next step"));
    prompt_->setObjectName(QStringLiteral("prompt"));
    auto *layout = new QVBoxLayout(prompt_);
    question_ = new QLabel;
    question_->setObjectName(QStringLiteral("question"));
    question_->setWordWrap(true);
    next_ = new QPushButton(tr("&Continue"));
    next_->setObjectName(QStringLiteral("next"));
    layout->addWidget(question_);
    layout->addWidget(next_);
    // Hidden explicitly, since a child that is not would appear together with the window, with an
    // empty question.
    prompt_->hide();
    return prompt_;
}

QWidget *LabWindow::buildGraphAndResult()
{
    // Kept in a member too, because fitToScreen() sets the heights of the graph and the result box
    // once the window's size is known.
    auto *splitter = graphAndResult_ = new QSplitter(Qt::Vertical);
    plot_ = new QCustomPlot;
    plot_->setObjectName(QStringLiteral("graph"));
    plot_->setMinimumSize(360, 260);
    // The graph can be reached with Tab as well as by a click, so it can be used from the
    // keyboard.
    plot_->setFocusPolicy(Qt::StrongFocus);
    // Works on the plot by reference, so the plot must exist first and outlive it. It does:
    // members are destroyed before the base class deletes the child widgets, of which the plot is
    // one.
    graph_ = std::make_unique<ExperimentGraph>(*plot_);
    result_ = new QPlainTextEdit;
    result_->setObjectName(QStringLiteral("result"));
    result_->setReadOnly(true);
    result_->setMinimumHeight(result_->fontMetrics().lineSpacing() * 5);
    auto *resultPage = new QWidget;
    auto *column = new QVBoxLayout(resultPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(result_, 1);
    column->addWidget(buildRange());
    // The result of the current run, and beside it the class's table of the runs shown.
    below_ = new QTabWidget;
    below_->setObjectName(QStringLiteral("below"));
    below_->setDocumentMode(true);
    below_->addTab(resultPage, tr("Result"));
    // The class's tab only while several runs make a class: the tabs' bar
    // takes no room from the graph otherwise.
    classPage_ = buildClass();
    // The tab widget is made its parent although the page is no tab yet, so that it is deleted
    // with the window. Hidden, because a mere child would otherwise be drawn over the other page.
    classPage_->setParent(below_);
    classPage_->hide();
    below_->setTabBarAutoHide(true);
    splitter->addWidget(plot_);
    splitter->addWidget(below_);
    // Says who takes the height when the window grows; the shares at the start come from
    // setSizes() in fitToScreen().
    splitter->setStretchFactor(0, 3);
    splitter->setChildrenCollapsible(false);
    return splitter;
}

// The fit's range in one row under the result box.
QWidget *LabWindow::buildRange()
{
    auto *range = new QWidget;
    range->setObjectName(QStringLiteral("range"));
    auto *row = new QHBoxLayout(range);
    row->setContentsMargins(0, 0, 0, 0);
    rangeOn_ = new QCheckBox(tr("Fit onl&y from"));
    rangeOn_->setObjectName(QStringLiteral("rangeOn"));
    rangeLow_ = new QDoubleSpinBox;
    rangeLow_->setObjectName(QStringLiteral("rangeLow"));
    rangeHigh_ = new QDoubleSpinBox;
    rangeHigh_->setObjectName(QStringLiteral("rangeHigh"));
    for (QDoubleSpinBox *box : {rangeLow_, rangeHigh_}) {
        // A new box stops at 0 and 99.99, too narrow for a varied quantity, which may be negative
        // or large.
        box->setRange(-1e9, 1e9);
        // The box rounds what it is given to hundredths: 1.237 becomes 1.24, and that is the value
        // read back from it.
        box->setDecimals(2);
        // As wide as the values of an experiment need, not the range's ten digits.
        box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QStringLiteral("-00,00")) + 24);
    }
    auto *to = new QLabel(tr("to"));
    to->setBuddy(rangeHigh_);
    row->addWidget(rangeOn_);
    row->addWidget(rangeLow_, 1);
    row->addWidget(to);
    row->addWidget(rangeHigh_, 1);
    return range;
}

QWidget *LabWindow::buildTable()
{
    auto *panel = new QWidget;
    auto *layout = new QVBoxLayout(panel);
    points_ = new PointTable;
    // A view does not take over its model, so the window owns it.
    points_->setParent(this);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("table"));
    table_->setModel(points_);
    // One whole row at a time, because a row is one point and togglePoint() is given just the
    // row's number.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The columns' widths from the first rows, not from every row at each poll.
    table_->horizontalHeader()->setResizeContentsPrecision(40);
    auto *tableLabel = new QLabel(tr("Points:"));
    tableLabel->setBuddy(table_);
    layout->addWidget(tableLabel);
    layout->addWidget(table_, 1);
    return panel;
}

// The runs shown at once (a class's groups): ticked, a run is drawn and
// fitted; the current one's points are in the table.
QWidget *LabWindow::buildRuns()
{
    auto *box = new QGroupBox(tr("Runs"));
    runsBox_ = box;
    box->setObjectName(QStringLiteral("runsBox"));
    auto *layout = new QVBoxLayout(box);
    // Each item must carry its run's place in Qt::UserRole and a check state: wire() reads both to
    // tell the session which run was meant.
    runList_ = new QListWidget;
    runList_->setObjectName(QStringLiteral("runList"));
    runList_->setToolTip(tr("Ticked: drawn and fitted. The current run's points are in the table."));
    runList_->setWordWrap(true);
    runList_->setTextElideMode(Qt::ElideRight);
    layout->addWidget(runList_);
    box->hide();
    return box;
}

// The student or group and a note: kept in the session, shown on the report.
QWidget *LabWindow::buildReportBox()
{
    auto *box = new QGroupBox(tr("Report"));
    auto *form = new QFormLayout(box);
    group_ = lineEdit(QStringLiteral("group"));
    auto *groupLabel = new QLabel(tr("&Group or student:"));
    groupLabel->setBuddy(group_);
    form->addRow(groupLabel, group_);
    note_ = new QPlainTextEdit;
    note_->setObjectName(QStringLiteral("note"));
    // Tab goes on to the next field instead of putting a tab into the note.
    note_->setTabChangesFocus(true);
    // Three lines of text, the frame above and below, and 8 pixels to spare: with lines of 16 and
    // a frame of 1 that is 48 + 2 + 8 = 58.
    note_->setFixedHeight(note_->fontMetrics().lineSpacing() * 3 + 2 * note_->frameWidth() + 8);
    auto *noteLabel = new QLabel(tr("Note for t&he report:"));
    noteLabel->setBuddy(note_);
    // The label and the note each take a whole row, so that the note has the full width of the
    // narrow form.
    form->addRow(noteLabel);
    form->addRow(note_);
    return box;
}

// The class's table with its lines under it and the button that copies them.
QWidget *LabWindow::buildClass()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    class_ = new ClassTable;
    // Owned by the window for the same reason as the point table's model.
    class_->setParent(this);
    classView_ = new QTableView;
    classView_->setObjectName(QStringLiteral("classTable"));
    classView_->setModel(class_);
    classView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    classView_->verticalHeader()->hide();
    classView_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    classView_->horizontalHeader()->setStretchLastSection(true);
    auto *copy = new QAction(classView_);
    copy->setShortcut(QKeySequence::Copy);
    // The key works while the table itself has the focus. With the default, a shortcut for the
    // whole window, it would compete with copying text from the result box or a field. The action
    // must also be added to the view, as below, or its shortcut is not heard.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] { copyClassTable(); });
    classView_->addAction(copy);
    classSummary_ = new QLabel;
    classSummary_->setObjectName(QStringLiteral("classSummary"));
    classSummary_->setWordWrap(true);
    classSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *copyButton = new QPushButton(tr("Copy the table"));
    copyButton->setObjectName(QStringLiteral("copyClass"));
    connect(copyButton, &QPushButton::clicked, this, [this] { copyClassTable(); });
    auto *row = new QHBoxLayout;
    row->addWidget(classSummary_, 1);
    // The button stays beside the first line when the summary wraps to several.
    row->addWidget(copyButton, 0, Qt::AlignTop);
    layout->addWidget(classView_, 1);
    layout->addLayout(row);
    return page;
}

// Sees the plot's events before the plot does, since wire() installs it there. The base class's
// answer lets the event go on; returning true would keep the resize from the plot itself.
bool LabWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The graph resized: drawn again for its size (its texts cut to it, its legend).
    if (watched == plot_ && event->type() == QEvent::Resize)
        sessionChanged();
    return QMainWindow::eventFilter(watched, event);
}

void LabWindow::wire()
{
    // activated comes when the user picks an item, not when code sets the index, so filling in a
    // port or a protocol does not open a connection. The experiment's currentIndexChanged below
    // comes in both cases.
    connect(port_, &QComboBox::activated, this, [this] { connectTo(port_->currentText()); });
    connect(protocol_, &QComboBox::activated, this, [this] { protocolChosen(); });
    connect(experiment_, &QComboBox::currentIndexChanged, this, [this] { experimentChosen(); });
    for (QCheckBox *box : {doubleDecay_, freeExponent_})
        connect(box, &QCheckBox::toggled, this, [this] { fitChoicesChanged(); });
    // Sent on Enter or when the field is left, so a half-typed density such as "2," does not set
    // off a new fit at each key.
    for (QLineEdit *edit : {absorber_, density_})
        connect(edit, &QLineEdit::editingFinished, this, [this] { fitChoicesChanged(); });
    connect(start_, &QPushButton::clicked, this, [this] { start(); });
    connect(abort_, &QPushButton::clicked, this, [this] { abort(); });
    connect(next_, &QPushButton::clicked, this, [this] { answer(); });
    connect(rangeOn_, &QCheckBox::toggled, this, [this] { rangeChanged(); });
    // valueChanged also comes when code sets the value, so whoever fills these boxes runs into
    // rangeChanged() unless the signals are blocked.
    for (QDoubleSpinBox *box : {rangeLow_, rangeHigh_})
        connect(box, &QDoubleSpinBox::valueChanged, this, [this] { rangeChanged(); });
    graph_->OnClicked = [this](const QPointF &pixel) { pointClicked(pixel); };
    graph_->OnRangeDragged = [this](double low, double high) { rangeDragged(low, high); };
    plot_->installEventFilter(this);
    connect(table_, &QTableView::activated, this, [this](const QModelIndex &index) { togglePoint(index.row()); });
    // A run ticked or not: shown and fitted or left out; the current one: its points in the table.
    connect(runList_, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        // Interval -1 stands for the whole run: unticking the run at place 2 calls setExcluded(2,
        // -1, true), after which runShown(2) is false. itemChanged comes for a change of the
        // item's text too, and for changes made by code.
        session_.setExcluded(item->data(Qt::UserRole).toInt(), -1, item->checkState() != Qt::Checked);
    });
    connect(runList_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        // The list sends a null item when it loses its current one, as when it is cleared; the
        // session then keeps the run chosen before.
        if (item)
            session_.setCurrentPlace(item->data(Qt::UserRole).toInt());
    });
    // textEdited comes for typing but not for setText, so showing a session's group does not write
    // it back.
    connect(group_, &QLineEdit::textEdited, this, [this](const QString &text) { session_.setGroup(text); });
    connect(note_, &QPlainTextEdit::textChanged, this, [this] {
        // A QPlainTextEdit has no signal for typing alone, so the flag tells when the note is
        // being filled in by the form and not by the user.
        if (!showingForm_)
            session_.setNote(note_->toPlainText());
    });
    // A row that stands for a whole run has interval -1, so toggling it sets the same entry as the
    // run's tick in the list.
    points_->OnToggled = [this](const LabPoint &p, bool excluded) { session_.setExcluded(p.place, p.interval, excluded); };
    // Rows anew (another session) while the widths no longer follow each row: measured once.
    connect(points_, &QAbstractItemModel::modelReset, this, [this] {
        if (table_->horizontalHeader()->sectionResizeMode(0) == QHeaderView::Interactive)
            table_->resizeColumnsToContents();
    });
    // The same pair of calls as at the end of the constructor: the state shown, and the controls
    // that go with it.
    bench_.OnStateChanged = [this] {
        showBenchState();
        updateEnabled();
    };
    session_.OnChanged = [this] { sessionChanged(); };
    progressTimer_.OnTimer = [this] { showProgress(); };
}
