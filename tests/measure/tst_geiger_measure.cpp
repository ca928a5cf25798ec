// The built geiger-measure against the counter simulator on a pseudo-terminal,
// on the real clock, with no display. To keep the runs short, the tests shorten
// the minute with GEIGER_MEASURE_MINUTE_MS (the polls stay 5 s apart): a
// "1-minute" run of a test lasts that many milliseconds. The command's timing
// to the millisecond is tested on virtual time (tst_measuringcounter).
#include "CommandRun.h"
#include "Csv.h"
#include "Files.h"
#include "Pty.h"
#include "SimulatorProcess.h"
#include "WorkbookCells.h"

#include "record/Record.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both paths stay empty until initTestCase has read them from the environment, and Counter and
// Measure take them from here, so neither helper may start its program before that.
QString simulatorPath;
QString measurePath;

// The simulator on a link in a temporary folder, logging what it receives.
using Counter = SimulatorProcess;

// geiger-measure in a working directory of its own, with no display, its
// minute shortened.
struct Measure : CommandRun {
    bool start(const QStringList &arguments, qint64 minuteMs = 1000, const QString &locale = {})
    {
        unset = QStringList{QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")};
        environment.insert(QStringLiteral("GEIGER_MEASURE_MINUTE_MS"), QString::number(minuteMs));
        if (!locale.isEmpty()) {
            environment.insert(QStringLiteral("LANG"), locale);
            environment.insert(QStringLiteral("LC_ALL"), locale);
        }
        return CommandRun::start(arguments);
    }
    int run(const QStringList &arguments, qint64 minuteMs = 1000, const QString &locale = {})
    {
        return start(arguments, minuteMs, locale) ? finish() : -1;
    }
};

QStringList port(const Counter &counter, const QStringList &more)
{
    // The port goes first and the test's own switches after it, so a test's list shows just what
    // is particular to it.
    return QStringList{QStringLiteral("--port"), counter.link} + more;
}

// A row of a record with the role column: run, label, role, count over one minute.
QByteArray recordedRun(int run, const char *label, const char *role, int count)
{
    // The count fills two cells, the counter's raw result and the parsed count. The six cells
    // after them stay empty, which puts the role into the 19th column; a background's rate must
    // then come from the count and the 60.000 s, as no rate is recorded.
    return QByteArray::number(run) + ',' + label
           + ",2024-05-02T09:00:00+02:00,2024-05-02T09:01:00+02:00,ttyUSB0,GZ-1,1,60.000,ended,0,"
           + QByteArray::number(count) + ',' + QByteArray::number(count) + ",,,,,,," + role + ",,,,,,,,time,,\r\n";
}

// A run of an absorption curve: thickness mm, count over one minute.
QByteArray absorptionRun(int run, qint64 count, int mm)
{
    return QByteArray::number(run)
           + ",A,2024-05-02T09:00:00+02:00,2024-05-02T09:01:00+02:00,ttyUSB0,GZ-1,1,60.000,ended,0,"
           + QByteArray::number(count) + ',' + QByteArray::number(count) + ",,,,,,,sample,,,,,,,,time,thickness/mm,"
           + QByteArray::number(mm) + "\r\n";
}

// Six runs through 0 to 5 mm, 1000·e^(−0.3x) + 50 pulses a minute.
QByteArray absorptionRecord()
{
    QByteArray record = MeasurementRecord::RunHeader + "\r\n";
    const qint64 counts[] = {1050, 791, 599, 457, 351, 273};
    for (int i = 0; i < 6; ++i)
        record += absorptionRun(i + 1, counts[i], i);
    return record;
}

// Every entry of a folder (hidden ones too) with what it is: a regular file's
// bytes, a link's target, or its kind.
QMap<QString, QByteArray> folderState(const QString &path)
{
    QMap<QString, QByteArray> state;
    const QDir dir(path);
    for (const QFileInfo &entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QByteArray what;
        if (entry.isSymLink()) {
            what = "link to " + entry.symLinkTarget().toUtf8();
        } else if (entry.isFile()) {
            QFile file(entry.filePath());
            what = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        } else {
            what = entry.isDir() ? "folder" : "other";
        }
        state.insert(entry.fileName(), what);
    }
    return state;
}

bool waitForCommands(const Counter &counter, int n)
{
    // Waits in the test's event loop for up to 10 s and reads the log again at each try. It is
    // satisfied by n commands or more; tests that need the exact sequence compare received()
    // afterwards.
    return QTest::qWaitFor([&] { return counter.received().size() >= n; }, 10000);
}

} // namespace

class GeigerMeasureTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs before the other slots. If one of the two programs is not where its variable says,
        // this fails and Qt Test skips the rest, in place of a failure in each test.
        simulatorPath = qEnvironmentVariable("GEIGER_SIM");
        measurePath = qEnvironmentVariable("GEIGER_MEASURE");
        QVERIFY2(QFile::exists(simulatorPath), "GEIGER_SIM names the simulator");
        QVERIFY2(QFile::exists(measurePath), "GEIGER_MEASURE names geiger-measure");
    }

    void oneRun()
    {
        // Exact figures, the same under a locale with a decimal comma: 123
        // pulses in 1 min, σ = √123, and the exact 95 % interval.
        Counter counter({QStringLiteral("--fixed-count"), QStringLiteral("123")});
        Measure m;
        QCOMPARE(m.run(port(counter, {QStringLiteral("--minutes"), QStringLiteral("1")}), 1000,
                       QStringLiteral("de_DE.UTF-8")),
                 0);
        // "$I" and "$R" make up the handshake; the first "$S" starts the run and the second one
        // ends it. No "$I" stands between the two because this run is over before the first poll
        // at 5 s.
        QCOMPARE(counter.received(), (QStringList{"$I", "$R", "$S", "$S"}));
        const QStringList lines = m.outLines();
        QCOMPARE(lines.first(), QStringLiteral("counter \"Orvelt GZ-1 Sim 1.0\" on %1").arg(counter.link));
        // The padded table row falls apart into run, preset minutes, outcome, elapsed minutes,
        // count, rate ± σ and the interval. Here √123 ≈ 11.09 becomes 11, so the rate and the
        // interval are rounded to whole units as well.
        const QStringList row = lines.last().split(u' ', Qt::SkipEmptyParts);
        // σ to two significant digits, the rate and the interval to its place.
        QCOMPARE(row, (QStringList{"1", "1", "ended", "1.000", "123", "123", "±", "11", "102", "…", "147"}));
        QCOMPARE(m.err, QByteArray()); // no progress line off a terminal

        const auto rows = m.records();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("outcome"), QStringLiteral("ended"));
        QCOMPARE(rows[0].value("port"), counter.link);
        QCOMPARE(rows[0].value("counter"), QStringLiteral("Orvelt GZ-1 Sim 1.0"));
        QCOMPARE(rows[0].value("preset_min"), QStringLiteral("1"));
        // The run took about one real second. The record scales the shortened minute back to 60 s,
        // so the elapsed time and the rate read as they would for a full minute.
        QCOMPARE(rows[0].value("elapsed_s"), QStringLiteral("60.000"));
        QCOMPARE(rows[0].value("count"), QStringLiteral("123"));
        QCOMPARE(rows[0].value("rate_ipm"), QStringLiteral("123.0000"));
        // The record keeps four decimals where the table shows 102, and a decimal point although
        // the locale has a comma.
        QCOMPARE(rows[0].value("rate_low95_ipm"), QStringLiteral("102.2250"));
        QCOMPARE(m.records(QStringLiteral("messungen-polls.csv")).size(), 1); // the start's answer
    }

    void doseRate()
    {
        // With the tube's factor the rate is also a dose rate, in the table,
        // the JSON and the record's last column; without it nothing is in µSv/h.
        Counter counter({QStringLiteral("--fixed-count"), QStringLiteral("123")});
        Measure m;
        QCOMPARE(m.run(port(counter, {"--minutes", "1", "--usv-per-cpm", "0.0057"}), 1000), 0);
        QVERIFY2(m.outLines().value(m.outLines().size() - 2).endsWith(QStringLiteral("dose rate ± σ, µSv/h")),
                 m.out.constData());
        QVERIFY2(m.outLines().last().endsWith(QStringLiteral("0.701 ± 0.063")), m.out.constData());
        QCOMPARE(m.records().last().value("usv_h"), QStringLiteral("0.70110"));
        QCOMPARE(m.run(port(counter, {"--minutes", "1", "--usv-per-cpm", "0.0057", "--json"}), 1000), 0);
        const QJsonObject run = m.json().value(0);
        QCOMPARE(run.value("usv_h").toDouble(), 123 * 0.0057);
        QCOMPARE(run.value("usv_per_cpm").toDouble(), 0.0057);
        QCOMPARE(m.run(port(counter, {"--minutes", "1", "--json"}), 1000), 0);
        QVERIFY(!m.out.contains("usv"));
        QCOMPARE(m.records().last().value("usv_h"), QString());
    }

    void series_data()
    {
        QTest::addColumn<QStringList>("counter");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QString>("test");
        QTest::addColumn<QString>("poisson");
        QTest::addColumn<int>("code");
        QTest::addColumn<double>("low"); // the χ² distribution's 2.5 % point, at full precision
        // Seed 1 gives χ² ≈ 2.9 of 0.48 … 11.1: far from either bound, so the
        // few milliseconds by which a run's length varies cannot tip it. About
        // 100 pulses a run keep that variation small against the Poisson scatter.
        QTest::newRow("Poisson, seeded") << QStringList{"--rate", "6000", "--seed", "1"} << 5 << "chi-square"
                                         << "pass" << 0 << 0.48441855708793;
        // Five equal counts give X² = 0 with 4 degrees of freedom, below the lower bound of 0.484,
        // so the counts agree better than chance allows. The test of the series says "fail", and
        // the command reports that with exit code 6.
        QTest::newRow("a fixed count: no scatter") << QStringList{"--fixed-count", "500"} << 5 << "chi-square"
                                                   << "fail" << 6 << 0.48441855708793;
        // Two equal counts of 20: X² = 0, which one pair in eight gives.
        QTest::newRow("two equal counts") << QStringList{"--fixed-count", "20"} << 2 << "exact-conditional" << "pass"
                                          << 0 << 0.00098206911717525;
    }
    // Checks the JSON of a series: one object per run, in order, then one that sums up the series.
    // The rows choose between the two tests, chi-square for the five-run series here and
    // exact-conditional for the pair of small counts.
    void series()
    {
        QFETCH(QStringList, counter);
        QFETCH(int, runs);
        Counter sim(counter);
        Measure m;
        // QTEST compares with the row's column of the given name, here the expected exit code.
        QTEST(m.run(port(sim, {"--minutes", "1", "--runs", QString::number(runs), "--json", "--no-record"}), 1000),
              "code");
        const QList<QJsonObject> objects = m.json();
        QCOMPARE(objects.size(), runs + 1);
        for (int i = 0; i < runs; ++i) {
            QCOMPARE(objects[i].value("type").toString(), QStringLiteral("run"));
            QCOMPARE(objects[i].value("run").toInt(), i + 1);
            QCOMPARE(objects[i].value("outcome").toString(), QStringLiteral("ended"));
            // With --no-record a run has no number in a record, so the field is null, while "run"
            // still counts from 1 within the session.
            QVERIFY(objects[i].value("record_run").isNull());
        }
        const QJsonObject series = objects[runs];
        QCOMPARE(series.value("type").toString(), QStringLiteral("series"));
        // One degree of freedom goes to the common mean that is estimated from the same counts:
        // five runs leave 4, two runs leave 1.
        QCOMPARE(series.value("degrees_of_freedom").toInt(), runs - 1);
        QTEST(series.value("test").toString(), "test");
        QTEST(series.value("poisson").toString(), "poisson");
        QVERIFY(series.value("p").isDouble());
        QFETCH(double, low);
        // A relative tolerance, because the two bounds differ by a factor of about 500. At 1e-12
        // it also shows that the JSON carries the value in full precision and not rounded as in
        // the table.
        QVERIFY2(qAbs(series.value("chi2_low95").toDouble() / low - 1) < 1e-12,
                 qPrintable(QString::number(series.value("chi2_low95").toDouble(), 'g', 17)));
        qInfo("chi2 = %g, p = %g", series.value("chi2").toDouble(), series.value("p").toDouble());
        QVERIFY(!QFile::exists(m.file("messungen.csv")));
    }

    void rounding_data()
    {
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("figures");
        // σ to two significant digits, the rate and its interval to that place.
        // No pulse: "0 ± 0", the interval to its upper limit's two digits.
        QTest::newRow("no pulse") << "0" << "0 ± 0 0.0 … 3.7";
        // √20 ≈ 4.47 becomes 4.5, whose last digit is a tenth, so the rate and the interval get
        // one decimal too: 20.0 and 12.2 … 30.9.
        QTest::newRow("20 pulses") << "20" << "20.0 ± 4.5 12.2 … 30.9";
        // √200000 ≈ 447.2 becomes 450, whose second digit counts tens, so the limits are rounded
        // to tens as well and end in 0.
        QTest::newRow("200000 pulses") << "200000" << "200000 ± 450 199120 … 200880";
    }
    void rounding()
    {
        QFETCH(QString, count);
        Counter counter({QStringLiteral("--fixed-count"), count});
        Measure m;
        QCOMPARE(m.run(port(counter, {"--minutes", "1", "--no-record"})), 0);
        // simplified() reduces the padding between columns to single spaces, so the expected
        // figures do not depend on column widths.
        const QString row = m.outLines().last().simplified();
        QFETCH(QString, figures);
        // The count stands right before the figures. Comparing from the end of the row leaves out
        // the columns before it, which other tests cover.
        QVERIFY2(row.endsWith(QLatin1Char(' ') + count + QLatin1Char(' ') + figures), qPrintable(row));
    }

    void hostileText()
    {
        // An identification that would close the SVG's title and open a
        // script, with escape sequences that retitle and clear a terminal,
        // and a label with control characters: the picture is still XML, the
        // texts in it are text, and no control byte reaches the output.
        const QString id = QStringLiteral("</title><script>alert(1)</script>&x\x1b]0;owned\x07\x1b[2J\x01");
        // The identification is what the simulated counter reports of itself, so it reaches the
        // command over the serial line, while the label comes from the command line. Both ways
        // into the output are covered.
        Counter counter({QStringLiteral("--fixed-count"), QStringLiteral("40"), QStringLiteral("--id"), id});
        Measure m;
        const QString label = QStringLiteral("soil\x1b[2J\x08 A <&>");
        QCOMPARE(m.run(port(counter, {"--minutes", "1", "--label", label, "--plot", "session.svg"})), 0);
        // The output is searched for the raw bytes. The next two checks then look for the same
        // characters spelled out as visible text such as \x1b, so nothing is dropped silently from
        // the terminal's output.
        QVERIFY2(!m.out.contains('\x1b') && !m.out.contains('\x07') && !m.out.contains('\x08'), m.out.constData());
        QVERIFY(m.out.contains("counter \"</title><script>alert(1)</script>&x\\x1b]0;owned\\x07\\x1b[2J\\x01\""));
        QVERIFY(m.out.contains(" soil\\x1b[2J\\x08 A <&> "));

        QFile svg(m.file(QStringLiteral("session.svg")));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&svg);
        QString title;
        bool labelled = false;
        // Most control characters are not permitted in XML, even as character references, so the
        // picture leaves them out where the table spells them out: the label "soil\x1b[2J\x08 A
        // <&>" must appear as "soil[2J A <&>". The loop also ends at a parse error, which is why
        // hasError() is checked after it.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            QVERIFY2(xml.name() != QLatin1String("script"), "a script element");
            // readElementText() returns the text with its entities resolved and raises a parse
            // error if it meets a child element. Markup that had slipped into the title would
            // therefore show up in the check of hasError().
            if (xml.name() == QLatin1String("title"))
                title = xml.readElementText();
            else if (xml.name() == QLatin1String("text"))
                labelled = labelled || xml.readElementText().contains(QLatin1String("soil[2J A <&>"));
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY2(title.startsWith(QLatin1String("</title><script>alert(1)</script>&x]0;owned[2J on ")),
                 qPrintable(title));
        QVERIFY(labelled);
    }

    void fullOutput_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("table") << false;
        QTest::newRow("JSON") << true;
    }
    void fullOutput()
    {
        // Results that cannot be written are not a success; the run is still recorded.
        QFETCH(bool, json);
        Counter counter({QStringLiteral("--fixed-count"), QStringLiteral("40")});
        Measure m;
        // Writes to /dev/full fail as on a full disk. The redirection must be set before the
        // process starts, and it leaves m.out empty, so the test relies on the exit code, standard
        // error and the record.
        m.process.setStandardOutputFile(QStringLiteral("/dev/full"));
        QStringList arguments = port(counter, {"--minutes", "1"});
        if (json)
            arguments << QStringLiteral("--json");
        QCOMPARE(m.run(arguments), 1);
        QVERIFY2(m.err.startsWith("geiger-measure: cannot write the results to standard output: "), m.err.constData());
        // The record goes to the working directory and not to standard output, so the measured
        // count must be there although the command ended with 1.
        QCOMPARE(m.records().value(0).value("count"), QStringLiteral("40"));
    }

    void countOutOfRange_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("hexadecimal beyond 31 bits") << QByteArray("0xFFFFFFFF");
        QTest::newRow("decimal beyond 31 bits") << QByteArray("4294967295");
    }
    void countOutOfRange()
    {
        // A counter on a pseudo-terminal of the test's own that answers each
        // count with this line, as a counter may in hexadecimal.
        QFETCH(QByteArray, line);
        Pty pty;
        QVERIFY(pty.isOpen());
        QSocketNotifier commands(pty.master, QSocketNotifier::Read);
        QByteArray heard;
        connect(&commands, &QSocketNotifier::activated, this, [&] {
            heard += pty.read();
            for (qsizetype at; (at = heard.indexOf('$')) >= 0 && heard.size() > at + 1;) {
                const char command = heard.at(at + 1);
                heard.remove(0, at + 2);
                QVERIFY(pty.send(command == 'R' ? QByteArray("\nReset\r\nGZ-1\r") : "\n" + line + "\r"));
            }
        });
        Measure m;
        m.start({"--port", pty.path(), "--minutes", "1", "--json", "--no-record"}, 500);
        const bool ended = QTest::qWaitFor([&] { return m.process.state() == QProcess::NotRunning; }, 20000);
        const int code = m.finish();
        pty.hangUp();
        QVERIFY(ended);
        QCOMPARE(code, 1);
        const QJsonObject run = m.json().value(0);
        QCOMPARE(run.value("result").toString(), QString::fromLatin1(line));
        QVERIFY(run.value("count").isNull());
        QVERIFY(!run.contains("rate_ipm"));
        QVERIFY2(m.err.contains("run 1: the counter's result \"" + line + "\" is no count of pulses"), m.err.constData());
    }

    void precisionStopsEarly()
    {
        // About 1000 pulses a second: 5 % (400 pulses) is reached at the first poll.
        Counter counter({QStringLiteral("--rate"), QStringLiteral("60000"), QStringLiteral("--seed"), QStringLiteral("3")});
        Measure m;
        // The relative uncertainty of N pulses is 1/√N, so 5 % needs 400. The minute lasts 30 s
        // here and the preset is 60 s; at the first poll after 5 s there are about 5000 pulses, or
        // 1.4 %, and the run ends there.
        QCOMPARE(m.run(port(counter, {"--minutes", "2", "--precision", "5", "--json"}), 30000), 0);
        // The "$I" between the two "$S" is the poll whose answer ended the run. A second one would
        // mean that the run went on after the precision was reached.
        QCOMPARE(counter.received(), (QStringList{"$I", "$R", "$S", "$I", "$S"}));
        const QJsonObject run = m.json().value(0);
        QCOMPARE(run.value("stopped_by").toString(), QStringLiteral("precision"));
        QCOMPARE(run.value("outcome").toString(), QStringLiteral("ended"));
        const double minutes = run.value("minutes").toDouble();
        QVERIFY2(minutes > 0.1 && minutes < 0.5, qPrintable(QString::number(minutes))); // 5 s of 30
        // The rate is over the time that really passed.
        QVERIFY(qAbs(run.value("rate_ipm").toDouble() * minutes / run.value("count").toDouble() - 1) < 1e-3);
        // The record holds the same time in seconds of the shortened minute: 5 s of 30 are about
        // 0.167 min, written as some 10 s.
        QVERIFY(qAbs(m.records().value(0).value("elapsed_s").toDouble() - minutes * 60) < 0.01);
    }

    void verdict_data()
    {
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("comparison");
        QTest::addColumn<bool>("detected");
        QTest::addColumn<double>("p");
        // Background 100 pulses in 1 min, the sample over 1 min: given the
        // total, the gross count is binomial with p = 1/2; from 126 pulses on
        // its tail is 5 % or less (L_C = 25 ipm); L_D = 53.05 ipm.
        QTest::newRow("detected") << "150"
                                  << "      net 50 ± 16 ipm, L_C 25 ipm, L_D 53 ipm: exact binomial test p = "
                                     "0.0009417, detected"
                                  << true << 0.00094165;
        // The net rate is 110 − 100 = 10 with σ = √(110 + 100) ≈ 14.5, shown as 14. As 110 is
        // below the 126 pulses from which a sample counts as detected, the verdict is negative,
        // and p = 0.267 lies well above 5 %.
        QTest::newRow("not detected") << "110"
                                      << "      net 10 ± 14 ipm, L_C 25 ipm, L_D 53 ipm: exact binomial test p = "
                                         "0.2673, not detected"
                                      << false << 0.267331;
    }
    // Follows one comparison through the table, the record, the picture and the JSON, which must
    // agree on the verdict. The background comes from a record written beforehand, so its count of
    // 100 is fixed and the sample's count alone decides.
    void verdict()
    {
        QFETCH(QString, count);
        Counter counter({QStringLiteral("--fixed-count"), count});
        Measure m;
        QFile record(m.file(QStringLiteral("messungen.csv")));
        QVERIFY(record.open(QIODevice::WriteOnly));
        // Run 7 fills 18 cells and so has no role. That is enough here, because --background-from
        // names the run by its number after the colon.
        record.write(MeasurementRecord::RunHeader + "\r\n"
                     + "7,background,2024-05-02T09:00:00+02:00,2024-05-02T09:01:00+02:00,ttyUSB0,GZ-1,1,60.000,"
                       "ended,0,100,100,10.0000,100.0000,10.0000,81.3625,121.6326,100\r\n");
        record.close();
        QCOMPARE(m.run(port(counter, {"--minutes", "1", "--background-from", m.file("messungen.csv") + ":7",
                                      "--label", "soil A", "--plot", "session.svg"})),
                 0);
        const QStringList lines = m.outLines();
        QVERIFY(lines.contains(QStringLiteral("background: 100 pulses in 1.000 min, 100 ± 10 ipm (%1 run 7)")
                                   .arg(m.file(QStringLiteral("messungen.csv")))));
        // The comparison is the last line and the sample's own row stands right before it, hence
        // the index size() - 2 below.
        QTEST(lines.last(), "comparison");
        QVERIFY(lines.value(lines.size() - 2).contains(QLatin1String(" soil A ")));
        const auto rows = m.records();
        // The new run is appended to the record that also supplied the background, and its number
        // goes on from the highest one there: 8 after 7.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].value("run"), QStringLiteral("8"));
        QCOMPARE(rows[1].value("label"), QStringLiteral("soil A"));

        // A picture a browser reads: well-formed SVG with the sample's name.
        QFile svg(m.file(QStringLiteral("session.svg")));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&svg);
        QStringList texts;
        QString title;
        // Moves to the root element, which must be the svg itself. The loop then goes on from
        // there through its descendants.
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name(), QStringLiteral("svg"));
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("title"))
                title = xml.readElementText();
            else if (xml.name() == QLatin1String("text"))
                texts << xml.readElementText();
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // The sample's name, the run's number and counting time, the axis,
        // the background ± σ, and "detected" in the legend only when it was.
        QVERIFY(texts.contains(QStringLiteral("soil A")));
        QVERIFY(texts.contains(QStringLiteral("#1, 1 min")));
        QVERIFY(texts.contains(QStringLiteral("sample runs: name, run number and counting time")));
        QVERIFY(texts.contains(QStringLiteral("background 100 ± 10 ipm (band: ± 1"))); // σ in a face of its own
        QTEST(texts.contains(QStringLiteral("detected")), "detected");
        // The time with its zone.
        static const QRegularExpression time(QStringLiteral(", \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d \\S+ \\(UTC[+−]\\d\\d:\\d\\d\\)$"));
        // The title has to end in a time such as ", 2024-05-02 09:00 CEST (UTC+02:00)". The
        // expression also accepts the typographic minus sign for zones west of Greenwich.
        QVERIFY2(time.match(title).hasMatch(), qPrintable(title));

        // The same as JSON: the background's rate beside the net rate, the
        // test and its p at full precision.
        Measure json;
        // The same simulator serves a second command, which shows that it can be used again after
        // a session. A separate Measure keeps the outputs apart, and --no-record leaves the first
        // record as it is.
        QCOMPARE(json.run(port(counter, {"--minutes", "1", "--background-from", m.file("messungen.csv") + ":7",
                                         "--json", "--no-record"})),
                 0);
        const QJsonObject run = json.json().value(0);
        QCOMPARE(run.value("background_ipm").toDouble(), 100.0);
        QCOMPARE(run.value("background_sigma_ipm").toDouble(), 10.0);
        QCOMPARE(run.value("test").toString(), QStringLiteral("exact-binomial"));
        QCOMPARE(run.value("limits").toString(), QStringLiteral("exact-binomial"));
        QTEST(run.value("detected").toBool(), "detected");
        QFETCH(double, p);
        // The column holds p to five or six digits, so a relative 1e-5 is as close as the
        // comparison can be.
        QVERIFY2(qAbs(run.value("p").toDouble() / p - 1) < 1e-5, qPrintable(QString::number(run.value("p").toDouble())));
        QCOMPARE(run.value("lc_ipm").toDouble(), 25.0);
        QVERIFY(qAbs(run.value("ld_ipm").toDouble() - 53.0497) < 1e-3);
    }

    // Without a run number the background is the last run recorded as one;
    // a record that cannot say which is refused, as is anything but a file.
    void backgroundFrom_data()
    {
        QTest::addColumn<QByteArray>("record"); // written to messungen.csv; empty: no file
        QTest::addColumn<QString>("from");      // what --background-from names, %1 the record
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");      // on standard output (0) or error (2)
        const QByteArray header = MeasurementRecord::RunHeader + "\r\n";
        // Runs 1 and 3 are backgrounds and run 4 is a sample. "Last background" must therefore
        // give run 3, neither the first background nor the last row.
        const QByteArray roles = header + recordedRun(1, "background", "background", 100)
                                 + recordedRun(2, "soil A", "sample", 150) + recordedRun(3, "bg", "background", 90)
                                 + recordedRun(4, "soil B", "sample", 160);
        QTest::newRow("last background") << roles << "%1" << 0 << "background: 90 pulses in 1.000 min, 90.0 ± 9.5 ipm (%1 run 3)";
        QTest::newRow("a run named") << roles << "%1:1" << 0 << "background: 100 pulses in 1.000 min, 100 ± 10 ipm (%1 run 1)";
        // The record starts with the UTF-8 byte-order mark that some spreadsheet programs write.
        // It must not become part of the first column's name.
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + roles << "%1" << 0 << "(%1 run 3)";
        QTest::newRow("no background")
            << header + recordedRun(2, "soil A", "sample", 150) << "%1" << 2
            << "geiger-measure: %1 has no background run with a count: name the run";
        // The older header has no role column. The label "background" is not taken as a role, so
        // the command asks for a run instead of choosing one by its label.
        QTest::newRow("older record")
            << MeasurementRecord::OlderRunHeader + "\r\n7,background,2024-05-02T09:00:00+02:00,"
                                                   "2024-05-02T09:01:00+02:00,ttyUSB0,GZ-1,1,60.000,ended,0,100,100\r\n"
            << "%1" << 2 << "geiger-measure: %1 does not say which runs were backgrounds";
        QTest::newRow("a FIFO") << QByteArray() << "fifo" << 2 << "geiger-measure: %1 is no regular file";
        // Reading this device would never come to an end, so the kind of file has to be found out
        // before its content is read.
        QTest::newRow("endless zeros") << QByteArray() << "/dev/zero" << 2 << "geiger-measure: %1 is no regular file";
        QTest::newRow("a directory") << QByteArray() << "." << 2 << "geiger-measure: %1 is no regular file";
    }
    void backgroundFrom()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, from);
        QFETCH(int, code);
        QFETCH(QString, says);
        Counter counter({QStringLiteral("--fixed-count"), QStringLiteral("100")});
        Measure m;
        QString file = m.file(QStringLiteral("messungen.csv"));
        if (!record.isEmpty())
            writeFile(file, record);
        // The word "fifo" stands for a pipe made in the command's folder. A value with %1 names
        // the record, with or without a run number, and other values are used as they are.
        if (from == QLatin1String("fifo")) {
            file = m.file(QStringLiteral("fifo"));
            // Opening a FIFO to read normally blocks until a writer comes, and none does here. A
            // command that simply opened it would hang until finish() gave up after 60 s.
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0666), 0);
        } else if (!from.contains(QLatin1String("%1"))) {
            file = from;
        }
        const QString argument = from.contains(QLatin1String("%1")) ? from.arg(file) : file;
        QCOMPARE(m.run(port(counter, {"--minutes", "1", "--background-from", argument})), code);
        if (code == 0) {
            // The run number is cut from the expected text: what follows the last " run " is "3)",
            // and without its last character it is "3". The table thus needs no column for it.
            QVERIFY2(m.out.contains(says.arg(file).toUtf8()), m.out.constData());
            // The sample's row names the background's run in the same record.
            const QString run = says.section(QStringLiteral(" run "), -1).chopped(1);
            QCOMPARE(m.records().last().value("background_run"), run);
        } else
            QVERIFY2(m.err.startsWith(says.arg(file).toUtf8()), m.err.constData());
    }

    // A record cut inside a quoted field: the next run's row is closed off
    // from it (the operator told), so that it is read as a run of its own. An
    // older record goes on in its own columns.
    void recordCutInAQuotedField()
    {
        Counter counter({QStringLiteral("--fixed-count"), QStringLiteral("120")});
        Measure m;
        const QString record = m.file(QStringLiteral("messungen.csv"));
        // The file ends within the quoted label of run 2, with neither a closing quote nor a line
        // end. Appended as it stands, the next row would be read as more of that label.
        writeFile(record, MeasurementRecord::OlderRunHeader
                              + "\r\n1,old background,2024-05-02T09:00:00+02:00,2024-05-02T09:01:00+02:00,ttyUSB0,"
                                "GZ-1,1,60.000,ended,0,50,50,,,,,,\r\n2,\"soil, wet");
        // --background-minutes puts a background run before the sample, so this session adds two
        // rows. --yes skips the prompts for the operator.
        QCOMPARE(m.run(port(counter, {"--minutes", "1", "--background-minutes", "1", "--yes", "--label", "soil B"})), 0);
        QVERIFY2(m.err.contains("ended inside a quoted field"), m.err.constData());
        const auto csv = readCsv(record);
        QVERIFY(csv);
        // The header, run 1, the cut run 2 and the two new runs. The numbering goes on at 3, so
        // the cut row still counts as run 2.
        QCOMPARE(csv->size(), 5);
        QCOMPARE(csv->at(2).at(1), QStringLiteral("soil, wet"));
        QCOMPARE(csv->at(3).mid(0, 2), (QStringList{"3", "background"}));
        QCOMPARE(csv->at(4).mid(0, 2), (QStringList{"4", "soil B"}));
        // Row 2 is left out because it broke off after its label. The others have the 18 columns
        // of the older header; a row with the newer columns would not fit the header it stands
        // under.
        for (qsizetype i : {0, 1, 3, 4})
            QCOMPARE(csv->at(i).size(), 18);

        // The next session finds that background.
        Counter next({QStringLiteral("--fixed-count"), QStringLiteral("120")});
        Measure n;
        // The run has to be named, since a record with the older header does not say which runs
        // were backgrounds.
        QCOMPARE(n.run(port(next, {"--minutes", "1", "--no-record", "--background-from", record + ":3"})), 0);
        QVERIFY2(n.out.contains("background: 120 pulses in 1.000 min"), n.out.constData());
    }

    // A FIFO of the record's name holds nothing up: the runs go beside it.
    void recordIsAFifo()
    {
        Counter counter({QStringLiteral("--fixed-count"), QStringLiteral("10")});
        Measure m;
        // The FIFO takes the name of the polls' file, not of the runs' file. The runs go elsewhere
        // all the same, so the two files of a record stay together.
        QCOMPARE(::mkfifo(QFile::encodeName(m.file(QStringLiteral("messungen-polls.csv"))).constData(), 0666), 0);
        // The exit code is 1 although the run was measured and saved, so that a script notices
        // that the record is not where it was expected.
        QCOMPARE(m.run(port(counter, {"--minutes", "1"})), 1);
        QVERIFY2(m.err.contains("messungen-polls.csv is no measurement record; the runs go to"), m.err.constData());
        QCOMPARE(m.records(QStringLiteral("messungen-2.csv")).size(), 1);
    }

    // Commands measuring at once into one record: each run a number of its
    // own, each file one header row.
    void commandsShareARecord()
    {
        constexpr int Commands = 3;
        QTemporaryDir record;
        // Held by pointer because a QProcess can be neither copied nor moved, which a vector of
        // plain objects would require.
        std::vector<std::unique_ptr<Counter>> counters;
        std::vector<std::unique_ptr<Measure>> commands;
        for (int i = 0; i < Commands; ++i) {
            counters.push_back(std::make_unique<Counter>(QStringList{QStringLiteral("--fixed-count"), QString::number(i)}));
            commands.push_back(std::make_unique<Measure>());
        }
        // A loop of its own, after the simulators are up: the commands start one right after the
        // other and none is waited for, so that their runs overlap and they compete for the same
        // files.
        for (int i = 0; i < Commands; ++i)
            commands[i]->start(port(*counters[i], {"--minutes", "1", "--label", "a", "--label", "b", "--label", "c",
                                                   "--record", record.path()}),
                               700);
        for (auto &command : commands)
            QCOMPARE(command->finish(), 0);
        const auto runs = readCsv(record.filePath(QStringLiteral("messungen.csv")));
        const auto polls = readCsv(record.filePath(QStringLiteral("messungen-polls.csv")));
        QVERIFY(runs && polls);
        // Three labels without --runs make three runs per command, so there are 9 rows and the
        // header. A lost row would lower the number, a second header would raise it.
        QCOMPARE(runs->size(), 1 + Commands * 3);
        // A set keeps equal numbers once, so 9 entries for 9 rows show that no number was given
        // twice.
        QSet<QString> numbers;
        for (qsizetype i = 1; i < runs->size(); ++i)
            numbers.insert(runs->at(i).first());
        QCOMPARE(numbers.size(), Commands * 3);
        // The order of the polls' rows is left open, as the commands write in turn. It is required
        // that a row belongs to a recorded run.
        for (qsizetype i = 1; i < polls->size(); ++i) {
            QVERIFY(numbers.contains(polls->at(i).first()));
            QVERIFY(polls->at(i) != polls->first()); // no second header
        }
    }

    // The record as a workbook: numbers as numbers, times as date-times in
    // the local zone, text as text even where it looks like a formula.
    void exportWorkbook()
    {
        Counter counter({QStringLiteral("--fixed-count"), QStringLiteral("123"), QStringLiteral("--id"),
                         QStringLiteral("=cmd|' /C calc'!A0")});
        Measure m;
        QCOMPARE(m.run(port(counter, {"--minutes", "1", "--label", "=1+1"})), 0);
        // Reads the raw bytes, as the next check is about the exact characters in the file, line
        // ends included.
        const QByteArray csv = [&] {
            QFile file(m.file(QStringLiteral("messungen.csv")));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        // In the CSV file an apostrophe goes before a text that starts with an equals sign, which
        // keeps a spreadsheet from evaluating it. The workbook needs none, as its cells carry a
        // type, so the checks of B2 and F2 expect the original text.
        QVERIFY2(csv.contains("\r\n1,'=1+1,") && csv.contains(",'=cmd|' /C calc'!A0,"), csv.constData());

        Measure e;
        // Applies to the export alone; the record was made in the test's own zone. The times thus
        // have to be converted from the offset stored with them and not copied.
        e.environment.insert(QStringLiteral("TZ"), QStringLiteral("America/New_York"));
        // An export needs neither a port nor a counting time. --from names the record's folder
        // here, while the workbook goes into the command's own working directory.
        QCOMPARE(e.run({"--export", "record.xlsx", "--from", m.dir.path()}), 0);
        QVERIFY2(e.err.isEmpty(), e.err.constData());
        const auto runs = sheetCells(e.file(QStringLiteral("record.xlsx")), 1);
        QCOMPARE(runs.value("A1").second, QStringLiteral("Lauf / run"));
        QCOMPARE(runs.value("C1").second, QStringLiteral("Beginn / start (America/New_York)"));
        QCOMPARE(runs.value("N1").second, QStringLiteral("Zählrate / rate (ipm)"));
        QCOMPARE(runs.value("A2"), qMakePair(QStringLiteral("n"), QStringLiteral("1")));
        QCOMPARE(runs.value("B2"), qMakePair(QStringLiteral("inlineStr"), QStringLiteral("=1+1")));
        QCOMPARE(runs.value("F2"), qMakePair(QStringLiteral("inlineStr"), QStringLiteral("=cmd|' /C calc'!A0")));
        QCOMPARE(runs.value("L2"), qMakePair(QStringLiteral("n"), QStringLiteral("123")));
        QCOMPARE(runs.value("N2"), qMakePair(QStringLiteral("n"), QStringLiteral("123")));
        QCOMPARE(runs.value("S2"), qMakePair(QStringLiteral("inlineStr"), QStringLiteral("sample")));
        // The start as a spreadsheet's day number, in New York's time.
        const auto start = runs.value("C2");
        QCOMPARE(start.first, QStringLiteral("n"));
        const QDateTime recorded = QDateTime::fromString(m.records().value(0).value("start"), Qt::ISODate);
        const QDateTime newYork = recorded.toTimeZone(QTimeZone("America/New_York"));
        // Spreadsheets count days from 30 December 1899, with the time of day as the fraction:
        // noon on 1 January 1900 is 2.5. The day is 86400000 ms long.
        const double days = QDate(1899, 12, 30).daysTo(newYork.date()) + newYork.time().msecsSinceStartOfDay() / 86400000.0;
        // 1e-5 of a day is just under a second, which leaves room for rounding but not for a wrong
        // zone; an hour would be 0.04.
        QVERIFY2(qAbs(start.second.toDouble() - days) < 1e-5, qPrintable(start.second));
        // Goes over the whole first sheet, so a formula in a column without a check of its own is
        // found as well.
        for (const auto &cell : runs)
            QVERIFY(cell.first != QLatin1String("f"));
        const auto polls = sheetCells(e.file(QStringLiteral("record.xlsx")), 2);
        QCOMPARE(polls.value("B1").second, QStringLiteral("Zeit seit Beginn / time since start (s)"));
        QCOMPARE(polls.value("C2"), qMakePair(QStringLiteral("n"), QStringLiteral("123")));

        // No record there: a clear error, and no workbook.
        Measure none;
        // Without --from the record is looked for in the working directory, which is empty here.
        // The exit code 2 is the one used for wrong arguments.
        QCOMPARE(none.run({"--export", "record.xlsx"}), 2);
        QVERIFY2(none.err.startsWith("geiger-measure: ./messungen.csv: "), none.err.constData());
        QVERIFY(!QFile::exists(none.file(QStringLiteral("record.xlsx"))));
    }

    void atATerminal_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("asks") << false;
        QTest::newRow("--yes") << true;
    }
    void atATerminal()
    {
        // Standard input and error on a terminal: the operator is asked to take
        // the sample away for the background and to put it back; the progress
        // line is redrawn in place. --yes asks nothing.
        QFETCH(bool, yes);
        Counter counter({QStringLiteral("--fixed-count"), QStringLiteral("40")});
        Pty operatorTerminal(Pty::Terminal);
        Measure m;
        operatorTerminal.becomeTerminalOf(m.process);
        QStringList arguments = port(counter, {"--minutes", "1", "--background-minutes", "1"});
        if (yes)
            arguments << QStringLiteral("--yes");
        m.start(arguments, 1500);
        operatorTerminal.closeSlave();
        QByteArray terminal;
        const auto shows = [&](const char *text) {
            return QTest::qWaitFor([&] { return (terminal += operatorTerminal.read()).contains(text); }, 15000);
        };
        if (!yes) {
            QVERIFY(shows("Remove the sample from the counter, then press Enter"));
            QTest::qWait(300);
            QCOMPARE(counter.received(), (QStringList{"$I", "$R"})); // waiting for the operator
            QVERIFY(operatorTerminal.send("\n"));
            QVERIFY(shows("Put the sample in place, then press Enter."));
            QVERIFY(operatorTerminal.send("\n"));
        }
        QVERIFY(shows("\r\033[Krun 1/1: "));
        QCOMPARE(m.finish(), 0);
        operatorTerminal.hangUp();
        QCOMPARE(terminal.contains("Remove the sample"), !yes);
        QVERIFY(terminal.contains("\r\033[Kbackground: 0:"));
        QVERIFY(terminal.contains(" left, 40 ± 6 pulses (15.8 %)"));
        QCOMPARE(counter.received(), (QStringList{"$I", "$R", "$S", "$S", "$S", "$S"}));
        const QStringList lines = m.outLines();
        QVERIFY(lines.value(2).contains(QLatin1String("background")));
        QVERIFY(lines.value(3).contains(QLatin1String(" ended ")));
        QVERIFY(lines.value(4).endsWith(QLatin1String(", not detected")));
        // The record keeps each run's role, its stop and the sample's verdict.
        const auto rows = m.records();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].value("label"), QStringLiteral("background"));
        QCOMPARE(rows[0].value("role"), QStringLiteral("background"));
        QCOMPARE(rows[0].value("decision"), QString());
        QCOMPARE(rows[1].value("role"), QStringLiteral("sample"));
        QCOMPARE(rows[1].value("net_ipm"), QStringLiteral("0.0000"));
        QCOMPARE(rows[1].value("net_sigma_ipm"), QStringLiteral("8.9443"));
        QCOMPARE(rows[1].value("lc_ipm"), QStringLiteral("17.0000"));
        QCOMPARE(rows[1].value("ld_ipm"), QStringLiteral("36.0055"));
        QCOMPARE(rows[1].value("decision"), QStringLiteral("not detected"));
        QCOMPARE(rows[1].value("decision_method"),
                 QStringLiteral("exact-binomial test, limits exact-binomial, alpha = beta = 0.05"));
        QCOMPARE(rows[1].value("background_run"), QStringLiteral("1"));
        for (const auto &row : rows)
            QCOMPARE(row.value("stop"), QStringLiteral("time"));
    }

    void stopSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl-C") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }
    void stopSignal()
    {
        // The counter is stopped with "$S", and its answer is the aborted run's count.
        QFETCH(int, signal);
        Counter counter({QStringLiteral("--rate"), QStringLiteral("6000"), QStringLiteral("--seed"), QStringLiteral("2")});
        Measure m;
        // The minute keeps its real length here, so the run is far from its end when the signal
        // comes and cannot end by itself first.
        m.start(port(counter, {"--minutes", "1"}), 60000);
        QVERIFY(waitForCommands(counter, 3)); // "$I", "$R", "$S"
        // At 6000 pulses a minute half a second brings about 50, so the count of the aborted run
        // cannot reasonably be 0.
        QTest::qWait(500);
        ::kill(pid_t(m.process.processId()), signal);
        // 130 is the shell's customary code for an end by Ctrl-C, 128 + 2. The command uses it for
        // SIGTERM as well.
        QCOMPARE(m.finish(), 130);
        QCOMPARE(counter.received(), (QStringList{"$I", "$R", "$S", "$S"}));
        QVERIFY(m.outLines().last().contains(QLatin1String(" aborted ")));
        const auto rows = m.records();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("outcome"), QStringLiteral("aborted"));
        QVERIFY(rows[0].value("count").toInt() > 0);
        // The run was stopped well within its minute, so the record must hold the time that passed
        // and not the preset 60 s.
        QVERIFY(rows[0].value("elapsed_s").toDouble() < 30);
    }

    // A process stopped across the end of its run (as a suspended laptop is):
    // the counter counts until the late "$S", and the rate and the time are
    // over the time that passed between the two "$S", which is said.
    void stoppedAcrossTheEnd()
    {
        Counter counter({QStringLiteral("--fixed-count"), QStringLiteral("600")});
        Measure m;
        m.start(port(counter, {"--minutes", "1", "--json"}), 2000); // a "minute" of 2 s
        QVERIFY(waitForCommands(counter, 3)); // "$I", "$R", "$S"
        const pid_t pid = pid_t(m.process.processId());
        ::kill(pid, SIGSTOP);
        // Nothing in the test needs to answer during this wait, as the simulator is a process of
        // its own and goes on counting.
        QTest::qWait(8000); // past the end by more than a poll period
        ::kill(pid, SIGCONT);
        QCOMPARE(m.finish(), 0);
        const auto rows = m.records();
        QCOMPARE(rows.size(), 1);
        const double seconds = rows[0].value("elapsed_s").toDouble(); // in the test's short minutes × 60
        // The 8 s of the stop alone are four minutes of 2 s, or 240 s in the record. The upper
        // limit leaves up to 6 s for the start and the resumption.
        QVERIFY2(seconds > 4 * 60 && seconds < 7 * 60, qPrintable(rows[0].value("elapsed_s")));
        QCOMPARE(rows[0].value("preset_min"), QStringLiteral("1"));
        // The rate is taken from the time in the record: after 243 s, for instance, 600 pulses are
        // 600 / 4.05 ≈ 148.1 a minute, not the 600 that the preset would give.
        QVERIFY(qAbs(rows[0].value("rate_ipm").toDouble() - 600 / (seconds / 60)) < 0.01);
        QJsonObject run;
        // Picks the run's object by its type, so that objects of another type in the output do not
        // disturb the check.
        for (const QJsonObject &o : m.json())
            if (o.value("type") == QStringLiteral("run"))
                run = o;
        QVERIFY2(qAbs(run.value("minutes").toDouble() - seconds / 60) < 0.001, m.out.constData());
        QVERIFY2(m.err.contains("longer than its 1 min"), m.err.constData());
    }

    void hangUp()
    {
        // The counter goes away in the middle of a run: the run is recorded as
        // interrupted, and the port's diagnosis says what happened.
        Counter counter({QStringLiteral("--rate"), QStringLiteral("600"), QStringLiteral("--hangup-after"),
                         QStringLiteral("1500")});
        Measure m;
        // The minute is a real one, so the link is lost long before the first run could end. The
        // exit code 5 belongs to this case, and of the three runs asked for none is started after
        // the loss, as the single row below shows.
        QCOMPARE(m.run(port(counter, {"--minutes", "1", "--runs", "3"}), 60000), 5);
        // There is no second "$S": the link was gone before a stop could be sent.
        QCOMPARE(counter.received(), (QStringList{"$I", "$R", "$S"}));
        QVERIFY(m.outLines().last().contains(QLatin1String(" interrupted ")));
        const QString err = QString::fromUtf8(m.err);
        // The first line is the error, and the indented line after it begins the diagnosis, which
        // has to name the port.
        QVERIFY2(err.startsWith(QLatin1String("geiger-measure: Com port connection lost (win error code: 1167)\n  ")), qPrintable(err));
        QVERIFY(err.contains(counter.link));
        const auto rows = m.records();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value("outcome"), QStringLiteral("interrupted"));
        QCOMPARE(rows[0].value("link_lost"), QStringLiteral("1"));
        // The count of a run comes with the counter's answer to the closing "$S". That answer is
        // missing here, so the result stays empty.
        QCOMPARE(rows[0].value("result"), QString());
    }

    void portCannotBeOpened()
    {
        Measure m;
        const QString name = m.file(QStringLiteral("ttyNONE"));
        // The name lies in a fresh temporary folder and so cannot exist, whatever devices the
        // machine has.
        QCOMPARE(m.run({"--port", name, "--minutes", "1"}), 3);
        const QStringList err = QString::fromUtf8(m.err).split(u'\n');
        QCOMPARE(err.value(0), QStringLiteral("geiger-measure: port %1: Unable to open com port (win error code: 2)").arg(name));
        QVERIFY(err.value(1).startsWith(QLatin1String("  ")) && err.value(1).contains(name)); // the diagnosis
        QVERIFY(m.out.isEmpty());
        // The record is not created before there is something to record, so a failed start leaves
        // no file behind.
        QVERIFY(!QFile::exists(m.file("messungen.csv")));
    }

    void noHandshake()
    {
        Counter counter({QStringLiteral("--silent")});
        Measure m;
        // The handshake's timeout is in real seconds and is not shortened with the minute. Exit
        // code 4 tells a counter that does not answer from a port that does not open, which gives
        // 3.
        QCOMPARE(m.run(port(counter, {"--minutes", "1", "--handshake-timeout", "1"})), 4);
        // No "$S" follows, so no run is begun on a counter that has not answered.
        QCOMPARE(counter.received(), (QStringList{"$I", "$R"}));
        QVERIFY(m.err.startsWith("geiger-measure: no answer from the counter on " + counter.link.toUtf8() + " within 1 s"));
        QVERIFY(!QFile::exists(m.file("messungen.csv")));
    }

    // What the command writes (the picture, the workbook) never takes the place
    // of a file kept beside brenk.ini, in the working folder, the --record
    // folder or the folder of a record read, nor of a file the command reads,
    // whatever path leads there (links, "..", a hard link); and never goes
    // into a FIFO (which would hold the command) or anything but a file.
    // "D" is another folder, with the same files as the working folder.
    void outputsKeepTheRecord_data()
    {
        QTest::addColumn<QStringList>("setup"); // "link NAME TARGET", "hardlink NAME TARGET", "fifo NAME", "dir NAME"
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QString kept = QStringLiteral("is a file of the measurement record; the %1 would overwrite it");
        const QString read = QStringLiteral("is a file of the measurement record this command reads");
        const QStringList fit{"--fit", "absorption", "--from"};
        const QStringList live{"--port", "ttyNONE", "--minutes", "1"};
        QTest::newRow("export over the record") << QStringList() << QStringList{"--export", "messungen.csv"}
                                                << "--export: messungen.csv " + kept.arg("workbook");
        QTest::newRow("export over the polls") << QStringList() << QStringList{"--export", "./messungen-polls.csv"}
                                               << "--export: ./messungen-polls.csv " + kept.arg("workbook");
        QTest::newRow("export over a numbered record's polls")
            << QStringList() << QStringList{"--export", "messungen-2-polls.csv"}
            << "--export: messungen-2-polls.csv " + kept.arg("workbook");
        QTest::newRow("export through a link to the record")
            << QStringList{"link x.xlsx messungen.csv"} << QStringList{"--export", "x.xlsx"}
            << "--export: x.xlsx " + kept.arg("workbook");
        QTest::newRow("export over the settings file")
            << QStringList() << QStringList{"--export", "brenk.ini"}
            << "--export: brenk.ini is the settings file; the workbook would overwrite it";
        QTest::newRow("export over the monitoring file")
            << QStringList() << QStringList{"--export", "monitor-lab.csv", "--from", "D"}
            << "--export: monitor-lab.csv is a file of the monitor";
        QTest::newRow("export over the outbox of the folder read")
            << QStringList() << QStringList{"--export", "D/monitor-lab.outbox", "--from", "D"}
            << "--export: %D/monitor-lab.outbox is a file of the monitor";
        QTest::newRow("export over the record read, named otherwise")
            << QStringList() << QStringList{"--export", "D/old.csv", "--from", "D/old.csv"}
            << "--export: %D/old.csv " + read;
        QTest::newRow("export over a hard link of the record read")
            << QStringList{"hardlink h.xlsx D/old.csv"} << QStringList{"--export", "h.xlsx", "--from", "D/old.csv"}
            << "--export: h.xlsx is %D/old.csv, a file of the measurement record this command reads";
        QTest::newRow("fit's picture over the record, from another folder")
            << QStringList() << fit + QStringList{"D/messungen.csv:1-6", "--plot", "D/messungen.csv"}
            << "--plot: %D/messungen.csv " + kept.arg("picture");
        QTest::newRow("fit's picture over the polls read") << QStringList()
                                                           << fit + QStringList{"D/old.csv", "--plot", "D/old-polls.csv"}
                                                           << "--plot: %D/old-polls.csv " + read;
        QTest::newRow("fit's picture over the settings beside the record read")
            << QStringList() << fit + QStringList{"D/old.csv:1-6", "--plot", "D/brenk.ini"}
            << "--plot: %D/brenk.ini is the settings file";
        QTest::newRow("picture through \"..\"") << QStringList{"dir sub"}
                                               << live + QStringList{"--plot", "sub/../messungen.csv"}
                                               << "--plot: sub/../messungen.csv " + kept.arg("picture");
        QTest::newRow("picture through a dangling link into the --record folder")
            << QStringList{"link p.svg D/messungen-3.csv"} << live + QStringList{"--record", "D", "--plot", "p.svg"}
            << "--plot: p.svg " + kept.arg("picture");
        QTest::newRow("picture beside the background's record")
            << QStringList() << live + QStringList{"--background-from", "D/old.csv:1", "--plot", "D/messungen-polls.csv"}
            << "--plot: %D/messungen-polls.csv " + kept.arg("picture");
        QTest::newRow("export into a FIFO") << QStringList{"fifo out.xlsx"} << QStringList{"--export", "out.xlsx"}
                                            << "--export: out.xlsx is no regular file";
        QTest::newRow("picture into a FIFO") << QStringList{"fifo out.svg"}
                                             << fit + QStringList{"messungen.csv", "--plot", "out.svg"}
                                             << "--plot: out.svg is no regular file";
        QTest::newRow("picture into a folder") << QStringList{"dir sub"}
                                               << fit + QStringList{"messungen.csv", "--plot", "sub"}
                                               << "--plot: sub is no regular file";
    }
    void outputsKeepTheRecord()
    {
        QFETCH(QStringList, setup);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        Measure m;
        QTemporaryDir other;
        const auto place = [&](QString text) {
            if (text == QLatin1String("D"))
                return other.path();
            if (text.startsWith(QLatin1String("D/")))
                text.replace(0, 1, other.path());
            return text;
        };
        const auto inWork = [&](const QString &name) { return QDir(m.dir.path()).absoluteFilePath(place(name)); };
        for (const QString &folder : {m.dir.path(), other.path()}) {
            const QDir dir(folder);
            writeFile(dir.filePath("messungen.csv"), absorptionRecord());
            writeFile(dir.filePath("old.csv"), absorptionRecord());
            writeFile(dir.filePath("messungen-polls.csv"), MeasurementRecord::PollHeader + "\r\n1,5.000,200\r\n");
            writeFile(dir.filePath("messungen-2-polls.csv"), MeasurementRecord::PollHeader + "\r\n");
            writeFile(dir.filePath("brenk.ini"), "[Settings]\r\nPort=ttyUSB0\r\n");
            writeFile(dir.filePath("monitor-lab.csv"), "seq,start\r\n");
            writeFile(dir.filePath("monitor-lab.outbox"), "{\"acked\":0,\"seq\":0}\n");
        }
        for (const QString &step : setup) {
            const QStringList w = step.split(u' ');
            const QByteArray name = QFile::encodeName(inWork(w[1]));
            if (w[0] == QLatin1String("link"))
                QCOMPARE(::symlink(QFile::encodeName(place(w[2])).constData(), name.constData()), 0);
            else if (w[0] == QLatin1String("hardlink"))
                QCOMPARE(::link(QFile::encodeName(place(w[2])).constData(), name.constData()), 0);
            else if (w[0] == QLatin1String("fifo"))
                QCOMPARE(::mkfifo(name.constData(), 0666), 0);
            else
                QVERIFY(QDir().mkpath(QString::fromUtf8(name)));
        }
        const auto before = folderState(m.dir.path()), otherBefore = folderState(other.path());
        for (QString &argument : arguments)
            argument = place(argument);
        // A command held by a FIFO is ended with the fixture.
        QVERIFY(m.start(arguments));
        QCOMPARE(m.finish(10000), 2);
        QVERIFY2(m.err.startsWith("geiger-measure: " + message.replace("%D", other.path()).toUtf8()),
                 m.err.constData());
        QCOMPARE(folderState(m.dir.path()), before);
        QCOMPARE(folderState(other.path()), otherBefore);
    }

    // Recorded runs that cannot be fitted as they are: a run named twice in
    // --from (it would weigh twice), a count the counter cannot have given,
    // a run written in two rows. Refused, naming the run or the row.
    void recordedRunsRefused_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("runs");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message"); // %1 the record
        QTest::newRow("the six runs") << absorptionRecord() << ":1-6" << 0 << QString();
        QTest::newRow("a run named twice") << absorptionRecord() << ":1-6,2-6" << 2 << "--from: run 2 is named twice";
        QTest::newRow("a run named twice, singly") << absorptionRecord() << ":1,2,3,4,5,6,4" << 2
                                                   << "--from: run 4 is named twice";
        QByteArray big = absorptionRecord();
        big.replace(",791,791,", ",5000000000,5000000000,");
        QTest::newRow("a count beyond 31 bits") << big << QString() << 2
                                                << "%1 row 3: the count 5000000000 of run 2 is out of range";
        QTest::newRow("the last count the counter can give")
            << QByteArray(absorptionRecord()).replace(",1050,1050,", ",2147483647,2147483647,") << ":2-6" << 0
            << QString();
        QTest::newRow("a run written twice") << absorptionRecord() + absorptionRun(2, 791, 1) << QString() << 2
                                             << "%1 row 8: run 2 is written twice (first in row 3)";
        QTest::newRow("a run written twice, not asked for") << absorptionRecord() + absorptionRun(9, 5, 9)
                                                                   + absorptionRun(9, 5, 9)
                                                            << ":1-6" << 0 << QString();
    }
    void recordedRunsRefused()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, runs);
        QFETCH(int, code);
        QFETCH(QString, message);
        Measure m;
        const QString file = m.file(QStringLiteral("runs.csv"));
        writeFile(file, record);
        QCOMPARE(m.run({"--fit", "absorption", "--from", file + runs, "--json"}), code);
        if (code == 0) {
            QCOMPARE(m.json().size(), 1);
            QCOMPARE(m.json().value(0).value("runs").toArray().size(), runs == QLatin1String(":2-6") ? 5 : 6);
        } else {
            QVERIFY2(m.err.startsWith("geiger-measure: " + message.replace("%1", file).toUtf8()), m.err.constData());
            QVERIFY(m.out.isEmpty());
        }
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // The port need not exist. The arguments are checked before it is opened, so the exit code
        // is 2 and not the 3 of a port that cannot be opened.
        const QStringList p{"--port", "ttyUSB0"};
        QTest::newRow("0 minutes") << p + QStringList{"--minutes", "0"} << "--minutes: \"0\" is not a whole number";
        QTest::newRow("301 minutes") << p + QStringList{"--minutes", "301"} << "--minutes: \"301\" is not";
        QTest::newRow("text") << p + QStringList{"--minutes", "five"} << "--minutes: \"five\" is not";
        QTest::newRow("a fraction") << p + QStringList{"--minutes", "1.5"} << "--minutes: \"1.5\" is not";
        QTest::newRow("no minutes") << p << "--minutes M is missing";
        QTest::newRow("no port") << QStringList{"--minutes", "5"} << "--port NAME is missing";
        QTest::newRow("unknown option") << p + QStringList{"--minutes", "5", "--frobnicate"}
                                        << "Unknown option 'frobnicate'";
        QTest::newRow("no value") << p + QStringList{"--minutes"} << "Missing value after '--minutes'";
        QTest::newRow("0 runs") << p + QStringList{"--minutes", "5", "--runs", "0"} << "--runs: \"0\" is not";
        // Without --runs the labels set the number of runs, as in commandsShareARecord; with both
        // given, the labels must not outnumber the runs.
        QTest::newRow("more labels than runs")
            << p + QStringList{"--minutes", "5", "--runs", "1", "--label", "a", "--label", "b"} << "2 labels for 1 runs";
        QTest::newRow("precision 0") << p + QStringList{"--minutes", "5", "--precision", "0"}
                                     << "--precision: \"0\" is not a percentage";
        QTest::newRow("two backgrounds")
            << p + QStringList{"--minutes", "5", "--background-minutes", "5", "--background-from", "x.csv"}
            << "--background-minutes and --background-from: give one of them";
        QTest::newRow("no record folder") << p + QStringList{"--minutes", "5", "--record", "/nonexistent/folder"}
                                          << "--record: /nonexistent/folder is no directory";
        QTest::newRow("a stray argument") << p + QStringList{"--minutes", "5", "ten"} << "unexpected argument \"ten\"";
        // The picture must not overwrite the record beside brenk.ini, nor the background's record.
        QTest::newRow("plot over the record") << p + QStringList{"--minutes", "5", "--plot", "messungen.csv"}
                                              << "--plot: messungen.csv is a file of the measurement record";
        // The same file spelled with a leading "./". A comparison of the names as typed would miss
        // it.
        QTest::newRow("plot over the polls") << p + QStringList{"--minutes", "5", "--plot", "./messungen-polls.csv"}
                                             << "--plot: ./messungen-polls.csv is a file of the measurement record";
        // A background's record is protected from the picture too, although this session would
        // only read it.
        QTest::newRow("plot over the background")
            << p + QStringList{"--minutes", "5", "--background-from", "old/runs.csv", "--plot", "old/runs.csv"}
            << "--plot: old/runs.csv is a file of the measurement record";
    }
    void badArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        Measure m;
        // All mistakes on the command line share one exit code, so the message alone tells them
        // apart.
        QCOMPARE(m.run(arguments), 2);
        // The column holds the beginning of the message, so a row may leave out the explanation
        // that follows.
        QVERIFY2(m.err.startsWith("geiger-measure: " + message.toUtf8()), m.err.constData());
        QVERIFY(m.err.endsWith("Try 'geiger-measure --help'.\n"));
        QVERIFY(m.out.isEmpty());
    }
};

// Runs the slots under a QCoreApplication, which needs no display and still provides the event
// loop for qWaitFor and the socket notifier. The moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(GeigerMeasureTest)
#include "tst_geiger_measure.moc"
