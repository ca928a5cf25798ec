// The lab's session without its window: the points a click leaves out of the
// fit and the fit's range, the session's file saved and opened again (and
// what a damaged or hostile one gives), recorded runs opened as a session,
// and the experiments' forms.
#include "Files.h"

#include "lab/Experiments.h"
#include "lab/LabSession.h"
#include "lab/ResultText.h"
#include "lab/SessionFile.h"
#include "record/Record.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <cmath>
#include <random>
#include <sys/stat.h>

namespace {

// A decay run of 40 intervals of 15 s as a session reports it: 2000 ipm at
// the start, half-life 2.5 min, 30 ipm background, seeded.
RunReport decayReport(qint64 number = 1)
{
    // The seed is fixed, so each call draws the same counts and two calls give the same run. Tests
    // rely on this when they poll part of the run and then hand over the whole of it.
    std::mt19937_64 random(5);
    const double lambda = std::log(2.0) / 2.5;
    RunReport r;
    r.index = 1;
    r.label = QStringLiteral("Ba-137m");
    r.recordRun = number;
    r.presetMinutes = 10;
    r.minutes = 10;
    r.outcome = RunOutcome::Ended;
    qint64 total = 0;
    for (int i = 1; i <= 40; ++i) {
        // Interval i runs from (i - 1) · 0.25 to i · 0.25 min, so the first covers 0 to 0.25 min
        // and the fortieth ends at 10 min, the run's length.
        const double t0 = (i - 1) * 0.25, t1 = i * 0.25;
        // The mean is the decaying rate integrated over the interval, not the rate at its start,
        // plus 7.5 background pulses. For the first interval that is 2000 · (1 - 0.9330) / 0.2773
        // + 7.5, about 490.6. A mean taken at the start would bias the half-life the fit should
        // find.
        total += std::poisson_distribution<qint64>(2000 * (std::exp(-lambda * t0) - std::exp(-lambda * t1)) / lambda
                                                   + 30 * 0.25)(random);
        // Polls carry seconds since the start and the cumulative count, so an interval's own
        // pulses are the difference of two neighbours. The last poll lies at 600 s.
        r.polls.push_back({i * 15.0, total});
    }
    r.count = qint32(total);
    // The result is the same number as the count, as text; the test that writes a record stores
    // this text in its row.
    r.result = QByteArray::number(total);
    return r;
}

// Matches decayReport(): 10 min in intervals of 15 s are the 40 polls it makes, so the tests can
// count on 40 points.
LabExperiment decayExperiment()
{
    LabExperiment e;
    e.kind = ExperimentKind::Decay;
    e.minutes = 10;
    e.intervalSeconds = 15;
    e.label = QStringLiteral("Ba-137m");
    return e;
}

// Takes the first derived figure of the fit as the half-life, in minutes. Without a fit, or with
// one that derives nothing, it gives NaN instead of reading an empty optional or list; a "<" check
// on NaN is false, so a tolerance test cannot pass by accident.
double halfLife(const LabSession &session)
{
    const std::optional<FitReport> &fit = session.fit();
    if (!fit || fit->derived.isEmpty())
        return std::nan("");
    return fit->derived.first().value;
}

} // namespace

// Qt Test calls the private slots as tests, and a slot whose name ends in _data fills the rows for
// the slot of the same name without it. Each test builds its own session and, where it needs
// files, its own temporary directory, so none depends on what another left behind.
class LabSessionTest : public QObject {
    Q_OBJECT

private slots:
    // The live run grows at each poll and is fitted as it grows, its p left
    // for the end; the finished run's fit has p.
    void liveRunGrowsAndIsFitted()
    {
        LabSession session(decayExperiment());
        int told = 0;
        // Counts the session's notifications; the check further down expects one for the poll and
        // one for the finished run.
        session.OnChanged = [&] { ++told; };
        RunReport live = decayReport();
        // The first 12 polls are the run as it stands after 180 s.
        live.polls.resize(12);
        session.poll(live);
        QCOMPARE(session.points().size(), 12);
        QVERIFY(session.points().last().live);
        QVERIFY2(session.fit(), qPrintable(session.fitError()));
        QVERIFY(!std::isfinite(session.fit()->pValue));
        QVERIFY(resultLines(session).join('\n').contains("p follows at the run's end"));
        // The finished run takes the place of the live one instead of joining it: 40 points
        // follow, not 52.
        session.run(decayReport());
        QCOMPARE(told, 2);
        QVERIFY(!session.live());
        QCOMPARE(session.points().size(), 40);
        QVERIFY(std::isfinite(session.fit()->pValue));
        const FitFigure &t = session.fit()->derived.first();
        // The half-life must lie within three of the fit's own standard deviations of the 2.5 min
        // the counts were drawn with. A fixed tolerance would not follow the scatter of the
        // counts.
        QVERIFY2(std::abs(t.value - 2.5) < 3 * t.sigma, qPrintable(QString::number(t.value)));
    }

    // Figures that cannot be trusted say so in the result box, with what to
    // do: one half-life fitted to a source of two (24 s and 2.4 min).
    void doubtsInTheResultBox()
    {
        std::mt19937_64 random(3);
        // Label, length and outcome are kept from the plain decay; polls, count and result are
        // replaced below so that they agree with one another.
        RunReport r = decayReport();
        qint64 total = 0;
        r.polls.clear();
        for (int i = 1; i <= 40; ++i) {
            // The background's share of a quarter minute, 7.5 pulses, to which both sources add
            // theirs.
            double mu = 30 * 0.25;
            // Pairs of starting rate in ipm and half-life in minutes. In the first interval the
            // short one gives about 4058 pulses and the long one about 724, so a single
            // exponential cannot follow both the steep start and the slower tail.
            for (const auto &[a, half] : {std::pair(20000.0, 0.4), std::pair(3000.0, 2.4)}) {
                const double lambda = std::log(2.0) / half;
                mu += a * (std::exp(-lambda * (i - 1) * 0.25) - std::exp(-lambda * i * 0.25)) / lambda;
            }
            total += std::poisson_distribution<qint64>(mu)(random);
            r.polls.push_back({i * 15.0, total});
        }
        r.count = qint32(total);
        r.result = QByteArray::number(total);
        LabSession session(decayExperiment());
        session.run(r);
        QVERIFY2(session.fit(), qPrintable(session.fitError()));
        const QString shown = resultLines(session).join('\n');
        // The newlines at both ends make the warning a line of its own, which also means it is
        // neither the first nor the last line. The value of p is left open, as it depends on the
        // drawn counts.
        QVERIFY2(QRegularExpression("\nWarning: the model does not describe the counts: p = \\S+; a second "
                                    "half-life\\? try the double decay\n")
                     .match(shown)
                     .hasMatch(),
                 qPrintable(shown));
    }

    // A point left out and a range change the fit, and are said in the
    // subject; taken in again, the fit is the first one again.
    void pointsLeftOutChangeTheFit()
    {
        LabSession session(decayExperiment());
        session.run(decayReport());
        const double all = halfLife(session);
        // The first argument picks the run and the second the point within it, both from 0. With a
        // single run the point's place in the run is also its place in points().
        session.setExcluded(0, 5, true);
        QVERIFY(session.points().at(5).excluded);
        QVERIFY(halfLife(session) != all);
        // The subject counts the intervals that remain: 40 less the one left out.
        QVERIFY(session.fit()->subject.endsWith("39 intervals, 1 left out"));
        session.setExcluded(0, 5, false);
        // Leaving a point out only marks it, so taking it in again must bring back the first
        // half-life with nothing lost.
        QCOMPARE(halfLife(session), all);
        // The range is in minutes. The 8 intervals of 0.25 min before minute 2 fall outside, and
        // 40 - 8 leaves the 32 data the fit is given. Point 5 is among those 8, and it was taken
        // in again above.
        session.setRange(std::pair(2.0, 10.0));
        QVERIFY(session.points().first().outside);
        QCOMPARE(session.fit()->problem->data.size(), size_t(32));
    }

    // Saved and opened again: the same runs, points left out, range and fit.
    void savedAndOpenedAgain()
    {
        QTemporaryDir dir;
        LabSession session(decayExperiment());
        // The record's run number 7 differs from the report's index 1, so the check on the opened
        // run shows which of the two the file keeps.
        session.run(decayReport(7));
        session.setExcluded(0, 3, true);
        session.setRange(std::pair(0.5, 9.0));
        const QString path = dir.filePath("decay.json");
        QString error;
        QVERIFY2(saveSession(session, path, error), qPrintable(error));
        const auto opened = openSession(path, error);
        QVERIFY2(opened, qPrintable(error));
        QCOMPARE(opened->runs().size(), 1);
        QCOMPARE(opened->runs().first().run, 7);
        QCOMPARE(opened->excluded(), session.excluded());
        QCOMPARE(opened->range(), session.range());
        QCOMPARE(opened->experiment().kind, ExperimentKind::Decay);
        QCOMPARE(halfLife(*opened), halfLife(session));
        // The result box is compared line by line as well, which catches a difference in the texts
        // that an equal half-life would not show.
        QCOMPARE(resultLines(*opened), resultLines(session));
    }

    // A session never goes over the record or the settings.
    void sessionKeepsOffTheRecord_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("the runs") << "messungen.csv";
        QTest::newRow("the polls") << "messungen-polls.csv";
        QTest::newRow("the settings") << "brenk.ini";
    }
    void sessionKeepsOffTheRecord()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QByteArray kept("kept\r\n");
        // The three files exist beforehand with known bytes, so a refusal that came only after the
        // file had been opened for writing would show when it is read back.
        for (const char *file : {"messungen.csv", "messungen-polls.csv", "brenk.ini"})
            writeFile(dir.filePath(file), kept);
        LabSession session(decayExperiment());
        session.run(decayReport());
        // The session is told the path of the runs only; the polls and the settings beside it have
        // to be recognised from that path.
        session.setRecordPath(dir.filePath("messungen.csv"));
        QString error;
        QVERIFY(!saveSession(session, dir.filePath(name), error));
        QVERIFY2(error.contains("is a file of the record or the settings"), qPrintable(error));
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A returned error is not enough: the bytes must be the ones written before the attempt.
        QCOMPARE(file.readAll(), kept);
    }

    // A damaged or hostile session file is refused with a reason; none
    // hangs the program or is taken in part.
    void badSessionFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // The opening of a valid session, left without its closing brace. A row appends its "runs"
        // and the brace, so the fault it tests is the one in its runs and not in the header.
        const QByteArray head = R"({"format":"geiger-lab session","version":1,"experiment":{"kind":"decay"},)";
        // The length is given because the bytes begin with a zero, at which a plain C string would
        // end and leave an empty array.
        QTest::newRow("no JSON") << QByteArray("\x00\x01garbage", 9) << "is no session";
        QTest::newRow("another program's") << QByteArray(R"({"format":"x"})") << "no session of geiger-lab";
        QTest::newRow("a newer version") << QByteArray(R"({"format":"geiger-lab session","version":9})")
                                         << "a newer geiger-lab";
        QTest::newRow("unknown experiment")
            << QByteArray(R"({"format":"geiger-lab session","version":1,"experiment":{"kind":"magic"}})")
            << "does not know";
        // 5000000000 is above 2147483647, the largest count that 31 bits hold, though JSON itself
        // carries the number without trouble.
        QTest::newRow("a count beyond 31 bits")
            << head + R"("runs":[{"run":1,"minutes":1,"count":5000000000,"polls":[]}]})" << "no count of pulses";
        QTest::newRow("a negative count") << head + R"("runs":[{"run":1,"minutes":1,"count":-3,"polls":[]}]})"
                                          << "no count of pulses";
        QTest::newRow("a poll of text") << head + R"("runs":[{"run":1,"minutes":1,"polls":[["a",3]]}]})"
                                        << "no time and count";
        QTest::newRow("a run without minutes") << head + R"("runs":[{"run":1}]})" << "without its number";
        // Values that opened quietly as something else.
        QTest::newRow("runs of text") << head + R"("runs":"abc"})" << "holds no value of its kind";
        QTest::newRow("a version of 1e300")
            << QByteArray(R"({"format":"geiger-lab session","version":1e300,"experiment":{"kind":"decay"}})")
            << "a newer geiger-lab";
        QTest::newRow("a version of 0.5")
            << QByteArray(R"({"format":"geiger-lab session","version":0.5,"experiment":{"kind":"decay"}})")
            << "without a version";
        // The times do increase and lie within the run, so only a least distance between polls can
        // refuse them.
        QTest::newRow("polls 1e-300 s apart")
            << head + R"("runs":[{"run":1,"minutes":1,"polls":[[1e-300,5],[2e-300,9]]}]})" << "apart at least";
        QTest::newRow("a count that goes down")
            << head + R"("runs":[{"run":1,"minutes":1,"polls":[[10,50],[20,40]]}]})" << "their counts growing";
        // The run lasts 1 minute, so a poll at 600 s lies nine minutes after its end.
        QTest::newRow("a poll after the run") << head + R"("runs":[{"run":1,"minutes":1,"polls":[[600,5]]}]})"
                                              << "within the run";
        QTest::newRow("a run of 1e6 minutes")
            << head + R"("runs":[{"run":1,"minutes":1e6,"count":5,"polls":[]}]})" << "outside 0 to 300 minutes";
        // A million polls (22 MB, below the file's limit): refused before any is read.
        QByteArray million = head + R"("runs":[{"run":1,"minutes":300,"polls":[)";
        // The times step by 0.018 s and end at 18000 s, exactly the 300 minutes stated, and the
        // counts grow by one. Order, length and counts are therefore in order, and the number of
        // polls is what remains to refuse: 1000000 where one a second allows about 18000.
        for (int i = 1; i <= 1000000; ++i)
            million += (i > 1 ? "," : "") + QByteArray("[") + QByteArray::number(i * 0.018, 'f', 3) + ','
                       + QByteArray::number(i) + ']';
        QTest::newRow("a million polls") << million + "]}]}" << "more than one a second";
    }
    void badSessionFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = dir.filePath("bad.json");
        writeFile(path, bytes);
        QString error;
        QVERIFY(!openSession(path, error));
        // The message is checked as well as the refusal, so that a row cannot pass because the
        // file was refused for some other reason.
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    // Nor over a record's or a monitoring file elsewhere, known by its first
    // row; an older session is written over.
    void sessionKeepsOffFilesOfARecord_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<bool>("kept");
        QTest::newRow("runs") << MeasurementRecord::RunHeader << true;
        QTest::newRow("runs of an older record") << MeasurementRecord::OlderRunHeader << true;
        QTest::newRow("polls") << MeasurementRecord::PollHeader << true;
        QTest::newRow("a monitoring file")
            << QByteArray("seq,start_utc,end_utc,seconds,count,cumulative,rate_ipm,rate_sigma_ipm,alarm,threshold,"
                          "background_ipm,flags,usv_h")
            << true;
        QTest::newRow("an older session") << QByteArray(R"({"format":"geiger-lab session",)") << false;
    }
    void sessionKeepsOffFilesOfARecord()
    {
        QFETCH(QByteArray, first);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        const QString path = dir.filePath("copy.csv");
        // The row under test is the first line, followed by one of plain data, as in a file with
        // contents. The name copy.csv is none of the record's own, and no record path is set, so
        // only the first row can give the file away.
        const QByteArray bytes = first + "\r\n1,2,3\r\n";
        writeFile(path, bytes);
        LabSession session(decayExperiment());
        session.run(decayReport());
        QString error;
        // Saving must succeed exactly where the file is not to be kept, so one test covers both
        // the refusal and the overwriting.
        QCOMPARE(saveSession(session, path, error), !kept);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        if (kept) {
            QVERIFY2(error.contains("is a file of the record or the settings"), qPrintable(error));
            QCOMPARE(file.readAll(), bytes);
        } else {
            // The old bytes hold this text too, so this confirms a session file is there, while
            // the success of the save is checked above.
            QVERIFY(file.readAll().contains("geiger-lab session"));
        }
    }

    // A FIFO refused in the window's language, as a session and not a record.
    void fifoRefusedInTheWindowsWords()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath("fifo.json");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QTranslator german;
        QVERIFY(german.load(QStringLiteral(":/i18n/geiger-lab_de.qm")));
        // The translator is installed for this one call, in which the message is worded. It is
        // taken out before the checks, since a failing QVERIFY returns from the function at once.
        QCoreApplication::installTranslator(&german);
        QString error;
        const bool opened = openSession(fifo, error).has_value();
        QCoreApplication::removeTranslator(&german);
        QVERIFY(!opened);
        // The German words for the file and the session must both appear, and the English "record"
        // must not: the message has to speak of a session even if the reading is shared with the
        // record.
        QVERIFY2(error.contains("ist keine reguläre Datei") && error.contains("Sitzung") && !error.contains("record"),
                 qPrintable(error));
    }

    // A FIFO, a directory and a missing file each give no session. The FIFO is the delicate one: a
    // plain blocking open for reading waits until somebody opens it for writing, which would hang
    // this test.
    void sessionFilesThatAreNoFiles()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath("fifo.json");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QString error;
        QVERIFY(!openSession(fifo, error)); // returns at once, nobody writing
        QVERIFY2(error.contains("is no regular file"), qPrintable(error));
        QVERIFY(!openSession(dir.path(), error));
        QVERIFY(!openSession(dir.filePath("missing.json"), error));
    }

    // Runs of a record (written as the console, geiger-measure and the lab
    // write them) open as a session of the experiment the model names.
    void recordedRunsOpenAsASession()
    {
        QTemporaryDir dir;
        MeasurementRecord record(dir.path());
        const RunReport r = decayReport();
        // The number comes first, because the polls are written under it before the run's own row
        // exists; the row below repeats it, which ties the two files together.
        const qint64 number = record.beginRun();
        for (const RunPoll &p : r.polls)
            QVERIFY(record.appendPoll({number, p.seconds, QByteArray::number(p.count)}));
        RunRow row;
        row.run = number;
        row.label = r.label;
        row.start = QDateTime::currentDateTime();
        // Start and end are 600 s apart, in agreement with the elapsed time and the last poll.
        row.end = row.start.addSecs(600);
        row.presetMinutes = 10;
        row.elapsedSeconds = 600;
        row.outcome = RunOutcome::Ended;
        row.result = *r.result;
        QVERIFY(record.appendRun(row));
        QString error;
        const auto session = sessionFromRecord(record.runsPath(), {number}, QStringLiteral("decay"), error);
        QVERIFY2(session, qPrintable(error));
        QCOMPARE(session->experiment().kind, ExperimentKind::Decay);
        // The row filled in above states no interval; the 15 s agree with the spacing of the
        // polls.
        QCOMPARE(session->experiment().intervalSeconds, 15);
        QCOMPARE(session->points().size(), 40);
        QVERIFY(std::abs(halfLife(*session) - 2.5) < 3 * session->fit()->derived.first().sigma);
        // A runs file that does not exist gives no session, even with no particular run asked for.
        QVERIFY(!sessionFromRecord(dir.filePath("none.csv"), {}, QStringLiteral("decay"), error));
    }

    // The comma has two meanings. Beside semicolons it is the decimal mark, so "2,5" is 2.5;
    // without them it separates, so "0,1,2,4" is four values. One word that is no number spoils
    // the whole text: "0; two" gives nothing, not the 0 alone.
    void values_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<double>>("values");
        QTest::newRow("semicolons") << "0; 1; 2,5; 4" << QList<double>{0, 1, 2.5, 4};
        QTest::newRow("blanks") << "0 1 2.5 4" << QList<double>{0, 1, 2.5, 4};
        QTest::newRow("commas") << "0,1,2,4" << QList<double>{0, 1, 2, 4};
        QTest::newRow("commas and blanks") << "0, 1, 2.5, 4" << QList<double>{0, 1, 2.5, 4};
        QTest::newRow("a word") << "0; two" << QList<double>{};
        QTest::newRow("empty") << "  " << QList<double>{};
    }
    void values()
    {
        QFETCH(QString, text);
        QFETCH(QList<double>, values);
        const auto parsed = parseValues(text);
        // Text that cannot be parsed and an empty list compare alike here, so the rows for a word
        // and for blanks expect an empty list either way.
        QCOMPARE(parsed ? parsed->first : QList<double>{}, values);
    }

    // What each experiment counts, and the forms that cannot be counted.
    void plans_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("values");
        QTest::addColumn<int>("background");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QString>("error");
        // Three thicknesses make three runs; the two minutes of background do not add to that
        // number.
        QTest::newRow("absorption") << int(ExperimentKind::Absorption) << "0; 2; 4" << 2 << 3 << "";
        QTest::newRow("absorption without values") << int(ExperimentKind::Absorption) << "" << 2 << 0
                                                   << "Give the quantity and its values";
        QTest::newRow("dead time") << int(ExperimentKind::DeadTime) << "" << 2 << 3 << "";
        QTest::newRow("dead time without background") << int(ExperimentKind::DeadTime) << "" << 0 << 0
                                                      << "needs a background";
        // A decay is one run however many intervals it is divided into.
        QTest::newRow("decay") << int(ExperimentKind::Decay) << "" << 0 << 1 << "";
        QTest::newRow("series") << int(ExperimentKind::CountingSeries) << "" << 0 << 10 << "";
    }
    void plans()
    {
        QFETCH(int, kind);
        QFETCH(QString, values);
        QFETCH(int, background);
        QFETCH(int, runs);
        QFETCH(QString, error);
        LabExperiment e;
        e.kind = ExperimentKind(kind);
        // Fills in the quantity and unit belonging to the kind, as a form would start out, so a
        // refused row fails for its values or background and not for a missing quantity.
        std::tie(e.quantity, e.unit) = defaultQuantity(e.kind);
        e.values = values;
        e.backgroundMinutes = background;
        QString why;
        const auto plan = e.plan(QStringLiteral("ttyUSB0"), QDir::tempPath(), why);
        // An empty expected error means the form can be planned; a plan beside an expected error,
        // or none without one, fails.
        QCOMPARE(plan.has_value(), error.isEmpty());
        if (plan) {
            QCOMPARE(plan->runs, runs);
            QCOMPARE(plan->experiment.fitModel, e.model());
        } else {
            QVERIFY2(why.contains(error), qPrintable(why));
        }
    }

    // The window's list: the lab's own two, then the table's forms in their
    // places, each kind its place in the list; every model is fitted by a
    // form, the double decay by the decay's with its box ticked.
    void formsFromTheTable()
    {
        const QList<ExperimentInfo> list = experimentCatalogue();
        QStringList ids;
        for (int i = 0; i < list.size(); ++i) {
            // The kind's number doubles as its index in the list, so a form added or moved must be
            // changed in the enumeration and the list together.
            QCOMPARE(int(list.at(i).kind), i);
            ids << list.at(i).id;
        }
        QCOMPARE(ids, QStringList({"counting-series", "background-and-sample", "decay", "absorption",
                                   "inverse-square", "dead-time", "poisson", "plateau"}));
        QCOMPARE(experimentInfo(ExperimentKind::Plateau).id, QStringLiteral("plateau"));
        for (const QString &model : fitModels()) {
            const auto kind = experimentKindFitting(model);
            QVERIFY2(kind, qPrintable(model));
            LabExperiment e;
            e.kind = *kind;
            // The box is ticked only where the model names it as the one that chooses it. The way
            // from model to form and back must then end at the same model.
            e.doubleDecay = choosingBox(model) == DoubleDecayField;
            QCOMPARE(e.model(), model);
        }
        QCOMPARE(experimentKindFitting(QStringLiteral("double-decay")), ExperimentKind::Decay);
        QVERIFY(!experimentKindFitting(QStringLiteral("counting-series")));
        LabExperiment series;
        series.kind = ExperimentKind::CountingSeries;
        // The box belongs to the decay alone: ticked on a counting series, which has no model, it
        // must not bring one in.
        series.doubleDecay = true;
        QVERIFY(series.model().isEmpty());
        QCOMPARE(defaultQuantity(ExperimentKind::InverseSquare),
                 std::pair(QStringLiteral("distance"), QStringLiteral("cm")));
        QVERIFY(defaultQuantity(ExperimentKind::Decay).first.isEmpty());
    }

    // The fits' warnings and reasons, worded in English for every front
    // end, in the window's German with its decimal comma; a text it has no
    // words for stays without them.
    void fitTextsInGerman_data()
    {
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("german");
        QTest::newRow("on its bound") << "B lies on its bound 0: its interval is one-sided"
                                      << "B liegt auf seiner Grenze 0: sein Intervall ist einseitig";
        QTest::newRow("a number") << "lambda's 68.3 % interval reaches its bound 0.5: the data do not determine it"
                                  << "das 68,3-%-Intervall von lambda reicht bis an seine Grenze 0,5: die Daten "
                                     "bestimmen es nicht";
        QTest::newRow("a run") << "decay needs at least 4 intervals of a run; run 3 \"Cs-137\" has 2"
                               << "decay braucht mindestens 4 Intervalle eines Laufs; Lauf 3 \"Cs-137\" hat 2";
        // An empty result tells the caller that there are no words for the text, rather than
        // passing the English off as a translation.
        QTest::newRow("unknown") << "something new the fit says" << "";
    }
    void fitTextsInGerman()
    {
        QFETCH(QString, english);
        QFETCH(QString, german);
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/i18n/geiger-lab_de.qm")));
        QCoreApplication::installTranslator(&translator);
        // A default-constructed QLocale is a copy of the current default, kept so that it can be
        // put back. Both it and the translator are restored before the comparison, which may leave
        // the function.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString shown = localFitText(english);
        QLocale::setDefault(before);
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(shown, german);
    }

    // A density no absorber has (1e-320 g/cm³) gives no "inf ± inf" but a reason.
    void densityOfNoMatter()
    {
        LabExperiment e;
        e.kind = ExperimentKind::Absorption;
        std::tie(e.quantity, e.unit) = defaultQuantity(e.kind);
        e.values = QStringLiteral("0; 2; 4; 6");
        // 1e-320 is greater than zero, so a check for a positive density lets it through, yet it
        // lies below the smallest normal double. Dividing 0.2 by it would give 2e319, beyond the
        // largest double of about 1.8e308, and so infinity.
        e.density = 1e-320;
        QList<ExperimentRun> runs;
        std::mt19937_64 random(2);
        for (const double mm : {0.0, 2.0, 4.0, 6.0}) {
            ExperimentRun r;
            r.run = runs.size() + 1;
            r.minutes = 1;
            r.value = mm;
            r.quantity = QStringLiteral("thickness/mm");
            r.outcome = QStringLiteral("ended");
            // Counts of one minute with 6000 ipm falling by 0.2 per mm over 300 ipm of background:
            // at 2 mm the mean is about 4022 + 300. The data themselves can be fitted, so the
            // density is what is left to fail.
            r.count = std::poisson_distribution<qint64>(6000 * std::exp(-0.2 * mm) + 300)(random);
            runs << r;
        }
        LabSession session(e);
        session.setRuns(runs);
        const QString shown = resultLines(session).join(u'\n');
        QVERIFY2(!shown.contains("inf") && !shown.contains("∞"), qPrintable(shown));
        // Keeping "inf" off the screen is not enough: the reason must name the density, the entry
        // the user can change.
        QVERIFY2(session.fitError().contains("density"), qPrintable(session.fitError()));
    }

    // Every figure the table's models report has its name in the result
    // box, in English and, with the lab's translation, in German.
    void figureNamesFromTheTable()
    {
        QTranslator german;
        QVERIFY(german.load(QStringLiteral(":/i18n/geiger-lab_de.qm")));
        for (const ExperimentModel &model : experimentTable())
            for (const FigureName &name : model.figures) {
                FitFigure f;
                f.key = QString::fromLatin1(name.key);
                // The name differs on purpose from the table's words, so the comparison below
                // shows that the words were found by the key and not taken from the figure.
                f.name = QStringLiteral("as the table shows it");
                QCOMPARE(figureName(f), QString::fromUtf8(name.words));
                // Installed for one call and removed again, since the next figure is compared in
                // English first.
                QCoreApplication::installTranslator(&german);
                const QString translated = figureName(f);
                QCoreApplication::removeTranslator(&german);
                QVERIFY2(translated != QString::fromUtf8(name.words) && !translated.isEmpty(), name.key);
            }
        // A key the table lacks falls back to the figure's own name, so a new figure still gets a
        // label.
        FitFigure unnamed;
        unnamed.key = QStringLiteral("no_such_key");
        unnamed.name = QStringLiteral("its own name");
        QCOMPARE(figureName(unnamed), QStringLiteral("its own name"));
    }
};

// Makes the main function with an application object, which the translators are installed on. The
// moc file is included below because the class with Q_OBJECT is declared in a source file and not
// in a header.
QTEST_MAIN(LabSessionTest)
#include "tst_labsession.moc"
