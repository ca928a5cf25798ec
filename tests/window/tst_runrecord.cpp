// The window keeps every measurement in the record beside brenk.ini: one row
// when it ended, was aborted or was interrupted, and the count lines of the
// running measurement; a record that cannot be written leaves the window alone,
// with no box in the operator's way.
#include "CapturedStderr.h"
#include "Csv.h"
#include "FormFixture.h"
#include "SmallDisk.h"

#include "window/StatusBar.h"
#include "window/ComComboBox.h"
#include "record/Record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {

using Row = QHash<QString, QString>;

QString directoryOf(const FormFixture &f)
{
    return QFileInfo(f.iniPath()).absolutePath();
}

QList<Row> runs(const FormFixture &f)
{
    return readCsvRows(directoryOf(f) + QStringLiteral("/messungen.csv"));
}

QStringList column(const QList<Row> &rows, const QString &name)
{
    QStringList values;
    for (const Row &r : rows)
        values.append(r.value(name));
    return values;
}

void choose(TForm1 &w, const QString &name)
{
    const int index = w.ComComboBox1->findText(name);
    w.ComComboBox1->setCurrentIndex(index);
    emit w.ComComboBox1->activated(index);
}


const QRegularExpression isoStamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));

} // namespace

class RunRecordTest : public QObject {
    Q_OBJECT

private slots:
    // 1000 pulses in 5 minutes: one row with the count, its σ and the rate
    // over the time that passed; the poll answers in the second file.
    void endedRun()
    {
        FormFixture f;
        TForm1 &w = f.startMeasuring(5);
        f.receive("\n0\r"); // the counter's answer to the start's "$S"
        f.advance(5000);
        f.receive("\n17\r");
        f.advance(5000);
        f.receive("\n1,5\r");
        f.advance(290000);
        QVERIFY(runs(f).isEmpty()); // complete only with the result
        f.receive("\n1000\r");
        f.receive("\n1001\r"); // shown as the result too, but the row is written

        const QList<Row> rows = runs(f);
        QCOMPARE(rows.size(), 1);
        const Row &r = rows[0];
        QCOMPARE(r["run"], "1");
        QCOMPARE(r["label"], "");
        QVERIFY2(isoStamp.match(r["start"]).hasMatch(), qPrintable(r["start"]));
        QVERIFY2(isoStamp.match(r["end"]).hasMatch(), qPrintable(r["end"]));
        QVERIFY(QDateTime::fromString(r["start"], Qt::ISODate) <= QDateTime::fromString(r["end"], Qt::ISODate));
        const Row expected{{"port", "COM1"},           {"counter", "GZ 1.0"},   {"preset_min", "5"},
                           {"elapsed_s", "300.000"},   {"outcome", "ended"},    {"link_lost", "0"},
                           {"result", "1000"},         {"count", "1000"},       {"count_sigma", "31.6228"},
                           {"rate_ipm", "200.0000"},   {"rate_sigma_ipm", "6.3246"},
                           {"rate_low95_ipm", "187.7946"}, {"rate_high95_ipm", "212.7904"}, {"shown_ipm", "200"}};
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(r.value(it.key()), it.value());
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("1001 Impulse"));

        const QList<Row> polls = readCsvRows(directoryOf(f) + QStringLiteral("/messungen-polls.csv"));
        QCOMPARE(column(polls, "run"), (QStringList{"1", "1", "1"}));
        QCOMPARE(column(polls, "seconds"), (QStringList{"0.000", "5.000", "10.000"}));
        QCOMPARE(column(polls, "line"), (QStringList{"0", "17", "1,5"}));
    }

    // The record hears the handlers, not the screen: what another part of the
    // window leaves in the status bar or in the rate label changes no row.
    void recordIgnoresWhatTheScreenShows()
    {
        FormFixture f;
        f.writeIni("[Messung]\nMesszeit=5\n");
        TForm1 &w = f.startConnected();
        w.StatusBar->setPanelText(3, QStringLiteral("something else"));
        w.MessungStartenButton->click();
        f.advance(300000);
        w.IPMLabel->setText(QStringLiteral("7 ipm"));
        f.receive("\n1000\r");
        const QList<Row> rows = runs(f);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0]["counter"], "GZ 1.0");
        QCOMPARE(rows[0]["shown_ipm"], "200");
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("200 ipm"));
    }

    // 300 pulses, 10 minutes aborted after 2: the rate over the 2 minutes that
    // passed, and the rate the window showed over the full 10.
    void abortedRun()
    {
        FormFixture f;
        TForm1 &w = f.startMeasuring(10);
        f.advance(2 * 60000);
        w.MessungAbbrechenButton->click();
        f.receive("\n300\r");
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("30 ipm"));
        const QList<Row> rows = runs(f);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0]["outcome"], "aborted");
        QCOMPARE(rows[0]["preset_min"], "10");
        QCOMPARE(rows[0]["elapsed_s"], "120.000");
        QCOMPARE(rows[0]["rate_ipm"], "150.0000");
        QCOMPARE(rows[0]["rate_sigma_ipm"], "8.6603");
        QCOMPARE(rows[0]["shown_ipm"], "30");
    }

    // A row waits for the result only until the next start, a port choice or
    // the program's end; a run that is still going then is interrupted.
    void rowWithoutResult_data()
    {
        QTest::addColumn<bool>("ended");
        QTest::addColumn<QString>("then");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<QStringList>("elapsed");
        QTest::newRow("next start") << true << "start" << QStringList{"ended", "interrupted"}
                                    << QStringList{"60.000", "30.000"};
        QTest::newRow("port choice after the end") << true << "port" << QStringList{"ended"} << QStringList{"60.000"};
        QTest::newRow("program end after the end") << true << "quit" << QStringList{"ended"} << QStringList{"60.000"};
        QTest::newRow("link lost after the end") << true << "hang up" << QStringList{"ended"} << QStringList{"60.000"};
        // Written once the choice is carried out, after the new port's probe.
        QTest::newRow("port choice while running") << false << "port" << QStringList{"interrupted"}
                                                   << QStringList{"30.100"};
        QTest::newRow("program end while running") << false << "quit" << QStringList{"interrupted"}
                                                   << QStringList{"30.000"};
    }
    void rowWithoutResult()
    {
        QFETCH(bool, ended);
        QFETCH(QString, then);
        FormFixture f;
        f.line.ports.insert(QStringLiteral("COM4"));
        TForm1 &w = f.startMeasuring(1);
        f.advance(ended ? 60000 : 30000);
        if (then == u"start") {
            w.MessungStartenButton->click();
            f.advance(30000);
            f.release();
        } else if (then == u"port") {
            choose(w, QStringLiteral("COM4"));
        } else if (then == u"quit") {
            f.release();
        } else {
            f.line.hangUp();
        }
        const QList<Row> rows = runs(f);
        QTEST(column(rows, "outcome"), "outcomes");
        QTEST(column(rows, "elapsed_s"), "elapsed");
        QCOMPARE(column(rows, "result"), QStringList(rows.size(), QString()));
        QCOMPARE(column(rows, "run"), (rows.size() == 1 ? QStringList{"1"} : QStringList{"1", "2"}));
    }

    // The link goes away in the middle of a run: every "$S" then fails and
    // ends its handler early. The end leaves the run going; the abort still
    // ends it as the operator sees it, and writes it as interrupted; a start
    // whose "$S" fails is a run too.
    void linkLostAndFailingSends()
    {
        FormFixture f;
        TForm1 &w = f.startMeasuring(1);
        f.advance(12000);
        f.line.hangUp();
        f.advance(60000); // the end's "$S" fails: the countdown goes on
        QVERIFY(w.MessungAbbrechenButton->isEnabled());
        QVERIFY(runs(f).isEmpty());
        f.advance(5000);
        w.MessungAbbrechenButton->click(); // its "$S" fails after the buttons and timers are done
        QVERIFY(w.MessungStartenButton->isEnabled());
        QList<Row> rows = runs(f);
        QCOMPARE(column(rows, "outcome"), QStringList{"interrupted"});
        QCOMPARE(column(rows, "link_lost"), QStringList{"1"});
        QCOMPARE(column(rows, "elapsed_s"), QStringList{"77.000"});

        w.MessungStartenButton->click(); // "$S" fails as the last step but one
        f.advance(10000);
        f.release();
        rows = runs(f);
        QCOMPARE(column(rows, "outcome"), (QStringList{"interrupted", "interrupted"}));
        QCOMPARE(column(rows, "link_lost"), (QStringList{"1", "0"}));
        QCOMPARE(column(rows, "elapsed_s"), (QStringList{"77.000", "10.000"}));
        // Only the window's own boxes: no word from the record.
        for (const QString &text : f.errors.shown)
            QVERIFY2(text.startsWith(QLatin1String("Com port connection lost"))
                         || text.startsWith(QLatin1String("WriteFile function failed")),
                     qPrintable(text));
    }

    // A messungen.csv or messungen-polls.csv that is no record: the record
    // goes to messungen-2.csv beside it, and says so on standard error and in
    // the tooltips of the running count and of the result, never in a box:
    // Start and Abbruch clicked at once send their "$S" each.
    void foreignFileTakesNoBox_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("messungen.csv") << "messungen.csv";
        QTest::newRow("messungen-polls.csv") << "messungen-polls.csv";
    }
    void foreignFileTakesNoBox()
    {
        QFETCH(QString, name);
        FormFixture f;
        const QString foreign = directoryOf(f) + u'/' + name;
        {
            QFile file(foreign);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Einkaufsliste\r\n");
        }
        TForm1 &w = f.startConnected();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QByteArray told = capturedStderr([&] {
            QTest::mouseClick(w.MessungStartenButton, Qt::LeftButton);
            QTest::mouseClick(w.MessungAbbrechenButton, Qt::LeftButton);
            f.receive("\n20\r");
        });
        QCOMPARE(f.line.timeline(), (QStringList{"100 $S", "100 $S"})); // at the same moment
        QVERIFY2(f.errors.shown.isEmpty(), qPrintable(f.errors.shown.join(u'\n')));
        const QString message = QStringLiteral("%1 ist kein Messprotokoll; die Messungen werden in %2 geschrieben.")
                                    .arg(foreign, directoryOf(f) + QStringLiteral("/messungen-2.csv"));
        QVERIFY2(told.startsWith("geiger: " + message.toUtf8() + "\n  "), told.constData());
        QCOMPARE(told.count("geiger: "), 1);
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("20 Impulse"));
        QVERIFY2(w.MesswertLabel->toolTip().startsWith(QStringLiteral("20 ± 4,5 Impulse")), qPrintable(w.MesswertLabel->toolTip()));
        QVERIFY2(w.MesswertLabel->toolTip().endsWith(QStringLiteral("\n\n") + message), qPrintable(w.MesswertLabel->toolTip()));
        QCOMPARE(f.panel(1), QStringLiteral("C: 20"));
        QCOMPARE(w.StatusBar->panelToolTip(1), message);
        const QList<Row> rows = readCsvRows(directoryOf(f) + QStringLiteral("/messungen-2.csv"));
        QCOMPARE(column(rows, "outcome"), QStringList{"aborted"});
        QFile file(foreign);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("Einkaufsliste\r\n"));
    }

    // A full disk and then a read-only one under a running window: each cause
    // told once on standard error and in the tooltips, no box; the window
    // shows what it always shows, earlier rows stay.
    void recordCannotBeWritten()
    {
        if (!SmallDisk::available())
            QSKIP("needs root to mount a small tmpfs");
        FormFixture f;
        SmallDisk disk(64);
        QVERIFY(disk.mounted());
        QDir::setCurrent(disk.path());
        // An earlier row that fills its file to exactly one page: nothing more fits beside it.
        QByteArray earlier = MeasurementRecord::RunHeader + "\r\n1,";
        earlier += QByteArray(4096 - earlier.size() - 2, 'x') + "\r\n";
        const QString runsFile = disk.path() + QStringLiteral("/messungen.csv");
        for (const auto &[name, content] : {std::pair{runsFile, earlier},
                                            std::pair{disk.path() + QStringLiteral("/brenk.ini"),
                                                      QByteArray("[Messung]\nMesszeit=1\n")}}) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QVERIFY(disk.fill());

        TForm1 &w = f.startConnected();
        const QString full = QString::fromUtf8("Das Messprotokoll %1/messungen-polls.csv kann nicht geschrieben werden: "
                                               "kein Platz auf dem Datenträger.")
                                 .arg(disk.path());
        QByteArray told = capturedStderr([&] {
            w.MessungStartenButton->click();
            f.advance(5000);
            f.receive("\n17\r");
            QCOMPARE(w.StatusBar->panelToolTip(1), QString::fromUtf8("17 ± 4,1 Impulse (± 24 %)\n\n") + full);
            f.advance(55000);
            f.receive("\n100\r");
        });
        QCOMPARE(f.panel(1), QStringLiteral("C: 100"));
        QCOMPARE(w.MesswertLabel->text(), QStringLiteral("100 Impulse"));
        QCOMPARE(w.IPMLabel->text(), QStringLiteral("100 ipm"));
        QVERIFY(w.MesswertLabel->toolTip().endsWith(QStringLiteral("\n\n") + full));
        QVERIFY(!w.IPMLabel->toolTip().isEmpty());
        QVERIFY(f.errors.shown.isEmpty());
        QVERIFY2(told.startsWith("geiger: " + full.toUtf8() + "\n  No space is left"), told.constData());
        QCOMPARE(told.count("geiger: "), 1);

        QVERIFY(disk.makeReadOnly());
        told = capturedStderr([&] {
            for (int run = 0; run < 2; ++run) {
                w.MessungStartenButton->click();
                f.advance(5000);
                f.receive("\n17\r");
                w.MessungAbbrechenButton->click();
                f.receive("\n20\r");
            }
        });
        QVERIFY(f.errors.shown.isEmpty());
        QCOMPARE(told.count("geiger: "), 1);
        QVERIFY2(told.startsWith("geiger: Das Messprotokoll " + disk.path().toUtf8() + "/"), told.constData());
        QVERIFY(told.contains("cannot be written"));
        // Both causes under the result's own tooltip.
        QVERIFY(w.MesswertLabel->toolTip().contains(QStringLiteral("\n\n") + full + u'\n'));
        QFile file(runsFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
        f.release(); // before the disk goes
    }
};

QTEST_MAIN(RunRecordTest)
#include "tst_runrecord.moc"
