// The lab's window under the X server, on the real clock and device, against
// the counter simulator: a decay from the start to its fit, an absorption
// with each thickness asked for, a point clicked out of the fit, a session
// saved and opened, recorded runs opened as geiger-measure fits them, the
// port held by the console, and the counter unplugged and back. The tests
// shorten the minute; the polls keep their real period, and the record
// counts seconds of the shortened minute, so the fits see the truth scaled
// by the same factor.
#include "CommandRun.h"
#include "Files.h"
#include "Pdf.h"
#include "RecordWriter.h"
#include "RecordingSink.h"
#include "SimulatorProcess.h"
#include "SmallDisk.h"
#include "WorkbookCells.h"

#include "base/Clock.h"
#include "graph/ExperimentGraph.h"
#include "lab/LabWindow.h"
#include "lab/PointTable.h"
#include "lab/SessionFile.h"
#include "record/Record.h"
#include "serial/SerialDevice.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSet>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QPrinter>

#include <qcustomplot.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <random>

namespace {

// What a modal box or dialog gets once it is open: the test's keys and
// clicks, given from the event loop while the window waits in exec().
class WhenModal : public QObject {
public:
    explicit WhenModal(std::function<bool(QWidget *)> act) : act_(std::move(act))
    {
        timer_.setInterval(50);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != last_ && act_(modal))
                last_ = modal, ++times;
        });
        timer_.start();
    }
    int times = 0;

private:
    std::function<bool(QWidget *)> act_;
    QWidget *last_ = nullptr;
    QTimer timer_;
};

// The question of changes not saved, answered with a click on one of its buttons.
std::function<bool(QWidget *)> answerUnsaved(QMessageBox::StandardButton button)
{
    return [button](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box || box->objectName() != QLatin1String("unsaved") || !box->button(button))
            return false;
        QTest::mouseClick(box->button(button), Qt::LeftButton);
        return true;
    };
}

// A file dialog answered with a file's name typed in and Return, again at
// the next look while the dialog stays open: on a slow machine the dialog
// is still reading its folder when the name is typed, and what it then
// shows clears the name. Its completer goes too, lest it take the Return.
std::function<bool(QWidget *)> typeFileName(const QString &path)
{
    return [path](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        auto *edit = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!edit)
            return false;
        edit->setCompleter(nullptr);
        edit->clear();
        QTest::keyClicks(edit, path);
        QTest::keyClick(edit, Qt::Key_Return);
        return !dialog->isVisible();
    };
}

// Runs of each kind as a session has them, seeded: a decay of 40 intervals of
// 15 s (3000 ipm at the start, half-life 2.5 min, `background` ipm), or
// repeated runs of 1 min at about `rate` ipm.
ExperimentRun decayRun(double background, qint64 number = 1)
{
    std::mt19937_64 random(7);
    const double lambda = std::log(2.0) / 2.5;
    ExperimentRun r;
    r.run = number;
    r.label = QStringLiteral("Cs-137");
    r.minutes = 10;
    r.outcome = QStringLiteral("ended");
    qint64 total = 0;
    for (int i = 1; i <= 40; ++i) {
        const double t0 = (i - 1) * 0.25, t1 = i * 0.25;
        total += std::poisson_distribution<qint64>(
            3000 * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda + background * 0.25)(random);
        r.polls.push_back({i * 15.0, total});
    }
    r.count = total;
    return r;
}

// Activated silver, seeded: 10 min in intervals of 5 s, 20000 ipm of a
// half-life of 0.4 min and 3000 ipm of 2.4 min at the start, over 30 ipm.
ExperimentRun silverRun()
{
    std::mt19937_64 random(5);
    ExperimentRun r;
    r.run = 1;
    r.label = QStringLiteral("Ag");
    r.minutes = 10;
    r.outcome = QStringLiteral("ended");
    qint64 total = 0;
    for (int i = 1; i <= 120; ++i) {
        const double t0 = (i - 1) / 12.0, t1 = i / 12.0;
        double mu = 30 / 12.0;
        for (const auto &[rate, halfLife] : {std::pair{20000.0, 0.4}, std::pair{3000.0, 2.4}}) {
            const double lambda = std::log(2.0) / halfLife;
            mu += rate * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda;
        }
        total += std::poisson_distribution<qint64>(mu)(random);
        r.polls.push_back({i * 5.0, total});
    }
    r.count = total;
    return r;
}

QList<ExperimentRun> repeatedRuns(int runs, double rate, bool background)
{
    std::mt19937_64 random(9);
    QList<ExperimentRun> list;
    for (int i = 0; i < runs; ++i) {
        ExperimentRun r;
        r.run = i + 1;
        r.label = background && i == 0 ? QString() : QStringLiteral("Cs-137");
        r.background = background && i == 0;
        r.minutes = 1;
        r.outcome = QStringLiteral("ended");
        r.count = std::poisson_distribution<qint64>(r.background ? rate / 10 : rate)(random);
        list << r;
    }
    return list;
}

// A session file of those runs for the experiment.
QString sessionFile(const QString &dir, ExperimentKind kind, const QList<ExperimentRun> &runs)
{
    LabExperiment e;
    e.kind = kind;
    e.intervalSeconds = 15;
    e.label = QStringLiteral("Cs-137");
    LabSession session(e);
    session.setRuns(runs);
    const QString path = QDir(dir).filePath(QStringLiteral("session-%1.json").arg(int(kind)));
    QString error;
    if (!saveSession(session, path, error))
        qWarning("%s", qPrintable(error));
    return path;
}

// The simulator with a seed of its own, its setting read from its file.
struct Counter : SimulatorProcess {
    explicit Counter(const QStringList &switches, const QString &at = {})
    {
        start(QStringList{QStringLiteral("--seed"), QStringLiteral("11"), QStringLiteral("--setting"), setting} + switches,
              at);
    }
};

// The window on the real platform, its record in a folder of its own.
struct Bench {
    explicit Bench(qint64 minuteMs)
        : window({clock, &makeSerialDevice, errors, [] { return QStringList(); }, minuteMs, dir.path()})
    {
        window.resize(1100, 700);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    template <typename T>
    T *find(const char *name) const
    {
        return window.findChild<T *>(QLatin1String(name));
    }
    void choose(ExperimentKind kind)
    {
        auto *list = find<QComboBox>("experiment");
        list->setCurrentIndex(list->findData(int(kind)));
    }
    bool connectTo(const QString &port)
    {
        window.connectTo(port);
        return QTest::qWaitFor([&] { return window.bench().state() == LabBench::State::Connected; }, 15000);
    }
    void set(const char *name, int value) { find<QSpinBox>(name)->setValue(value); }
    void type(const char *name, const QString &text)
    {
        auto *edit = find<QLineEdit>(name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // Waits for the question, makes the setting, presses Continue by its key.
    bool answer(Counter &counter, const QString &question, const QByteArray &setting)
    {
        auto *shown = find<QLabel>("question");
        if (!QTest::qWaitFor([&] { return find<QWidget>("prompt")->isVisible() && shown->text().contains(question); },
                             30000)) {
            qWarning("asked: %s", qPrintable(shown->text()));
            return false;
        }
        counter.set(setting);
        QTest::mouseClick(find<QPushButton>("next"), Qt::LeftButton);
        return true;
    }
    bool finished(int ms) const
    {
        return QTest::qWaitFor([&] { return !window.measuring(); }, ms) && settled();
    }
    // The fit made beside the window is back.
    bool settled() const
    {
        return QTest::qWaitFor([&] { return !const_cast<LabWindow &>(window).session().fitPending(); }, 60000);
    }
    bool open(const QString &path) { return window.openSessionFile(path) && settled(); }
    const FitFigure *figure(const QString &key) const
    {
        const std::optional<FitReport> &fit = const_cast<LabWindow &>(window).session().fit();
        if (!fit)
            return nullptr;
        for (const QList<FitFigure> *list : {&fit->parameters, &fit->derived})
            for (const FitFigure &f : *list)
                if (f.key == key)
                    return &f;
        return nullptr;
    }
    QString result() const { return find<QPlainTextEdit>("result")->toPlainText(); }
    // With GEIGER_LAB_SHOTS=DIR a PDF's first page is saved there as NAME.png.
    void pageShot(const QString &pdf, const char *name)
    {
        const QString dir = qEnvironmentVariable("GEIGER_LAB_SHOTS");
        if (dir.isEmpty())
            return;
        QProcess render;
        render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"),
                                                  QStringLiteral("-singlefile"), pdf,
                                                  QDir(dir).filePath(QLatin1String(name))});
        if (!render.waitForFinished(20000) || render.exitCode() != 0)
            qWarning("pdftoppm: %s", render.readAllStandardError().constData());
    }
    // With GEIGER_LAB_SHOTS=DIR the window is saved there as NAME.png
    // (scripts/lab-screenshots.sh makes the guide's pictures so).
    // A size given: the window at that size for the picture alone.
    void shot(const char *name, QSize size = {})
    {
        const QString dir = qEnvironmentVariable("GEIGER_LAB_SHOTS");
        if (dir.isEmpty())
            return;
        const QSize before = window.size();
        if (size.isValid())
            window.resize(size);
        QApplication::processEvents();
        QTest::qWait(200);
        window.grab().save(QDir(dir).filePath(QLatin1String(name) + QStringLiteral(".png")));
        if (size.isValid())
            window.resize(before);
    }

    QTemporaryDir dir;
    QtClock clock;
    RecordingSink errors;
    LabWindow window;
};

// Whether a figure lies within k of its σ of the truth; one on its bound 0
// has no σ, only its interval from 0, whose upper reach takes σ's place.
bool near(const FitFigure *f, double truth, double k = 3)
{
    const double sigma = f && std::isnan(f->sigma) && f->interval.lowAtBound ? f->interval.high - f->value
                         : f                                                ? f->sigma
                                                                            : 0;
    if (!f || !(sigma > 0) || std::abs(f->value - truth) > k * sigma) {
        qWarning("%s = %g ± %g (%g … %g), the truth %g", f ? qPrintable(f->key) : "none", f ? f->value : 0, sigma,
                 f ? f->interval.low : 0, f ? f->interval.high : 0, truth);
        return false;
    }
    return true;
}

// The half-life geiger-measure prints for a record's runs ("2.562 ± 0.034",
// or with the interval's ends), and its whole output.
QString printedHalfLife(const QStringList &arguments, QString *output = nullptr)
{
    CommandRun m;
    if (m.run(arguments) != 0)
        qWarning("%s", m.err.constData());
    const QString out = QString::fromUtf8(m.out);
    if (output)
        *output = out;
    static const QRegularExpression shown(QStringLiteral("half-life +([0-9.]+ (± [0-9.]+|\\(\\+[0-9.]+ −[0-9.]+\\))) min"));
    return shown.match(out).captured(1);
}

// The names of the legend's keys of the window's graph.
QStringList legendKeys(QCustomPlot &plot)
{
    plot.replot();
    QStringList keys;
    for (QCPLegend *legend : plot.findChildren<QCPLegend *>())
        for (int i = 0; i < legend->itemCount(); ++i)
            if (auto *item = qobject_cast<QCPPlottableLegendItem *>(legend->item(i)))
                keys << item->plottable()->name();
    return keys;
}

} // namespace

class LabWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(QFile::exists(SimulatorProcess::program())); }

    // A minute of 5 s: a half-life of 0.04 real minutes is 0.48 of the
    // record's; polls every real second are 12 s of the record's apart. The
    // graph and the table grow while it counts, the fit follows, and at the
    // end the half-life lies within 3σ of the truth.
    void decayFromStartToFit()
    {
        Counter counter({"--rate", "60000", "--half-life", "0.04", "--background", "600"});
        Bench b(5000);
        QVERIFY(b.connectTo(counter.link));
        QCOMPARE(b.find<QLabel>("connection")->text(), QString("connected"));
        b.choose(ExperimentKind::Decay);
        b.set("minutes", 2);
        b.set("interval", 1);
        b.type("label", "Ba-137m");
        b.shot("lab-idle");
        QTest::keyClick(&b.window, Qt::Key_F5);
        QVERIFY(b.window.measuring());
        auto *table = b.find<QTableView>("table");
        QVERIFY(QTest::qWaitFor([&] { return table->model()->rowCount() >= 4; }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return b.result().contains("half-life"); }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return table->model()->rowCount() >= 8; }, 15000));
        b.shot("lab-decay-live");
        QVERIFY(b.finished(30000));
        b.shot("lab-decay-semilog");
        QVERIFY2(b.errors.shown.isEmpty(), qPrintable(b.errors.shown.join('\n')));
        QVERIFY(near(b.figure("half_life_min"), 0.48));
        QVERIFY(near(b.figure("B"), 600 * 5.0 / 60));
        QVERIFY(b.result().contains("p = "));
        QVERIFY(QFile::exists(b.dir.filePath("messungen.csv")));

        // Saved and opened again in another window: the same fit.
        const QString path = b.dir.filePath("decay.json");
        QVERIFY(b.window.saveSessionFile(path));
        Bench again(5000);
        QVERIFY(again.open(path));
        QCOMPARE(again.figure("half_life_min")->value, b.figure("half_life_min")->value);
        QCOMPARE(again.result(), b.result());

        // A point clicked out of the fit on the graph, and in again.
        const QString before = b.result();
        const int row = 3;
        table->setFocus();
        table->setCurrentIndex(table->model()->index(row, 0));
        QTest::keyClick(table, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return b.result() != before; }, 2000));
        QVERIFY(b.window.session().excluded().contains({0, row}));
        QTest::keyClick(table, Qt::Key_Return);
        QVERIFY(QTest::qWaitFor([&] { return b.result() == before; }, 30000));

        // And with the mouse on the graph: the point drawn for interval 5,
        // where the plot drew it at its last redraw.
        auto *plot = b.find<QCustomPlot>("graph");
        QTest::qWait(100);
        QCPGraph *markers = nullptr;
        for (int i = 0; i < plot->graphCount(); ++i)
            if (plot->graph(i)->objectName() == QLatin1String("markers"))
                markers = plot->graph(i);
        QVERIFY(markers && markers->dataCount() > 5);
        const auto point = markers->data()->at(5);
        const QPoint pixel(qRound(markers->keyAxis()->coordToPixel(point->key)),
                           qRound(markers->valueAxis()->coordToPixel(point->value)));
        QTest::mouseClick(plot, Qt::LeftButton, {}, pixel);
        QVERIFY(QTest::qWaitFor([&] { return b.result() != before; }, 2000));
        QVERIFY(b.window.session().excluded().contains({0, 5}));
        QVERIFY(b.settled());
        QVERIFY(b.window.session().fit()->subject.endsWith("1 left out"));
        // Closed with the point left out and not saved: asked, and kept open on Cancel.
        WhenModal cancel(answerUnsaved(QMessageBox::Cancel));
        QVERIFY(!b.window.close());
        QCOMPARE(cancel.times, 1);
        QVERIFY(b.window.isVisible());
        b.window.session().markSaved();
    }

    // Closed while it counts: the run is stopped with "$S" and kept in the
    // record as aborted, then the window goes.
    void closedWhileCounting()
    {
        Counter counter({"--rate", "600"});
        Bench b(60000);
        QVERIFY(b.connectTo(counter.link));
        b.choose(ExperimentKind::Decay);
        b.set("interval", 1);
        QTest::keyClick(&b.window, Qt::Key_F5);
        auto *table = b.find<QTableView>("table");
        QVERIFY(QTest::qWaitFor([&] { return table->model()->rowCount() >= 2; }, 15000));
        // Not yet: the run's end first, then the question of the aborted run not saved.
        WhenModal discard(answerUnsaved(QMessageBox::Discard));
        QVERIFY(!b.window.close());
        QVERIFY(QTest::qWaitFor([&] { return !b.window.isVisible(); }, 10000));
        QCOMPARE(discard.times, 1);
        QCOMPARE(counter.received().count("$S"), 2);
        QFile record(b.dir.filePath("messungen.csv"));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QVERIFY2(record.readAll().contains(",aborted,"), "the run is recorded as aborted");
    }

    // Each thickness asked for before its run, after the background; the
    // simulator's rate follows the setting the test makes when asked.
    void absorptionAsksForEachValue()
    {
        Counter counter({"--rate", "120000", "--background", "1200", "--law", "absorption:0.2", "--rate-for",
                         "none=0"});
        Bench b(2000);
        QVERIFY(b.connectTo(counter.link));
        b.choose(ExperimentKind::Absorption);
        b.set("minutes", 1);
        b.set("background", 1);
        b.type("label", "Sr-90");
        b.type("values", "0; 4; 8");
        QTest::mouseClick(b.find<QPushButton>("start"), Qt::LeftButton);
        QVERIFY(b.answer(counter, "Take the sample away", "none"));
        QVERIFY(b.answer(counter, "set the thickness to 0 mm", "0"));
        QVERIFY(b.answer(counter, "Set the thickness to 4 mm", "4"));
        QVERIFY(b.answer(counter, "Set the thickness to 8 mm", "8"));
        QVERIFY(b.finished(30000));
        QCOMPARE(b.window.session().runs().size(), 4);
        QVERIFY(near(b.figure("mu"), 0.2, 4));
        b.shot("lab-absorption");
        QVERIFY(b.result().contains("half-value layer"));
        // The graph as a picture for a report, in each form.
        for (const char *name : {"absorption.png", "absorption.svg", "absorption.pdf"}) {
            QVERIFY(b.window.exportGraph(b.dir.filePath(name)));
            QVERIFY(QFileInfo(b.dir.filePath(name)).size() > 1000);
        }
        QVERIFY(b.window.exportWorkbookTo(b.dir.filePath("absorption.xlsx")));
        QVERIFY(QFileInfo(b.dir.filePath("absorption.xlsx")).size() > 1000);
    }

    // The graph exported onto a full disk: the error box says why, and the
    // picture there before is kept as it was.
    void exportGraphOntoAFullDisk_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"graph.png", "graph.svg", "graph.pdf"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void exportGraphOntoAFullDisk()
    {
        QFETCH(QString, name);
        if (!SmallDisk::available())
            QSKIP("needs root to mount a small tmpfs");
        SmallDisk disk(256);
        QVERIFY(disk.mounted());
        const QString path = disk.path() + u'/' + name;
        const QByteArray earlier(3000, 'x');
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(earlier), earlier.size());
        }
        QVERIFY(disk.fill());
        Bench b(60000);
        QVERIFY(!b.window.exportGraph(path));
        QCOMPARE(b.errors.shown, QStringList{path + QStringLiteral(": No space left on device.")});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
    }

    // Recorded runs opened in the window give the half-life geiger-measure
    // gives for the same runs, to the digits it shows.
    void openedRecordFitsAsTheCommand()
    {
        Counter counter({"--rate", "60000", "--half-life", "0.04", "--background", "600"});
        CommandRun m;
        m.environment.insert("GEIGER_MEASURE_MINUTE_MS", "5000");
        QCOMPARE(m.run({"--port", counter.link, "--minutes", "2", "--intervals", "1", "--yes"}), 0);
        const QString record = m.file("messungen.csv");
        QCOMPARE(m.run({"--fit", "decay", "--from", record + ":1"}), 0);
        const QString table = QString::fromUtf8(m.out);
        const QRegularExpressionMatch shown =
            QRegularExpression(QStringLiteral("half-life +([0-9.]+ (± [0-9.]+|\\(\\+[0-9.]+ −[0-9.]+\\))) min")).match(table);
        QVERIFY2(shown.hasMatch(), qPrintable(table));

        Bench b(5000);
        QVERIFY(b.window.openRecord(record, {1}, QStringLiteral("decay")) && b.settled());
        QVERIFY2(b.result().contains(QStringLiteral("half-life: ") + shown.captured(1) + " min"),
                 qPrintable(b.result() + "\n---\n" + table));
    }

    // A class's three groups opened at once, as --open messungen.csv:1-3
    // opens them: each in the list of runs and drawn over the others in a
    // colour of its own, each fitted on its own to the half-life
    // geiger-measure prints for it alone, then jointly to the one
    // geiger-measure --joint prints; the class's table marks group 3 alone,
    // which measured another source. Copied, the table is text and a
    // table; unticked by Space, group 3 leaves the class.
    void classOpenedAtOnce()
    {
        Bench b(60000);
        writeClassRecord(b.dir.path());
        const QString record = b.dir.filePath("messungen.csv");
        QStringList printed;
        for (int n = 1; n <= 3; ++n)
            printed << printedHalfLife({"--fit", "decay", "--from", record + ':' + QString::number(n)});
        QString jointOutput;
        printedHalfLife({"--fit", "decay", "--from", record + ":1-3", "--joint"}, &jointOutput);
        const QRegularExpressionMatch joint = QRegularExpression(
            QStringLiteral("fit joint-decay: [^\\n]*\\n(?:.*\\n)*?  half-life +(\\S.* min)\\n")).match(jointOutput);
        QVERIFY2(!printed.contains(QString()) && joint.hasMatch(), qPrintable(printed.join('|') + '\n' + jointOutput));

        QVERIFY(b.window.openRecordRuns(record + ":1-3", QStringLiteral("decay")) && b.settled());
        QVERIFY2(b.errors.shown.isEmpty(), qPrintable(b.errors.shown.join('\n')));
        auto *list = b.find<QListWidget>("runList");
        QVERIFY(list->isVisible());
        QCOMPARE(list->count(), 3);
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(list->item(i)->text().contains(QStringLiteral("Gruppe %1").arg(i + 1))
                         && list->item(i)->text().contains(QStringLiteral("Orvelt GZ-1 #10%1").arg(i + 1)),
                     qPrintable(list->item(i)->text()));
            QCOMPARE(list->item(i)->checkState(), Qt::Checked);
        }
        auto *plot = b.find<QCustomPlot>("graph");
        const QStringList keys = legendKeys(*plot);
        for (int n = 1; n <= 3; ++n)
            QVERIFY2(keys.filter(QStringLiteral("Gruppe %1").arg(n)).size() == 1, qPrintable(keys.join('|')));
        int overlays = 0;
        for (int i = 0; i < plot->graphCount(); ++i)
            overlays += plot->graph(i)->objectName() == QLatin1String("overlay") && plot->graph(i)->dataCount() == 80;
        QCOMPARE(overlays, 2);

        // Each fitted on its own: the list walked by its keys, each run's
        // half-life in the result box as geiger-measure prints it.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Home);
        for (int n = 1; n <= 3; ++n) {
            QVERIFY(QTest::qWaitFor([&] { return b.result().contains(QStringLiteral("Gruppe %1").arg(n)); }, 5000));
            QVERIFY2(b.result().contains(QStringLiteral("half-life: ") + printed.at(n - 1) + " min"),
                     qPrintable(b.result() + "\n---\n" + printed.at(n - 1)));
            QCOMPARE(b.find<QTableView>("table")->model()->rowCount(), 80);
            QTest::keyClick(list, Qt::Key_Down);
        }

        // The class's table, by its key: group 3 marked, the others not.
        QTest::keyClick(&b.window, Qt::Key_K, Qt::ControlModifier);
        auto *view = b.find<QTableView>("classTable");
        QVERIFY(view->isVisible() && view->hasFocus());
        QAbstractItemModel *model = view->model();
        QCOMPARE(model->rowCount(), 3);
        for (int row = 0; row < 3; ++row) {
            const QString pull = model->data(model->index(row, 8)).toString();
            QCOMPARE(pull.endsWith(" !"), row == 2);
            QCOMPARE(model->data(model->index(row, 4)).toString(), printed.at(row) + " min");
            QCOMPARE(model->data(model->index(row, 1)).toString(), QString::number(row + 1));
        }
        QVERIFY(model->data(model->index(2, 0), Qt::ForegroundRole).isValid());
        QVERIFY(!model->data(model->index(0, 0), Qt::ForegroundRole).isValid());
        // The marked row seen without scrolling, under the graph of the window's size.
        QApplication::processEvents();
        QVERIFY2(view->viewport()->rect().contains(view->visualRect(model->index(2, 0))),
                 qPrintable(QStringLiteral("row 3 at %1 in a table %2 high")
                                .arg(view->visualRect(model->index(2, 0)).bottom())
                                .arg(view->viewport()->height())));
        const QString summary = b.find<QLabel>("classSummary")->text();
        QVERIFY2(summary.contains("Weighted mean over 3 groups") && summary.contains("Birge ratio")
                     && summary.contains("Gruppe 3 lies") && !summary.contains("Gruppe 1 lies"),
                 qPrintable(summary));
        b.shot("lab-class", QSize(1280, 960));

        // Jointly, by its key: one half-life, as geiger-measure --joint gives it.
        QTest::keyClick(&b.window, Qt::Key_J, Qt::ControlModifier);
        QVERIFY(b.settled());
        QVERIFY(QTest::qWaitFor([&] { return b.find<QLabel>("classSummary")->text().contains("Joint fit of runs 1, 2, 3"); }, 5000));
        QVERIFY2(b.find<QLabel>("classSummary")->text().contains(joint.captured(1)),
                 qPrintable(b.find<QLabel>("classSummary")->text() + "\n---\n" + joint.captured(1)));
        QVERIFY(b.result().contains("Joint fit of runs 1, 2, 3"));

        // Copied with Ctrl+C: the rows as tab-separated text and as an HTML table.
        QApplication::clipboard()->clear();
        view->setFocus();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        const QMimeData *copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied);
        const QStringList lines = copied->text().split('\n');
        QVERIFY2(lines.size() > 5 && lines.at(3).startsWith("Gruppe 3\t3\t2027-01-14 10:15\tOrvelt GZ-1 #103\t"),
                 qPrintable(copied->text()));
        QVERIFY(copied->text().contains("Joint fit"));
        QVERIFY2(copied->html().contains("<table") && copied->html().contains("<td>Gruppe 3</td>"), qPrintable(copied->html()));

        // Group 3 unticked by Space: drawn no more, the current run the last
        // one shown, and the other two agree.
        list->setFocus();
        list->setCurrentRow(2);
        QTest::keyClick(list, Qt::Key_Space);
        QVERIFY(b.settled());
        QVERIFY(QTest::qWaitFor([&] { return model->rowCount() == 2; }, 5000));
        for (int row = 0; row < 2; ++row)
            QVERIFY(!model->data(model->index(row, 8)).toString().endsWith(" !"));
        QVERIFY(b.window.session().excluded().contains({2, -1}));
        QVERIFY2(b.result().startsWith("The fit of run 2 “Gruppe 2”:\n")
                     && b.result().contains("\nhalf-life: " + printed.at(1) + " min"),
                 qPrintable(b.result()));
        QCOMPARE(list->currentRow(), 1);
        QCOMPARE(list->item(2)->checkState(), Qt::Unchecked);
        QCOMPARE(legendKeys(*plot).filter("Gruppe").size(), 2);
        b.window.session().markSaved();
    }

    // File > Open record… (Ctrl+R): the record chosen, then its runs ticked
    // in the dialog by their keys and a click (each with its label, start,
    // counter and outcome to choose by); those alone are opened. Once more
    // with "Add to the runs shown": the third joins the two.
    void recordRunsChosenInTheDialog()
    {
        Bench b(60000);
        writeClassRecord(b.dir.path());
        const QString record = b.dir.filePath("messungen.csv");
        const auto chooseFile = [&] {
            return WhenModal(typeFileName(record));
        };
        QStringList listed;
        {
            auto file = chooseFile();
            WhenModal tick([&](QWidget *modal) {
                auto *runs = modal->findChild<QTreeWidget *>(QStringLiteral("recordRuns"));
                if (!runs)
                    return false;
                for (int i = 0; i < runs->topLevelItemCount(); ++i) {
                    QStringList cells;
                    for (int c = 0; c < runs->columnCount(); ++c)
                        cells << runs->topLevelItem(i)->text(c);
                    listed << cells.join('|');
                }
                // Run 1 by Space, run 3 by a click on its box; then Enter opens them.
                runs->setFocus();
                QTest::keyClick(runs, Qt::Key_Home);
                QTest::keyClick(runs, Qt::Key_Space);
                const QRect third = runs->visualItemRect(runs->topLevelItem(2));
                QTest::mouseClick(runs->viewport(), Qt::LeftButton, {}, QPoint(third.left() + 10, third.center().y()));
                QTest::keyClick(runs, Qt::Key_Return);
                return true;
            });
            QTest::keyClick(&b.window, Qt::Key_R, Qt::ControlModifier);
            QVERIFY2(QTest::qWaitFor([&] { return tick.times == 1 && !b.window.session().runs().isEmpty(); }, 10000),
                     "no runs opened");
        }
        QVERIFY(b.settled());
        QCOMPARE(listed.size(), 3);
        QVERIFY2(listed.at(2).startsWith("3|Gruppe 3|2027-01-14 10:15|Orvelt GZ-1 #103|20") && listed.at(2).endsWith("|ended|"),
                 qPrintable(listed.join('\n')));
        QCOMPARE(b.window.session().runs().size(), 2);
        QCOMPARE(b.window.session().runs().at(0).run, 1);
        QCOMPARE(b.window.session().runs().at(1).run, 3);
        QVERIFY(b.window.session().classOfRuns().has_value());
        {
            auto file = chooseFile();
            WhenModal addSecond([&](QWidget *modal) {
                auto *runs = modal->findChild<QTreeWidget *>(QStringLiteral("recordRuns"));
                auto *add = modal->findChild<QCheckBox *>(QStringLiteral("addToShown"));
                if (!runs || !add || !add->isEnabled())
                    return false;
                runs->setFocus();
                QTest::keyClick(runs, Qt::Key_Home);
                QTest::keyClick(runs, Qt::Key_Down);
                QTest::keyClick(runs, Qt::Key_Space);
                QTest::mouseClick(add, Qt::LeftButton, {}, QPoint(8, add->height() / 2));
                QTest::keyClick(runs, Qt::Key_Return);
                return true;
            });
            // The window active again after the dialog, for its keys.
            b.window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&b.window));
            QTest::keyClick(&b.window, Qt::Key_R, Qt::ControlModifier);
            QVERIFY2(QTest::qWaitFor([&] { return b.window.session().runs().size() == 3; }, 10000),
                     qPrintable(QStringLiteral("%1 times, %2 runs: %3").arg(addSecond.times).arg(b.window.session().runs().size()).arg(b.errors.shown.join('\n'))));
        }
        QVERIFY(b.settled());
        QCOMPARE(b.window.session().runs().at(2).run, 2);
        QCOMPARE(b.window.session().classOfRuns()->rows.size(), 3);
        b.window.session().markSaved();
    }

    // File > Write the report…: the group and the note typed in the
    // window, kept in the session file, on an A4 report of the class with
    // each run's half-life; the same pages on a printer's (a PDF printer).
    void reportFromTheWindow()
    {
        Bench b(60000);
        writeClassRecord(b.dir.path());
        const QString record = b.dir.filePath("messungen.csv");
        QVERIFY(b.window.openRecordRuns(record + ":1-3", QStringLiteral("decay")) && b.settled());
        auto *group = b.find<QLineEdit>("group");
        group->setFocus();
        QTest::keyClicks(group, QStringLiteral("Klasse 11b"));
        auto *note = b.find<QPlainTextEdit>("note");
        note->setFocus();
        QTest::keyClicks(note, QStringLiteral("Ba-137m aus Generator A"));
        QVERIFY(b.window.session().modified());
        const QString pdf = b.dir.filePath("bericht.pdf");
        WhenModal typeName(typeFileName(pdf));
        b.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&b.window));
        QTest::keyClick(&b.window, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(pdf).size() > 1000; }, 20000));
        QVERIFY2(b.errors.shown.isEmpty(), qPrintable(b.errors.shown.join('\n')));
        QCOMPARE(pdfPageSize(pdf), QSizeF(595, 842));
        b.find<QScrollArea>("form")->ensureWidgetVisible(note);
        b.shot("lab-class-report", QSize(1280, 960));
        b.pageShot(pdf, "lab-report");
        const QString text = pdfText(pdf);
        for (const char *words : {"Klasse 11b", "Ba-137m aus Generator A", "Weighted mean over 3 groups", "Orvelt GZ-1 #103"})
            QVERIFY2(text.contains(QLatin1String(words)), qPrintable(QLatin1String(words) + u'\n' + text));
        for (int n = 1; n <= 3; ++n) {
            const QString printed = printedHalfLife({"--fit", "decay", "--from", record + ':' + QString::number(n)});
            QVERIFY2(text.contains(printed), qPrintable(printed + u'\n' + text));
        }
        // File > Export workbook by its keys: the record's rows of the three
        // runs, their points, each one's fit and the class's table with
        // group 3 marked.
        const QString book = b.dir.filePath("klasse.xlsx");
        WhenModal typeBook(typeFileName(book));
        b.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&b.window));
        QTest::keyClick(&b.window, Qt::Key_F, Qt::AltModifier);
        QVERIFY(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_W);
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(book).size() > 1000; }, 20000));
        QVERIFY2(b.errors.shown.isEmpty(), qPrintable(b.errors.shown.join('\n')));
        const auto recordRows = sheetCells(book, 1);
        QCOMPARE(recordRows.value("A2").second, QString("1"));
        QCOMPARE(recordRows.value("A4").second, QString("3"));
        QVERIFY(!recordRows.contains("A5"));
        const auto pointRows = sheetCells(book, 3);
        QCOMPARE(pointRows.value("A241").second, QString("3"));
        QVERIFY(!pointRows.contains("A242"));
        const auto classRows = sheetCells(book, 5);
        QCOMPARE(classRows.value("A2").second, QString("Gruppe 1"));
        QCOMPARE(classRows.value("N4").second, QString("!"));
        QVERIFY(!classRows.contains("N2") && !classRows.contains("N3"));
        // Kept with the session.
        const QString path = b.dir.filePath("klasse.json");
        QVERIFY(b.window.saveSessionFile(path));
        Bench again(60000);
        QVERIFY(again.open(path));
        QCOMPARE(again.find<QLineEdit>("group")->text(), QString("Klasse 11b"));
        QCOMPARE(again.find<QPlainTextEdit>("note")->toPlainText(), QString("Ba-137m aus Generator A"));
        QCOMPARE(again.window.session().runs().at(2).counter, QString("Orvelt GZ-1 #103"));
        // A printer's pages, the same report.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setPageSize(QPageSize(QPageSize::A4));
        const QString printed = b.dir.filePath("gedruckt.pdf");
        printer.setOutputFileName(printed);
        QVERIFY(again.window.printReport(printer));
        QCOMPARE(pdfPageSize(printed), QSizeF(595, 842));
        QVERIFY(pdfText(printed).contains("Klasse 11b"));
        // The print dialog by its key, and cancelled: nothing printed.
        WhenModal cancel([](QWidget *modal) {
            if (modal->objectName() != QLatin1String("print"))
                return false;
            QTest::keyClick(modal, Qt::Key_Escape);
            return true;
        });
        again.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&again.window));
        QTest::keyClick(&again.window, Qt::Key_P, Qt::ControlModifier);
        QVERIFY(QTest::qWaitFor([&] { return cancel.times == 1; }, 10000));
        b.window.session().markSaved();
    }

    // A port the console holds is refused, and the box says who holds it.
    void portHeldByTheConsole()
    {
        const QString console = qEnvironmentVariable("GEIGER_CONSOLE");
        QVERIFY(QFile::exists(console));
        Counter counter({});
        QTemporaryDir dir;
        QFile ini(dir.filePath("brenk.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[COM]\r\nPort=" + counter.link.toLocal8Bit() + "\r\n");
        ini.close();
        QProcess geiger;
        geiger.setWorkingDirectory(dir.path());
        geiger.start(console, {});
        QVERIFY(geiger.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return counter.received().contains("$R"); }, 10000));
        Bench b(60000);
        b.window.connectTo(counter.link);
        QCOMPARE(b.window.bench().state(), LabBench::State::Closed);
        QVERIFY2(b.errors.shown.value(0).contains("win error code: 5"), qPrintable(b.errors.shown.join('\n')));
        QVERIFY2(b.errors.details.value(0).contains("geiger"), qPrintable(b.errors.details.join('\n')));
        geiger.terminate();
        QVERIFY(geiger.waitForFinished(10000));
    }

    // A Rad Pro chosen in the list beside the port, by its keys: the window
    // probes the port in its protocol, and a run's count is the difference of
    // the lifetime counts the counter reported, across their wrap to 0; only
    // requests that read go over the line.
    void radProChosenInTheList()
    {
        Counter counter({"--protocol", "radpro", "--rate", "6000", "--radpro-pulse-count-start", "4294967000"});
        Bench b(5000);
        auto *list = b.find<QComboBox>("protocol");
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentData().toString(), QStringLiteral("radpro"));
        QVERIFY(b.connectTo(counter.link));
        QVERIFY2(b.find<QLabel>("identification")->text().startsWith("Rad Pro simulator;"),
                 qPrintable(b.find<QLabel>("identification")->text()));
        b.choose(ExperimentKind::Decay);
        b.set("minutes", 1);
        b.set("interval", 1);
        QTest::keyClick(&b.window, Qt::Key_F5);
        QVERIFY(b.finished(20000));
        QFile log(counter.logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QList<quint32> reported;
        QStringList requests;
        static const QRegularExpression report(QStringLiteral(" report tubePulseCount (\\d+)$"));
        static const QRegularExpression request(QStringLiteral(" rx (.*)$"));
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (const auto m = report.match(QString::fromLatin1(line)); m.hasMatch())
                reported.append(m.captured(1).toUInt());
            else if (const auto r = request.match(QString::fromLatin1(line)); r.hasMatch())
                requests.append(r.captured(1));
        }
        QVERIFY(reported.size() >= 5);
        QVERIFY(reported.last() < reported.first()); // wrapped
        const auto &runs = b.window.session().runs();
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].count, std::optional<qint64>(quint32(reported.last() - reported.first())));
        for (const QString &r : std::as_const(requests))
            QVERIFY2(r.startsWith("GET "), qPrintable(r));
        QCOMPARE(b.window.session().counterProtocol(), QStringLiteral("radpro"));
    }

    // The dead time of two sources on a Rad Pro: the window's τ, and beside
    // it the tube's as the counter tells it, in the result box, in the
    // session file and on the report.
    void radProDeadTimeBesideTheLabs()
    {
        Counter counter({"--protocol", "radpro", "--rate", "30000", "--background", "60", "--dead-time", "0.0002",
                         "--rate-for", "none=0", "--rate-for", "A=30000", "--rate-for", "A+B=54000", "--rate-for",
                         "B=24000"});
        Bench b(2000);
        auto *list = b.find<QComboBox>("protocol");
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentData().toString(), QStringLiteral("radpro"));
        QVERIFY(b.connectTo(counter.link));
        b.choose(ExperimentKind::DeadTime);
        b.set("minutes", 1);
        b.set("background", 1);
        QTest::mouseClick(b.find<QPushButton>("start"), Qt::LeftButton);
        QVERIFY(b.answer(counter, "Take the sample away", "none"));
        QVERIFY(b.answer(counter, "Put “source 1” in place", "A"));
        QVERIFY(b.answer(counter, "both sources", "A+B"));
        QVERIFY(b.answer(counter, "source 2", "B"));
        QVERIFY(b.finished(60000));
        QVERIFY2(b.result().contains("dead time τ: ")
                     && b.result().contains("\nThe counter says τ ≤ 200 µs (its tube's dead time, as it reports it)."),
                 qPrintable(b.result()));
        const QString path = b.dir.filePath("totzeit.json");
        QVERIFY(b.window.saveSessionFile(path));
        Bench again(2000);
        QVERIFY(again.open(path));
        QVERIFY2(again.result().contains("The counter says τ ≤ 200 µs"), qPrintable(again.result()));
        const QString pdf = b.dir.filePath("totzeit.pdf");
        QVERIFY(again.window.writeReportTo(pdf));
        QVERIFY2(pdfText(pdf).contains("τ ≤ 200 µs, as the counter reports its tube's"), qPrintable(pdfText(pdf)));
    }

    // A geiger-measure killed with SIGKILL mid-run left the counter
    // counting: the window's start stops it and is answered with its count,
    // so the counter is started again and the run counts from there. No
    // frozen count is shown, no 0 recorded.
    void afterARunKilled()
    {
        Counter counter({"--rate", "1200"});
        CommandRun killed;
        killed.environment.insert(QStringLiteral("GEIGER_MEASURE_MINUTE_MS"), QStringLiteral("60000"));
        QVERIFY(killed.start({"--port", counter.link, "--minutes", "1", "--no-record"}));
        QVERIFY(QTest::qWaitFor([&] { return counter.received().count("$S") == 1; }, 10000));
        QTest::qWait(1500);
        ::kill(pid_t(killed.process.processId()), SIGKILL);
        QVERIFY(killed.process.waitForFinished(5000));

        Bench b(3000);
        QVERIFY(b.connectTo(counter.link));
        b.choose(ExperimentKind::CountingSeries);
        b.set("minutes", 1);
        b.set("runs", 2);
        QTest::keyClick(&b.window, Qt::Key_F5);
        QVERIFY(b.finished(30000));
        const auto &runs = b.window.session().runs();
        QCOMPARE(runs.size(), 2);
        for (const ExperimentRun &r : runs) // 1200 a minute for 3 s: about 60 each
            QVERIFY2(r.count && *r.count > 25 && *r.count < 110, qPrintable(QString::number(r.count.value_or(-1))));
        QCOMPARE(counter.received().mid(3), (QStringList{"$I", "$R", "$S", "$S", "$S", "$S", "$S"}));
        QCOMPARE(b.errors.shown.size(), 1);
        QVERIFY2(b.errors.shown[0].contains("was counting already"), qPrintable(b.errors.shown[0]));
    }

    // The counter goes away (unplugged) and comes back on the same link: the
    // window waits for it and speaks the handshake again.
    void counterUnpluggedAndBack()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("ttyLAB");
        auto counter = std::make_unique<Counter>(QStringList{}, link);
        Bench b(60000);
        QVERIFY(b.connectTo(link));
        counter.reset();
        QVERIFY(QTest::qWaitFor([&] { return b.window.bench().state() == LabBench::State::Lost; }, 10000));
        counter = std::make_unique<Counter>(QStringList{}, link);
        QVERIFY(QTest::qWaitFor([&] { return b.window.bench().state() == LabBench::State::Connected; }, 20000));
        QCOMPARE(b.find<QLabel>("identification")->text(), QString("Orvelt GZ-1 Sim 1.0"));
    }

    // Changes not saved are asked for before each step that would lose
    // them: Start again, another experiment, another session, quitting.
    // Cancel keeps the session as it is; Save saves it first and goes on.
    void unsavedWorkAsked_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("Start again") << "start";
        QTest::newRow("another experiment") << "experiment";
        QTest::newRow("another session") << "open";
        QTest::newRow("quit") << "quit";
    }
    void unsavedWorkAsked()
    {
        QFETCH(QString, step);
        std::unique_ptr<Counter> counter;
        Bench b(60000);
        if (step == "start") {
            counter = std::make_unique<Counter>(QStringList{});
            QVERIFY(b.connectTo(counter->link));
        }
        const QString path = sessionFile(b.dir.path(), ExperimentKind::Decay, {decayRun(30)});
        QVERIFY(b.open(path));
        // A point left out by its key in the table: a change.
        auto *table = b.find<QTableView>("table");
        table->setFocus();
        table->setCurrentIndex(table->model()->index(2, 0));
        QTest::keyClick(table, Qt::Key_Return);
        QVERIFY(b.window.session().modified());
        auto *list = b.find<QComboBox>("experiment");
        const auto doStep = [&] {
            // The window active again after a box, for its keys.
            b.window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&b.window));
            if (step == "start") {
                QTest::keyClick(&b.window, Qt::Key_F5);
            } else if (step == "experiment") {
                list->setFocus();
                QTest::keyClick(list, Qt::Key_Up);
            } else {
                QTest::keyClick(&b.window, step == "open" ? Qt::Key_O : Qt::Key_Q, Qt::ControlModifier);
            }
        };
        {
            WhenModal cancel(answerUnsaved(QMessageBox::Cancel));
            doStep();
            QVERIFY2(QTest::qWaitFor([&] { return cancel.times == 1; }, 5000), "no question");
        }
        QTest::qWait(50);
        QVERIFY(b.window.isVisible() && !b.window.measuring());
        QCOMPARE(list->currentData().toInt(), int(ExperimentKind::Decay));
        QCOMPARE(b.window.session().runs().size(), 1);
        QVERIFY(b.window.session().excluded().contains({0, 2}));
        {
            WhenModal save(answerUnsaved(QMessageBox::Save));
            WhenModal noFile([](QWidget *modal) {
                auto *dialog = qobject_cast<QFileDialog *>(modal);
                if (dialog)
                    dialog->reject();
                return dialog != nullptr;
            });
            doStep();
            QVERIFY(QTest::qWaitFor([&] { return save.times == 1; }, 5000));
            QTest::qWait(100);
        }
        QString error;
        const auto saved = openSession(path, error);
        QVERIFY2(saved && saved->excluded().contains({0, 2}), qPrintable(error));
        if (step == "start") {
            QVERIFY(b.window.measuring() && b.window.session().runs().isEmpty());
            b.window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&b.window));
            QTest::keyClick(&b.window, Qt::Key_Escape);
            QVERIFY(b.finished(10000));
        } else if (step == "experiment") {
            QCOMPARE(b.window.session().experiment().kind, ExperimentKind(list->currentData().toInt()));
            QVERIFY(b.window.session().runs().isEmpty());
        } else if (step == "quit") {
            QVERIFY(QTest::qWaitFor([&] { return !b.window.isVisible(); }, 5000));
        }
    }

    // File > Save session… in a fresh window onto the record's files or the
    // settings of the folder it records into: refused after the overwrite
    // question, the file as it was.
    void savedNeverOverTheRecordFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("the runs") << "messungen.csv";
        QTest::newRow("the polls") << "messungen-polls.csv";
        QTest::newRow("the settings") << "brenk.ini";
    }
    void savedNeverOverTheRecordFolder()
    {
        QFETCH(QString, name);
        Bench b(60000);
        QVERIFY(QDir::currentPath() != b.dir.path());
        const QString target = b.dir.filePath(name);
        writeFile(target, "kept\r\n");
        WhenModal typeName(typeFileName(target));
        WhenModal replace([](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box || !box->button(QMessageBox::Yes))
                return false;
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            return true;
        });
        QTest::keyClick(&b.window, Qt::Key_S, Qt::ControlModifier);
        QVERIFY2(QTest::qWaitFor([&] { return !b.errors.shown.isEmpty(); }, 10000), "saved without a word");
        QVERIFY2(b.errors.shown.first().contains("is a file of the record or the settings"),
                 qPrintable(b.errors.shown.first()));
        QCOMPARE(typeName.times, 1);
        QCOMPARE(fileBytes(target), QByteArray("kept\r\n"));
    }

    // "Fit only from" ticked at once: the range is the data's own, and the
    // fit keeps every point.
    void fitRangeStartsAtTheData()
    {
        Bench b(60000);
        QVERIFY(b.open(sessionFile(b.dir.path(), ExperimentKind::Decay, {decayRun(30)})));
        auto *on = b.find<QCheckBox>("rangeOn");
        QTest::mouseClick(on, Qt::LeftButton, {}, QPoint(8, on->height() / 2));
        QVERIFY(on->isChecked());
        QVERIFY(b.window.session().range().has_value());
        QVERIFY(b.settled());
        QVERIFY2(b.window.session().fit(), qPrintable(b.result()));
        QCOMPARE(b.window.session().fit()->problem->data.size(), size_t(40));
        QVERIFY2(b.result().contains("half-life"), qPrintable(b.result()));
    }

    // The range dragged over the graph with the mouse: the boxes take it and
    // the fit keeps the points within it, none of them left out by the
    // press. The View menu shows the decay as the net rate and as
    // ln(R − B), and so does the exported picture; a double decay draws its
    // two half-lives each alone.
    void rangeDraggedOnTheGraph()
    {
        Bench b(60000);
        QVERIFY(b.open(sessionFile(b.dir.path(), ExperimentKind::Decay, {decayRun(30)})));
        auto *plot = b.find<QCustomPlot>("graph");
        auto *on = b.find<QCheckBox>("rangeOn");
        auto *low = b.find<QDoubleSpinBox>("rangeLow");
        auto *high = b.find<QDoubleSpinBox>("rangeHigh");
        QVERIFY(!on->isChecked());
        QApplication::processEvents();
        QCPAxisRect *data = plot->axisRects().first();
        const QCPAxis *x = data->axis(QCPAxis::atBottom);
        const double pixel = x->range().size() / data->rect().width();
        // From the point of the interval at 2 min (its middle 2.125), as a hand
        // would: a little to its left, where a click would leave it out, and
        // clear of the boxes' rounding to 0.01 on either side of it.
        const QCPGraph *markers = nullptr;
        for (int i = 0; i < plot->graphCount(); ++i)
            if (plot->graph(i)->objectName() == QLatin1String("markers"))
                markers = plot->graph(i);
        QVERIFY(markers);
        const auto point = markers->data()->findBegin(2.1, false);
        QCOMPARE(point->key, 2.125);
        const QPoint from(qRound(x->coordToPixel(point->key)) - 2,
                          qRound(markers->valueAxis()->coordToPixel(point->value)));
        const QPoint to(qRound(x->coordToPixel(7.5)), from.y());
        const double pressed = x->pixelToCoord(from.x());
        QTest::mousePress(plot, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 6; ++step) {
            QTest::mouseMove(plot, from + (to - from) * step / 6);
            QTest::qWait(20);
        }
        QTest::mouseRelease(plot, Qt::LeftButton, {}, to);
        QVERIFY(on->isChecked());
        QVERIFY2(std::abs(low->value() - pressed) <= pixel + 0.005 && std::abs(high->value() - 7.5) <= pixel + 0.005,
                 qPrintable(QStringLiteral("%1 … %2").arg(low->value()).arg(high->value())));
        QVERIFY(b.settled());
        const auto range = b.window.session().range();
        QVERIFY(range && range->first == low->value() && range->second == high->value());
        size_t inside = 0;
        for (const LabPoint &p : b.window.session().points())
            inside += !p.background && p.x >= range->first && p.x <= range->second;
        QCOMPARE(inside, size_t(22)); // 2.125 … 7.375
        QVERIFY2(b.window.session().fit(), qPrintable(b.result()));
        QCOMPARE(b.window.session().fit()->problem->data.size(), inside);
        QVERIFY(b.window.session().excluded().isEmpty());
        QVERIFY2(b.result().contains("half-life"), qPrintable(b.result()));

        const auto action = [&](const QString &text) -> QAction * {
            for (QAction *menu : b.window.menuBar()->actions())
                for (QAction *a : menu->menu()->actions())
                    if (a->text() == text)
                        return a;
            return nullptr;
        };
        QAction *net = action(QStringLiteral("&Net rate R − B"));
        QAction *ln = action(QStringLiteral("Net rate's logarith&m, ln(R − B)"));
        QVERIFY(net && ln && net->isEnabled() && ln->isEnabled());
        const auto yTitle = [&] {
            QApplication::processEvents();
            return plot->axisRects().first()->axis(QCPAxis::atLeft)->label();
        };
        ln->trigger();
        QVERIFY(QTest::qWaitFor([&] { return yTitle() == QStringLiteral("ln(R − B), R − B in pulses per minute"); }, 2000));
        b.shot("lab-decay-ln");
        net->trigger();
        QVERIFY(!ln->isChecked());
        QVERIFY(QTest::qWaitFor([&] { return yTitle() == QStringLiteral("net rate R − B, pulses per minute"); }, 2000));
        const QString svg = b.dir.filePath(QStringLiteral("net.svg"));
        QVERIFY(b.window.exportGraph(svg));
        QVERIFY(fileBytes(svg).contains("net rate R"));
        net->trigger();
        QVERIFY(QTest::qWaitFor([&] { return yTitle() == QStringLiteral("rate, pulses per minute"); }, 2000));

        // A double decay: its half-lives alone beside the fitted curve.
        LabExperiment e;
        e.kind = ExperimentKind::Decay;
        e.doubleDecay = true;
        e.intervalSeconds = 5;
        e.label = QStringLiteral("activated silver");
        LabSession silver(e);
        silver.setRuns({silverRun()});
        const QString path = b.dir.filePath(QStringLiteral("silver.json"));
        QString error;
        QVERIFY2(saveSession(silver, path, error), qPrintable(error));
        QVERIFY(b.open(path));
        QVERIFY2(b.window.session().fit() && b.window.session().fit()->model == QLatin1String("double-decay"),
                 qPrintable(b.result()));
        QVERIFY(QTest::qWaitFor([&] {
            QApplication::processEvents();
            int components = 0;
            for (int i = 0; i < plot->graphCount(); ++i)
                components += plot->graph(i)->objectName() == QLatin1String("component") && plot->graph(i)->dataCount() > 0;
            return components == 2;
        }, 2000));
        b.shot("lab-double-decay");
        ln->trigger();
        QVERIFY(QTest::qWaitFor([&] { return yTitle().startsWith(QStringLiteral("ln(R − B)")); }, 2000));
        b.window.session().markSaved();
    }

    // The tables of runs without a varied quantity: each column headed once,
    // each cell's text whole within its column.
    void tablesHeadEachColumnOnce_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("background");
        QTest::newRow("counting series") << int(ExperimentKind::CountingSeries) << false;
        QTest::newRow("background and sample") << int(ExperimentKind::BackgroundAndSample) << true;
    }
    void tablesHeadEachColumnOnce()
    {
        QFETCH(int, kind);
        QFETCH(bool, background);
        Bench b(60000);
        QVERIFY(b.open(sessionFile(b.dir.path(), ExperimentKind(kind), repeatedRuns(6, 1200, background))));
        auto *table = b.find<QTableView>("table");
        QApplication::processEvents();
        QAbstractItemModel *model = table->model();
        QStringList headers;
        for (int c = 0; c < model->columnCount(); ++c)
            headers << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toLower();
        QVERIFY2(QSet<QString>(headers.begin(), headers.end()).size() == headers.size(), qPrintable(headers.join(", ")));
        for (int row = 0; row < model->rowCount(); ++row)
            for (int c = 0; c < model->columnCount(); ++c) {
                const QString text = model->data(model->index(row, c), Qt::DisplayRole).toString();
                const int needed = table->fontMetrics().horizontalAdvance(text);
                QVERIFY2(needed <= table->columnWidth(c),
                         qPrintable(QStringLiteral("\"%1\" in %2: %3 of %4 pixels")
                                        .arg(text, headers.at(c))
                                        .arg(table->columnWidth(c))
                                        .arg(needed)));
            }
    }

    // The Poisson test: its histogram titled by what it shows with ticks at
    // whole numbers of pulses, and its method named as the χ² goodness of
    // fit on the screen and in the PDF.
    void poissonTestNamedAndDrawn()
    {
        Bench b(60000);
        std::mt19937_64 random(3);
        ExperimentRun run;
        run.run = 1;
        run.minutes = 20;
        run.outcome = QStringLiteral("ended");
        qint64 total = 0;
        for (int i = 1; i <= 80; ++i) {
            total += std::poisson_distribution<qint64>(5)(random);
            run.polls.push_back({i * 15.0, total});
        }
        run.count = total;
        QVERIFY(b.open(sessionFile(b.dir.path(), ExperimentKind::Poisson, {run})));
        b.window.resize(1100, 700);
        QTest::qWait(200);
        auto *plot = b.find<QCustomPlot>("graph");
        QCPAxis *x = plot->axisRects().last()->axis(QCPAxis::atBottom);
        QCOMPARE(x->label(), QString("pulses in an interval"));
        plot->replot();
        QVERIFY(!x->tickVector().isEmpty());
        for (const double tick : x->tickVector())
            QVERIFY2(tick == std::round(tick), qPrintable(QString::number(tick)));
        const QString method = QStringLiteral("χ² goodness of fit to Poisson(mean)");
        QVERIFY2(b.result().contains(method) && !b.result().contains("Baker"), qPrintable(b.result()));
        const QString pdf = b.dir.filePath("poisson.pdf");
        QVERIFY(b.window.exportGraph(pdf));
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(20000));
        const QString words = QString::fromUtf8(text.readAllStandardOutput()).simplified().replace(u'\ufb01', "fi");
        QVERIFY2(words.contains(method) && !words.contains("Baker"), qPrintable(words));
    }

    // The rate axis follows the points shown, in or out of the fit: leaving
    // one out moves nothing, and the axis starts in the decade of the
    // lowest bar, not decades below it where a fitted B lies.
    void rateAxisFollowsThePoints()
    {
        Bench b(60000);
        QVERIFY(b.open(sessionFile(b.dir.path(), ExperimentKind::Decay, {decayRun(2)})));
        auto *plot = b.find<QCustomPlot>("graph");
        const auto range = [&] {
            QApplication::processEvents();
            return plot->axisRects().first()->axis(QCPAxis::atLeft)->range();
        };
        const QCPRange before = range();
        double lowest = 1e300;
        for (const LabPoint &p : b.window.session().points())
            lowest = std::min(lowest, p.observation.count / p.observation.minutes());
        QVERIFY2(before.lower >= std::pow(10.0, std::floor(std::log10(lowest)) - 1) * 1.0001,
                 qPrintable(QStringLiteral("axis from %1, the lowest rate %2").arg(before.lower).arg(lowest)));
        auto *table = b.find<QTableView>("table");
        for (const int row : {0, 39}) {
            table->setFocus();
            table->setCurrentIndex(table->model()->index(row, 0));
            QTest::keyClick(table, Qt::Key_Return);
            QVERIFY(b.settled());
            QCOMPARE(range().lower, before.lower);
            QCOMPARE(range().upper, before.upper);
        }
    }

    // The counter unplugged while a run counts: the run ends as interrupted
    // in the record, the window says so, and once the counter is back the
    // next run counts.
    void counterUnpluggedDuringARun()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath("ttyLAB");
        auto counter = std::make_unique<Counter>(QStringList{"--rate", "600"}, link);
        Bench b(60000);
        QVERIFY(b.connectTo(link));
        b.choose(ExperimentKind::Decay);
        b.set("interval", 1);
        QTest::keyClick(&b.window, Qt::Key_F5);
        auto *table = b.find<QTableView>("table");
        QVERIFY(QTest::qWaitFor([&] { return table->model()->rowCount() >= 2; }, 15000));
        counter.reset();
        QVERIFY(b.finished(20000));
        QVERIFY2(QString::fromUtf8(fileBytes(b.dir.filePath("messungen.csv"))).contains(",interrupted,"),
                 fileBytes(b.dir.filePath("messungen.csv")).constData());
        const QString said = b.find<QLabel>("progress")->text();
        QVERIFY2(said.contains("interrupted"), qPrintable(said));
        counter = std::make_unique<Counter>(QStringList{"--rate", "600"}, link);
        QVERIFY(QTest::qWaitFor([&] { return b.window.bench().state() == LabBench::State::Connected; }, 20000));
        WhenModal discard(answerUnsaved(QMessageBox::Discard));
        QTest::keyClick(&b.window, Qt::Key_F5);
        QVERIFY(QTest::qWaitFor([&] { return b.window.measuring() && table->model()->rowCount() >= 2; }, 15000));
        QVERIFY(table->model()->data(table->model()->index(1, PointTable::CountColumn)).toString().toInt() > 0);
        b.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&b.window));
        QTest::keyClick(&b.window, Qt::Key_Escape);
        QVERIFY(b.finished(10000));
    }

    // All runs of a record of 30 MB: the window says first what they cost,
    // and opens nothing on Cancel; a few runs of it open without asking.
    void largeRecordSaysWhatItCosts()
    {
        Bench b(60000);
        const QString runs = b.dir.filePath("messungen.csv");
        writeFile(runs, MeasurementRecord::RunHeader + "\r\n");
        QFile polls(b.dir.filePath("messungen-polls.csv"));
        QVERIFY(polls.open(QIODevice::WriteOnly));
        polls.write(MeasurementRecord::PollHeader + "\r\n");
        const QByteArray rows = QByteArray("1,1.000,12\r\n").repeated(100000);
        while (polls.size() < 30'000'000)
            polls.write(rows);
        polls.close();
        QString said;
        WhenModal cancel([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (!box || box->objectName() != QLatin1String("costly"))
                return false;
            said = box->text();
            box->button(QMessageBox::Cancel)->click();
            return true;
        });
        QVERIFY(!b.window.openRecord(runs, {}, QStringLiteral("decay")));
        QVERIFY2(said.contains("30 MB") && said.contains("memory"), qPrintable(said));
        QVERIFY(b.window.session().runs().isEmpty());
        b.window.openRecord(runs, {1}, QStringLiteral("decay"));
        QCOMPARE(cancel.times, 1);
    }
};

QTEST_MAIN(LabWindowTest)
#include "tst_labwindow.moc"
