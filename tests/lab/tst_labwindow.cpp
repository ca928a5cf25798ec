// The lab's window under the X server, on the real clock and device, against
// the counter simulator: a decay from the start to its fit, an absorption
// with each thickness asked for, a point clicked out of the fit, a session
// saved and opened, recorded runs opened as geiger-measure fits them, the
// port held by the console, and the counter unplugged and back. The tests
// shorten the minute; the polls keep their real period, and the record
// counts seconds of the shortened minute, so the fits see the truth scaled
// by the same factor.
#include "CommandRun.h"
#include "RecordingSink.h"
#include "SimulatorProcess.h"
#include "SmallDisk.h"

#include "base/Clock.h"
#include "graph/ExperimentGraph.h"
#include "lab/LabWindow.h"
#include "serial/SerialDevice.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <qcustomplot.h>

#include <cmath>
#include <csignal>

namespace {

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
        return QTest::qWaitFor([&] { return !window.measuring(); }, ms);
    }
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
    // With GEIGER_LAB_SHOTS=DIR the window is saved there as NAME.png
    // (scripts/lab-screenshots.sh makes the guide's pictures so).
    void shot(const char *name)
    {
        const QString dir = qEnvironmentVariable("GEIGER_LAB_SHOTS");
        if (dir.isEmpty())
            return;
        QApplication::processEvents();
        QTest::qWait(200);
        window.grab().save(QDir(dir).filePath(QLatin1String(name) + QStringLiteral(".png")));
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
        QVERIFY(again.window.openSessionFile(path));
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
        QVERIFY(QTest::qWaitFor([&] { return b.result() == before; }, 2000));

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
        QVERIFY(b.window.session().fit()->subject.endsWith("1 left out"));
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
        QVERIFY(!b.window.close()); // not yet: the run's end first
        QVERIFY(QTest::qWaitFor([&] { return !b.window.isVisible(); }, 10000));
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
        QVERIFY(b.window.openRecord(record, {1}, QStringLiteral("decay")));
        QVERIFY2(b.result().contains(QStringLiteral("half-life: ") + shown.captured(1) + " min"),
                 qPrintable(b.result() + "\n---\n" + table));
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
};

QTEST_MAIN(LabWindowTest)
#include "tst_labwindow.moc"
