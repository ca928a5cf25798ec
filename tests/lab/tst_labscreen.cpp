// The lab window on the screen, in English and in German: at its smallest
// size no text is cut, each key of a label, button or menu (Alt+letter) does
// one thing, and every action of the menus is there by key; the window fits
// the screen with the graph its largest part; under a German locale no text
// it shows or writes is English. CTest runs it once more at 200 %
// (QT_SCALE_FACTOR=2), and on a screen of 1600 x 1000 at 200 %.
#include "RecordingSink.h"

#include "base/Clock.h"
#include "lab/Language.h"
#include "lab/LabWindow.h"
#include "lab/SessionFile.h"
#include "serial/SerialDevice.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>

#include <qcustomplot.h>

#include <cmath>
#include <random>

namespace {

// The letter after a single "&", lower case; none without one.
QChar mnemonic(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != u'&')
            continue;
        if (text.at(i + 1) == u'&') {
            ++i;
            continue;
        }
        return text.at(i + 1).toLower();
    }
    return {};
}

QString shown(const QString &text)
{
    QString t = text;
    t.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    return t;
}

// The window's German for as long as it lives, or its English.
class Language {
public:
    explicit Language(bool german)
    {
        if (german && translator_.load(QStringLiteral(":/i18n/geiger-lab_de.qm")))
            QApplication::installTranslator(&translator_);
    }
    ~Language() { QApplication::removeTranslator(&translator_); }
    bool loaded() const { return !translator_.isEmpty(); }

private:
    QTranslator translator_;
};

// The window shown, in its language, on the real clock and devices.
struct Shown {
    explicit Shown(bool german, QStringList ports = {})
        : language(german),
          window({clock, &makeSerialDevice, errors, [ports] { return ports; }, 60000, dir.path()})
    {
        window.show();
    }
    const Language language;
    QTemporaryDir dir;
    QtClock clock;
    RecordingSink errors;
    LabWindow window;
};

// The window's English texts that have German words, from the translation's
// source: a text shown under German that is one of them (or made from one,
// its %1 … standing for anything) was left in English.
class EnglishTexts {
public:
    EnglishTexts()
    {
        QFile ts(QStringLiteral(GEIGER_LAB_TS));
        if (!ts.open(QIODevice::ReadOnly))
            qFatal("no %s", GEIGER_LAB_TS);
        QXmlStreamReader xml(&ts);
        QString source;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("source"))
                source = xml.readElementText();
            else if (xml.name() == QLatin1String("translation") && !xml.attributes().hasAttribute("type")) {
                const QString german = xml.readElementText();
                if (!german.isEmpty() && shown(german) != shown(source))
                    add(shown(source));
            }
        }
        // Qt's own words in its dialogs and boxes.
        for (const char *qt : {"Cancel", "Open", "Save", "Discard", "Look in:", "File name:", "Files of type:",
                               "Yes", "No", "Back", "Detail View", "List View", "Create New Folder"})
            add(QLatin1String(qt));
    }
    // The English source a text is, or is made from; empty for none.
    QString match(const QString &text) const
    {
        for (const auto &[source, pattern] : patterns_)
            if (pattern.match(text).hasMatch())
                return source;
        return {};
    }

private:
    void add(const QString &source)
    {
        // A source of a word or two placeholders alone ("%1: %2") says nothing of a language.
        QString words = source;
        words.remove(QRegularExpression(QStringLiteral("%\\d|[^\\p{L}]")));
        if (words.size() < 2)
            return;
        QString pattern = QRegularExpression::escape(source);
        pattern.replace(QRegularExpression(QStringLiteral("%\\d")), QStringLiteral(".*"));
        patterns_.push_back({source, QRegularExpression(u'^' + pattern + u'$')});
    }
    std::vector<std::pair<QString, QRegularExpression>> patterns_;
};

// English words a German text has no use for: a sentence in English shows
// them even where the whole is no source text (a fit's warning put in a
// German frame).
const QRegularExpression EnglishWords(QStringLiteral("\\b(the|of|and|is|with|from|no|not|pulses|interval|"
                                                     "intervals|run|runs|fit|left|out|background|mean)\\b"));
// A number with a decimal point.
const QRegularExpression DecimalPoint(QStringLiteral("\\d\\.\\d"));

// Whether a text shown under German is German: none is an English source or
// made from one, none has English words or a decimal point; the fault said.
QString englishIn(const EnglishTexts &english, const QString &where, const QString &text)
{
    for (const QString &line : text.split(u'\n')) {
        const QString t = shown(line).trimmed();
        if (t.isEmpty())
            continue;
        if (const QString source = english.match(t); !source.isEmpty())
            return QStringLiteral("%1: \"%2\" is the English \"%3\"").arg(where, t, source);
        if (const QRegularExpressionMatch m = EnglishWords.match(t.toLower()); m.hasMatch())
            return QStringLiteral("%1: \"%2\" has the English \"%3\"").arg(where, t, m.captured(1));
        if (DecimalPoint.match(t).hasMatch())
            return QStringLiteral("%1: \"%2\" has a decimal point").arg(where, t);
    }
    return {};
}

// Every text the window shows: its widgets' texts, tooltips and
// placeholders, its menus, the table's header and cells, the result box and
// the graph's titles, axes, tick labels and legend.
QStringList windowTexts(LabWindow &w)
{
    QStringList texts{w.windowTitle()};
    for (QWidget *widget : w.findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(&w))
            continue;
        texts << widget->toolTip();
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        if (auto *box = qobject_cast<QGroupBox *>(widget))
            texts << box->title();
        if (auto *edit = qobject_cast<QLineEdit *>(widget))
            texts << edit->placeholderText();
        if (auto *list = qobject_cast<QComboBox *>(widget); list && list->objectName() == QLatin1String("experiment"))
            for (int i = 0; i < list->count(); ++i)
                texts << list->itemText(i);
        if (auto *text = qobject_cast<QPlainTextEdit *>(widget))
            texts << text->toPlainText();
        if (auto *list = qobject_cast<QListWidget *>(widget))
            for (int i = 0; i < list->count(); ++i)
                texts << list->item(i)->text() << list->item(i)->toolTip();
        if (auto *tabs = qobject_cast<QTabWidget *>(widget))
            for (int i = 0; i < tabs->count(); ++i)
                texts << tabs->tabText(i);
        if (auto *spin = qobject_cast<QAbstractSpinBox *>(widget))
            texts << spin->text();
    }
    for (QAction *menu : w.menuBar()->actions()) {
        texts << menu->text();
        for (QAction *action : menu->menu()->actions())
            texts << action->text() << action->toolTip();
    }
    // The points' table, and the class's where it is shown.
    for (QTableView *table : w.findChildren<QTableView *>()) {
        if (!table->isVisibleTo(&w))
            continue;
        QAbstractItemModel *model = table->model();
        for (int c = 0; c < model->columnCount(); ++c) {
            texts << model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            for (int row = 0; row < std::min(model->rowCount(), 50); ++row)
                texts << model->data(model->index(row, c), Qt::DisplayRole).toString();
        }
    }
    if (auto *plot = w.findChild<QCustomPlot *>(QStringLiteral("graph"))) {
        plot->replot();
        for (int i = 0; i < plot->plotLayout()->elementCount(); ++i)
            if (auto *grid = qobject_cast<QCPLayoutGrid *>(plot->plotLayout()->elementAt(i)))
                for (int j = 0; j < grid->elementCount(); ++j)
                    if (auto *title = qobject_cast<QCPTextElement *>(grid->elementAt(j)))
                        texts << title->text();
        for (QCPAxisRect *rect : plot->axisRects())
            for (QCPAxis *axis : rect->axes())
                texts << axis->label() << axis->tickVectorLabels().toList();
        for (int i = 0; i < plot->plottableCount(); ++i)
            texts << plot->plottable(i)->name();
    }
    return texts;
}

// A session of each kind with runs enough for its picture and fit, seeded.
QList<ExperimentRun> runsFor(ExperimentKind kind)
{
    std::mt19937_64 random(4);
    const auto count = [&](double mu) { return std::poisson_distribution<qint64>(mu)(random); };
    QList<ExperimentRun> runs;
    const auto add = [&](double minutes, qint64 n, std::optional<double> value, bool background, const QString &label) {
        ExperimentRun r;
        r.run = runs.size() + 1;
        r.minutes = minutes;
        r.count = n;
        r.value = value;
        r.background = background;
        r.label = label;
        r.outcome = QStringLiteral("ended");
        if (value)
            r.quantity = QStringLiteral("Dicke/mm");
        runs << r;
    };
    switch (kind) {
    case ExperimentKind::Decay:
    case ExperimentKind::Poisson: {
        add(1, count(30), std::nullopt, true, {});
        ExperimentRun r;
        r.run = 2;
        r.minutes = 10;
        r.label = QStringLiteral("Cs-137");
        r.outcome = QStringLiteral("ended");
        qint64 total = 0;
        for (int i = 1; i <= 40; ++i) {
            const double t0 = (i - 1) * 0.25, t1 = i * 0.25;
            const double mu = kind == ExperimentKind::Poisson
                                  ? 6
                                  : 4000 * (std::exp(-0.28 * t0) - std::exp(-0.28 * t1)) / 0.28 + 30 * 0.25;
            total += count(mu);
            r.polls.push_back({i * 15.0, total});
        }
        r.count = total;
        runs << r;
        break;
    }
    case ExperimentKind::Absorption:
        add(1, count(300), std::nullopt, true, {});
        for (const double mm : {0.0, 2.0, 4.0, 6.0, 8.0})
            add(1, count(6000 * std::exp(-0.2 * mm) + 300), mm, false, QStringLiteral("Sr-90"));
        break;
    case ExperimentKind::CountingSeries:
    case ExperimentKind::BackgroundAndSample:
        if (kind == ExperimentKind::BackgroundAndSample)
            add(2, count(60), std::nullopt, true, {});
        for (int i = 0; i < 5; ++i)
            add(1, count(1500), std::nullopt, false, QStringLiteral("Cs-137"));
        break;
    default:
        break; // the form alone
    }
    return runs;
}

// The window's language German, as geiger-lab sets it under de_DE: the
// locale and the translations, the window's and Qt's, until the scope ends.
struct InGerman {
    InGerman()
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        installed = installTranslations(QLocale());
    }
    ~InGerman()
    {
        for (QTranslator *t : installed) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
        QLocale::setDefault(before);
    }
    InGerman(const InGerman &) = delete;
    InGerman &operator=(const InGerman &) = delete;

    const QLocale before;
    QList<QTranslator *> installed;
};

} // namespace

class LabScreenTest : public QObject {
    Q_OBJECT

private slots:
    void window_data()
    {
        QTest::addColumn<bool>("german");
        QTest::newRow("English") << false;
        QTest::newRow("German") << true;
    }

    // Every experiment's form at the window's smallest size: each label,
    // button and check box shows its whole text.
    void window()
    {
        QFETCH(bool, german);
        Shown screen(german, {"ttyS0", "ttyUSB0"});
        QCOMPARE(screen.language.loaded(), german);
        LabWindow &w = screen.window;
        QCOMPARE(w.windowTitle(), german ? QString("Geigerzähler-Labor") : QString("Geiger counter lab"));
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *experiments = w.findChild<QComboBox *>("experiment");
        for (int i = 0; i < experiments->count(); ++i) {
            experiments->setCurrentIndex(i);
            w.resize(w.minimumSizeHint());
            QApplication::processEvents();
            for (const QLabel *label : w.findChildren<QLabel *>()) {
                if (!label->isVisible() || label->wordWrap() || label->text().isEmpty())
                    continue;
                const int needed = label->fontMetrics().horizontalAdvance(shown(label->text()));
                QVERIFY2(needed <= label->contentsRect().width(),
                         qPrintable(QStringLiteral("%1 (%2): %3 of %4 pixels")
                                        .arg(label->text(), experiments->currentText())
                                        .arg(label->contentsRect().width())
                                        .arg(needed)));
            }
            for (const QAbstractButton *button : w.findChildren<QAbstractButton *>()) {
                if (!button->isVisible() || button->text().isEmpty())
                    continue;
                QVERIFY2(button->sizeHint().width() <= button->width() + 1,
                         qPrintable(QStringLiteral("%1: %2 of %3 pixels")
                                        .arg(button->text())
                                        .arg(button->width())
                                        .arg(button->sizeHint().width())));
            }
        }
    }

    // Alt and a letter reach one control or one menu each; every action
    // of the menus has its text, and the measurement's its own key.
    void keys_data() { window_data(); }
    void keys()
    {
        QFETCH(bool, german);
        Shown screen(german);
        QCOMPARE(screen.language.loaded(), german);
        LabWindow &w = screen.window;
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *experiments = w.findChild<QComboBox *>("experiment");
        for (int i = 0; i < experiments->count(); ++i) {
            experiments->setCurrentIndex(i);
            QHash<QChar, QString> taken;
            const auto take = [&](const QString &text) {
                const QChar key = mnemonic(text);
                if (key.isNull())
                    return;
                QVERIFY2(!taken.contains(key), qPrintable(QStringLiteral("Alt+%1: \"%2\" and \"%3\" (%4)")
                                                              .arg(key)
                                                              .arg(taken.value(key), text, experiments->currentText())));
                taken.insert(key, text);
            };
            for (const QAction *menu : w.menuBar()->actions())
                take(menu->text());
            for (const QLabel *label : w.findChildren<QLabel *>())
                if (label->isVisibleTo(&w) && label->buddy())
                    take(label->text());
            for (const QAbstractButton *button : w.findChildren<QAbstractButton *>())
                if (button->isVisibleTo(&w))
                    take(button->text());
        }
        for (const QAction *menu : w.menuBar()->actions())
            for (const QAction *action : menu->menu()->actions())
                QVERIFY(action->isSeparator() || !mnemonic(action->text()).isNull());
    }

    // The window fits the screen it opens on, whatever its scale, and the
    // graph is its largest part: wider than the form or the table, taller
    // than the result box.
    void fitsTheScreen()
    {
        Shown screen(false);
        LabWindow &w = screen.window;
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // A decay fitted: its legend of five keys beside the data.
        LabExperiment e;
        e.label = QStringLiteral("Cs-137");
        e.intervalSeconds = 15;
        LabSession session(e);
        session.setRuns(runsFor(ExperimentKind::Decay));
        const QString path = screen.dir.filePath(QStringLiteral("decay.json"));
        QString error;
        QVERIFY2(saveSession(session, path, error), qPrintable(error));
        QVERIFY(w.openSessionFile(path));
        QVERIFY(QTest::qWaitFor([&] { return !w.session().fitPending(); }, 60000));
        QApplication::processEvents();
        const QRect room = w.screen()->availableGeometry();
        QVERIFY2(room.contains(w.frameGeometry()),
                 qPrintable(QStringLiteral("the window %1 x %2 at %3, %4 on a screen of %5 x %6")
                                .arg(w.frameGeometry().width())
                                .arg(w.frameGeometry().height())
                                .arg(w.frameGeometry().x())
                                .arg(w.frameGeometry().y())
                                .arg(room.width())
                                .arg(room.height())));
        auto *graph = w.findChild<QWidget *>(QStringLiteral("graph"));
        auto *form = w.findChild<QWidget *>(QStringLiteral("form"));
        auto *table = w.findChild<QWidget *>(QStringLiteral("table"));
        auto *result = w.findChild<QWidget *>(QStringLiteral("result"));
        QVERIFY2(graph->width() > form->width() && graph->width() > table->width(),
                 qPrintable(QStringLiteral("graph %1, form %2, table %3 wide")
                                .arg(graph->width())
                                .arg(form->width())
                                .arg(table->width())));
        // The data's own panel too, not squeezed by the title and legend.
        auto *plot = qobject_cast<QCustomPlot *>(graph);
        plot->replot();
        const int panel = plot->axisRects().first()->height();
        QVERIFY2(panel >= room.height() / 4, qPrintable(QStringLiteral("the data's panel %1 of %2 high")
                                                              .arg(panel)
                                                              .arg(room.height())));
        QVERIFY2(graph->height() > result->height() && graph->height() >= room.height() / 3,
                 qPrintable(QStringLiteral("graph %1 of %2 high, result %3")
                                .arg(graph->height())
                                .arg(room.height())
                                .arg(result->height())));
    }

    // Under de_DE with the window's translations and Qt's (as geiger-lab
    // loads them), no text of the window in any experiment, of its exported
    // PDF, of Qt's file dialog or of the question of changes not saved is
    // English, and every number has its decimal comma.
    void germanEverywhere()
    {
        const InGerman german;
        QCOMPARE(german.installed.size(), 2); // the window's and Qt's (qt6-translations-l10n)
        const EnglishTexts english;
        QTemporaryDir dir;
        QtClock clock;
        RecordingSink errors;
        LabWindow w({clock, &makeSerialDevice, errors, [] { return QStringList(); }, 60000, dir.path()});
        w.resize(1240, 800);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (const ExperimentInfo &info : experimentCatalogue()) {
            LabExperiment e;
            e.kind = info.kind;
            e.label = QStringLiteral("Cs-137");
            std::tie(e.quantity, e.unit) = defaultQuantity(e.kind);
            e.values = QStringLiteral("0; 2; 4; 6; 8");
            LabSession session(e);
            session.setRuns(runsFor(info.kind));
            const QString path = dir.filePath(info.id + QStringLiteral(".json"));
            QString error;
            QVERIFY2(saveSession(session, path, error), qPrintable(error));
            QVERIFY(w.openSessionFile(path));
            QVERIFY(QTest::qWaitFor([&] { return !w.session().fitPending(); }, 60000));
            QApplication::processEvents();
            for (const QString &text : windowTexts(w))
                if (const QString fault = englishIn(english, info.id, text); !fault.isEmpty())
                    QFAIL(qPrintable(fault));
            // The picture for a report, its words as pdftotext reads them.
            const QString pdf = dir.filePath(info.id + QStringLiteral(".pdf"));
            QVERIFY(w.exportGraph(pdf));
            QProcess text;
            text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
            QVERIFY(text.waitForFinished(20000));
            for (const QString &line : QString::fromUtf8(text.readAllStandardOutput()).split(u'\n'))
                for (const QString &part : line.split(QRegularExpression(QStringLiteral("\\s{3,}"))))
                    if (const QString fault = englishIn(english, info.id + QStringLiteral(".pdf"), part);
                        !fault.isEmpty())
                        QFAIL(qPrintable(fault));
        }
        // The decay as its net rates and as their logarithm, from the View menu.
        QVERIFY(w.openSessionFile(dir.filePath(QStringLiteral("decay.json"))));
        for (const char *name : {"netRate", "lnNetRate"}) {
            auto *action = w.findChild<QAction *>(QLatin1String(name));
            QVERIFY(action && action->isEnabled());
            action->trigger();
            QVERIFY(action->isChecked());
            QApplication::processEvents();
            for (const QString &text : windowTexts(w))
                if (const QString fault = englishIn(english, QLatin1String(name), text); !fault.isEmpty())
                    QFAIL(qPrintable(fault));
        }
        // A class of three groups: the list of runs, the class's table and
        // its lines, the runs' keys in the legend.
        {
            QList<ExperimentRun> runs = runsFor(ExperimentKind::Decay);
            const ExperimentRun sample = runs.takeLast();
            for (int n = 1; n <= 3; ++n) {
                ExperimentRun r = sample;
                r.run = runs.size() + 1;
                r.label = QStringLiteral("Gruppe %1").arg(n);
                r.counter = QStringLiteral("GZ-1 #10%1").arg(n);
                r.start = QDateTime(QDate(2027, 1, 14), QTime(8 + n, 5));
                runs << r;
            }
            LabExperiment e;
            e.kind = ExperimentKind::Decay;
            LabSession session(e);
            session.setRuns(runs);
            const QString path = dir.filePath(QStringLiteral("klasse.json"));
            QString error;
            QVERIFY2(saveSession(session, path, error), qPrintable(error));
            QVERIFY(w.openSessionFile(path));
            QVERIFY(QTest::qWaitFor([&] { return !w.session().fitPending(); }, 60000));
            QApplication::processEvents();
            w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w));
            QTest::keyClick(&w, Qt::Key_K, Qt::ControlModifier);
            QVERIFY(w.findChild<QTableView *>(QStringLiteral("classTable"))->isVisible());
            for (const QString &text : windowTexts(w))
                if (const QString fault = englishIn(english, QStringLiteral("class"), text); !fault.isEmpty())
                    QFAIL(qPrintable(fault));
        }
        // The question of changes not saved, and Qt's file dialog of the session to open.
        QVERIFY(w.openSessionFile(dir.filePath(QStringLiteral("decay.json"))));
        w.session().setExcluded(1, 3, true);
        QStringList boxTexts;
        QTimer look;
        look.setInterval(50);
        QObject::connect(&look, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            for (const QAbstractButton *b : modal->findChildren<QAbstractButton *>())
                if (b->isVisible())
                    boxTexts << b->text();
            for (const QLabel *l : modal->findChildren<QLabel *>())
                if (l->isVisible())
                    boxTexts << l->text();
            if (auto *box = qobject_cast<QMessageBox *>(modal))
                box->button(QMessageBox::Discard)->click();
            else if (auto *dialog = qobject_cast<QFileDialog *>(modal))
                dialog->reject();
        });
        look.start();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
        look.stop();
        QVERIFY2(boxTexts.size() > 6, qPrintable(boxTexts.join(" | ")));
        for (const QString &text : std::as_const(boxTexts))
            if (const QString fault = englishIn(english, QStringLiteral("dialog"), text); !fault.isEmpty())
                QFAIL(qPrintable(fault));
        w.session().markSaved();
    }

    // With GEIGER_LAB_SHOTS=DIR: the German window at its scale (100 %, or
    // 200 % under QT_SCALE_FACTOR=2) saved there, a decay fitted and the
    // Poisson test, as docs/ shows them (scripts/lab-screenshots.sh).
    void germanShots()
    {
        const QString out = qEnvironmentVariable("GEIGER_LAB_SHOTS");
        if (out.isEmpty())
            QSKIP("GEIGER_LAB_SHOTS not set");
        const InGerman german;
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2") ? QStringLiteral("-200")
                                                                                           : QString();
        QTemporaryDir dir;
        QtClock clock;
        RecordingSink errors;
        LabWindow w({clock, &makeSerialDevice, errors, [] { return QStringList(); }, 60000, dir.path()});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (const ExperimentKind kind : {ExperimentKind::Decay, ExperimentKind::Poisson}) {
            LabExperiment e;
            e.kind = kind;
            e.label = QStringLiteral("Cs-137");
            e.intervalSeconds = 15;
            LabSession session(e);
            session.setRuns(runsFor(kind));
            const QString path = dir.filePath(QStringLiteral("shot.json"));
            QString error;
            QVERIFY2(saveSession(session, path, error), qPrintable(error));
            QVERIFY(w.openSessionFile(path));
            QVERIFY(QTest::qWaitFor([&] { return !w.session().fitPending(); }, 60000));
            QTest::qWait(300);
            const QString name = kind == ExperimentKind::Decay ? QStringLiteral("lab-de-decay") : QStringLiteral("lab-de-poisson");
            QVERIFY(w.grab().save(QDir(out).filePath(name + scale + QStringLiteral(".png"))));
        }
    }
};

QTEST_MAIN(LabScreenTest)
#include "tst_labscreen.moc"
