// The measurement record's files: their format, run numbers, a foreign file of
// the record's name, a disk that is full or read-only, programs appending at
// once, damaged and spreadsheet-saved records, and text a spreadsheet would run.
#include "Csv.h"
#include "Files.h"
#include "SmallDisk.h"

#include "record/Csv.h"
#include "record/Record.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The date and the 12 seconds are fixed and the offset is given outright, so tests can spell the
// written time as a literal in whatever time zone the machine is: at(14, 3, 7200) becomes
// 2024-05-01T14:03:12+02:00.
QDateTime at(int hour, int minute, int offsetSeconds)
{
    return QDateTime(QDate(2024, 5, 1), QTime(hour, minute, 12), Qt::OffsetFromUTC, offsetSeconds);
}

// A finished run with plain values that need no CSV quoting. It sets neither count nor rate: the
// record derives them from the result and the elapsed time, here 1000 pulses in 300 s, so 200 per
// minute. Tests look for this row's exact text in the file, so changing a value here breaks their
// literals.
RunRow endedRow(qint64 run)
{
    RunRow row;
    row.run = run;
    row.start = at(14, 3, 7200);
    row.end = at(14, 8, 7200);
    row.port = QStringLiteral("ttyUSB0");
    row.counter = QStringLiteral("GZ 1.0");
    row.presetMinutes = 5;
    row.elapsedSeconds = 300;
    row.outcome = RunOutcome::Ended;
    row.result = QByteArray("1000");
    // This is the counter's own displayed rate, kept in a column apart from the derived one. It
    // agrees with the derived 200.0000 only because the values were chosen so.
    row.shownIpm = 200;
    return row;
}

} // namespace

// Qt Test calls a slot once for each row of the slot of the same name ending in _data. Each call
// makes its own temporary directory or small disk, so no test depends on files another left
// behind. Problems reach a test through OnProblem, which is set before the first call on the
// record so that none is lost.
class RecordTest : public QObject {
    Q_OBJECT

private slots:
    // The bytes of a new record: header rows, CR LF, RFC 4180 quoting, UTF-8,
    // decimal points, the UTC offset; and what a CSV reader makes of them.
    void rowsAsWritten()
    {
        QTemporaryDir dir;
        MeasurementRecord record(dir.path());
        QList<RecordProblem> problems;
        record.OnProblem = [&](const RecordProblem &p) { problems.append(p); };

        // This row fills every column but the dose rate, with text that needs care: the label
        // holds quotes and a comma, the counter a line break and a Latin-1 byte, 0xb5, that must
        // come out as the UTF-8 pair c2 b5.
        RunRow ended = endedRow(record.beginRun());
        ended.label = QStringLiteral("Probe \"A\", Keller");
        ended.counter = QString::fromLatin1("GZ\n1\xb5");
        ended.role = QStringLiteral("sample");
        ended.netIpm = 50.5;
        ended.netSigmaIpm = 6.25;
        ended.lcIpm = 23.26;
        ended.ldIpm = 49.23;
        ended.decision = QStringLiteral("detected");
        ended.decisionMethod = QStringLiteral("Currie 1968, alpha = beta = 0.05");
        ended.backgroundRun = 7;
        ended.stop = QStringLiteral("precision");
        ended.quantity = QStringLiteral("thickness/mm");
        ended.quantityValue = 2.5;
        QVERIFY(record.appendRun(ended));

        // The outcome is left unset on purpose: a row's default is written as "interrupted". With
        // no result there is nothing to derive, so count, sigma and rate stay empty fields rather
        // than zeros. The negative UTC offset and the comma in the port name are covered here too.
        RunRow interrupted;
        interrupted.run = record.beginRun();
        interrupted.start = at(9, 0, -5 * 3600);
        interrupted.end = at(9, 1, -5 * 3600);
        interrupted.port = QStringLiteral("/dev/serial/by-id/usb-x,y");
        interrupted.presetMinutes = 10;
        interrupted.elapsedSeconds = 61.5;
        interrupted.linkLost = 1;
        QVERIFY(record.appendRun(interrupted));

        // A result in hex is kept as it came, while the count reads it as a signed 32-bit number:
        // 0xFFFFFFFB is -5. In 120 s that makes -2.5 per minute. A negative count has no square
        // root to take as its sigma, so the sigma and 95 % columns stay empty.
        RunRow negative = endedRow(record.beginRun());
        negative.outcome = RunOutcome::Aborted;
        negative.elapsedSeconds = 120;
        negative.result = QByteArray("0xFFFFFFFB");
        negative.shownIpm = -2;
        QVERIFY(record.appendRun(negative));

        QVERIFY(record.appendPoll({1, 5.0, "1000"}));
        // A poll answer is raw text from the line, so it may hold a comma, a line break and quotes
        // all at once, and none of them may split the row.
        QVERIFY(record.appendPoll({1, 10.25, "12,5\n\"x\""}));
        QVERIFY(problems.isEmpty());

        QCOMPARE(record.runsPath(), dir.filePath(QStringLiteral("messungen.csv")));
        QCOMPARE(record.pollsPath(), dir.filePath(QStringLiteral("messungen-polls.csv")));
        // Compared byte for byte, since a reader would hide differences in quoting, line ends or
        // decimals. The first row's derived figures: the sigma of 1000 pulses is 31.6228, and over
        // 5 minutes that gives 200.0000 with sigma 6.3246. The 95 % bounds are not symmetric:
        // 12.2054 below the rate and 12.7904 above it. The line break inside the quoted counter
        // stays a bare LF, while rows end in CR LF.
        QCOMPARE(fileBytes(record.runsPath()),
                 "run,label,start,end,port,counter,preset_min,elapsed_s,outcome,link_lost,result,count,count_sigma,"
                 "rate_ipm,rate_sigma_ipm,rate_low95_ipm,rate_high95_ipm,shown_ipm,role,net_ipm,net_sigma_ipm,lc_ipm,"
                 "ld_ipm,decision,decision_method,background_run,stop,quantity,value,usv_h\r\n"
                 "1,\"Probe \"\"A\"\", Keller\",2024-05-01T14:03:12+02:00,2024-05-01T14:08:12+02:00,ttyUSB0,"
                 "\"GZ\n1\xc2\xb5\",5,300.000,ended,0,1000,1000,31.6228,200.0000,6.3246,187.7946,212.7904,200,"
                 "sample,50.5000,6.2500,23.2600,49.2300,detected,\"Currie 1968, alpha = beta = 0.05\",7,precision,"
                 "thickness/mm,2.5,\r\n"
                 "2,,2024-05-01T09:00:12-05:00,2024-05-01T09:01:12-05:00,\"/dev/serial/by-id/usb-x,y\",,10,61.500,"
                 "interrupted,1,,,,,,,,,,,,,,,,,,,,\r\n"
                 "3,,2024-05-01T14:03:12+02:00,2024-05-01T14:08:12+02:00,ttyUSB0,GZ 1.0,5,120.000,aborted,0,"
                 "0xFFFFFFFB,-5,,-2.5000,,,,-2,,,,,,,,,,,,\r\n");
        QCOMPARE(fileBytes(record.pollsPath()), "run,seconds,line\r\n1,5.000,1000\r\n1,10.250,\"12,5\n\"\"x\"\"\"\r\n");

        // Reading back with the tests' own CSV reader shows that the quoting can be undone: three
        // runs and the header make 4 rows, and each keeps all 30 fields even where most are empty.
        const auto runs = readCsv(record.runsPath());
        QVERIFY(runs);
        QCOMPARE(runs->size(), 4);
        for (const QStringList &r : *runs)
            QCOMPARE(r.size(), 30);
        QCOMPARE(runs->at(1).at(1), ended.label);
        QCOMPARE(runs->at(1).at(5), ended.counter);
        QCOMPARE(runs->at(2).at(4), interrupted.port);
        const auto polls = readCsv(record.pollsPath());
        QVERIFY(polls);
        QCOMPARE(polls->last(), (QStringList{"1", "10.250", "12,5\n\"x\""}));
    }

    // A new run gets one more than the highest run number in either file: a
    // run whose row was lost (the program killed) keeps its poll answers'
    // number to itself.
    void runNumbers()
    {
        QTemporaryDir dir;
        // The highest number here is 3, and it is not in the last row. The line that starts with
        // 99 is inside a quoted field, so a search that split the file at line breaks would
        // wrongly go on from 100.
        writeFile(dir.filePath(QStringLiteral("messungen.csv")),
                  MeasurementRecord::RunHeader + "\r\n1,x\r\n3,\"a\r\n99,b\",c\r\n2,y\r\n");
        // Run 4 has poll answers but no row among the runs, so it decides the next number: 5. The
        // 77 is the second line of a quoted answer and no run number.
        writeFile(dir.filePath(QStringLiteral("messungen-polls.csv")),
                  MeasurementRecord::PollHeader + "\r\n3,5.000,10\r\n4,5.000,\"12\n77\"\r\n");
        MeasurementRecord record(dir.path());
        // The second call gives 6 although nothing was written in between, so the record remembers
        // the numbers it has handed out and does not rely on the files alone.
        QCOMPARE(record.beginRun(), 5);
        QCOMPARE(record.beginRun(), 6); // a run without a row yet still counts
        QTemporaryDir empty;
        MeasurementRecord fresh(empty.path());
        QCOMPARE(fresh.beginRun(), 1);
    }

    // A file of the record's name that is not a record is left as it is; the
    // record goes beside it, and the operator is told where, once.
    void foreignFileLeftAlone_data()
    {
        // A null QByteArray() means that the file is not created, while QByteArray("") creates an
        // empty one. The two columns rely on that difference, so one must not be swapped for the
        // other.
        QTest::addColumn<QByteArray>("runs");
        QTest::addColumn<QByteArray>("polls");
        QTest::addColumn<QString>("used");
        QTest::addColumn<QString>("foreign");
        const QByteArray runHeader = MeasurementRecord::RunHeader + "\r\n";
        const QByteArray sheet = "Datum;Ort;Wert\n01.05.2024;Keller;12\n";
        QTest::newRow("runs foreign") << sheet << QByteArray() << "messungen-2" << "messungen.csv";
        // The two files move as a pair: a foreign polls file sends the runs to the new name as
        // well, although the runs file itself would have been fit to go on with.
        QTest::newRow("polls foreign") << runHeader << sheet << "messungen-2" << "messungen-polls.csv";
        QTest::newRow("header of the other file") << MeasurementRecord::PollHeader + "\r\n" << QByteArray()
                                                  << "messungen-2" << "messungen.csv";
        // The whole first line has to match. chopped(2) takes off the CR LF so that the extra
        // column lands on the header line; a check of the beginning alone would accept this file.
        QTest::newRow("header with more after it") << runHeader.chopped(2) + ",notes\r\n" << QByteArray()
                                                   << "messungen-2" << "messungen.csv";
        QTest::newRow("empty file is ours") << QByteArray("") << QByteArray("") << "messungen" << "";
        QTest::newRow("header without line end is ours") << runHeader.chopped(2) << QByteArray() << "messungen" << "";
        QTest::newRow("header with LF is ours") << runHeader.chopped(2) + "\n" << QByteArray() << "messungen" << "";
    }
    void foreignFileLeftAlone()
    {
        QFETCH(QByteArray, runs);
        QFETCH(QByteArray, polls);
        QFETCH(QString, used);
        QFETCH(QString, foreign);
        QTemporaryDir dir;
        const QString runsFile = dir.filePath(QStringLiteral("messungen.csv"));
        const QString pollsFile = dir.filePath(QStringLiteral("messungen-polls.csv"));
        if (!runs.isNull())
            writeFile(runsFile, runs);
        if (!polls.isNull())
            writeFile(pollsFile, polls);
        // An empty file already stands at the second name. Empty files count as the record's own,
        // so it is taken into use and the record does not move on to a third name.
        writeFile(dir.filePath(QStringLiteral("messungen-2.csv")), "");

        MeasurementRecord record(dir.path());
        QList<RecordProblem> problems;
        record.OnProblem = [&](const RecordProblem &p) { problems.append(p); };
        QVERIFY(record.appendRun(endedRow(record.beginRun())));
        QVERIFY(record.appendPoll({1, 5, "7"}));

        const QString usedRuns = dir.filePath(used + QStringLiteral(".csv"));
        QCOMPARE(record.runsPath(), usedRuns);
        QCOMPARE(record.pollsPath(), dir.filePath(used + QStringLiteral("-polls.csv")));
        const QByteArray written = fileBytes(usedRuns);
        // The row must start on a line of its own, which matters for the header that had no line
        // end: the record has to add one before the row.
        QVERIFY2(written.startsWith(MeasurementRecord::RunHeader) && written.contains("\n1,,2024-05-01T14:03:12+02:00,"),
                 written.constData());
        if (foreign.isEmpty()) {
            QVERIFY(problems.isEmpty());
            return;
        }
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems[0].kind, RecordProblem::Foreign);
        QCOMPARE(problems[0].path, dir.filePath(foreign));
        // movedTo names the runs file even when the polls file was the foreign one, while path
        // names the file that was in the way.
        QCOMPARE(problems[0].movedTo, usedRuns);
        // Both original files are checked, the one that was in the way and its partner, since the
        // partner must not be written to either once the record has moved.
        QCOMPARE(fileBytes(runsFile), runs);
        QCOMPARE(fileBytes(pollsFile), polls);
    }

    // Programs appending to one record at once (each a process of its own, as
    // windows and commands are): every run gets a number of its own, each
    // file one header, and no row is cut or mixed with another.
    void programsAtOnce()
    {
        QTemporaryDir dir;
        constexpr int Programs = 6, Runs = 15;
        QList<pid_t> children;
        for (int p = 0; p < Programs; ++p) {
            const pid_t pid = ::fork();
            QVERIFY(pid >= 0);
            // The child reports only through its exit status, so it counts failed appends instead
            // of using QVERIFY, which would return from the test function and let the child run on
            // as a second copy of the test program.
            if (pid == 0) {
                int failed = 0;
                {
                    // The record is made after the fork, so the processes share nothing but the
                    // files. The inner block destroys it before _exit, which runs no destructors:
                    // that way the child does not delete the temporary directory the others still
                    // work in, nor print test results of its own.
                    MeasurementRecord record(dir.path());
                    for (int i = 0; i < Runs; ++i) {
                        RunRow row = endedRow(record.beginRun());
                        row.label = QStringLiteral("program %1").arg(p);
                        // The polls are written before the run's row, each carrying the program's
                        // index. Between them other programs append too, so two programs given the
                        // same run number would show up in the comparison at the end.
                        for (int poll = 1; poll <= 3; ++poll)
                            failed += !record.appendPoll({row.run, 5.0 * poll, QByteArray::number(p)});
                        failed += !record.appendRun(row);
                    }
                }
                ::_exit(failed == 0 ? 0 : 1);
            }
            children.append(pid);
        }
        for (const pid_t pid : std::as_const(children)) {
            int status = 0;
            QCOMPARE(::waitpid(pid, &status, 0), pid);
            // WIFEXITED comes first because the exit status means something only for a child that
            // ended by itself; one killed by a signal must fail here too.
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const auto runs = readCsv(dir.filePath(QStringLiteral("messungen.csv")));
        const auto polls = readCsv(dir.filePath(QStringLiteral("messungen-polls.csv")));
        QVERIFY(runs && polls);
        // Six programs with 15 runs each give 90 rows and one header; with three polls a run, the
        // other file has 270 rows and one header. A second header or a torn row would change these
        // totals.
        QCOMPARE(runs->size(), 1 + Programs * Runs);
        QCOMPARE(polls->size(), 1 + Programs * Runs * 3);
        QCOMPARE(runs->first().join(u','), QString::fromLatin1(MeasurementRecord::RunHeader));
        QCOMPARE(polls->first().join(u','), QString::fromLatin1(MeasurementRecord::PollHeader));
        QHash<QString, QString> programOfRun;
        for (qsizetype i = 1; i < runs->size(); ++i) {
            QCOMPARE(runs->at(i).size(), 30);
            QVERIFY2(!programOfRun.contains(runs->at(i).first()), qPrintable(runs->at(i).first()));
            // "program " is 8 characters long, so mid(8) leaves the program's index, "3" from
            // "program 3", which is what that program wrote as its poll answer.
            programOfRun.insert(runs->at(i).first(), runs->at(i).at(1).mid(8));
        }
        for (qsizetype i = 1; i < polls->size(); ++i)
            QCOMPARE(programOfRun.value(polls->at(i).first()), polls->at(i).at(2)); // a run's polls are its program's
    }

    // A record the next row could not stand alone in: cut inside a quoted
    // field (closed off, the operator told once), or saved by a spreadsheet
    // with a byte-order mark (still the record, the mark kept).
    void damagedOrSpreadsheetSaved_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("closing"); // what goes between the old bytes and the new row
        QTest::addColumn<QString>("lastOld");    // the old last row's label, as read afterwards
        QTest::addColumn<bool>("told");
        const QByteArray header = MeasurementRecord::RunHeader + "\r\n";
        // In these three the file ends with a quote still open. Appending straight on would make
        // the new row part of the old field, so a closing quote and a line end go in between.
        QTest::newRow("cut in a quoted field") << header + "1,x\r\n2,\"soil, wet" << QByteArray("\"\r\n")
                                               << "soil, wet" << true;
        // The two quotes at the end are one escaped quote, not the end of the field. With the
        // closing quote the file has three in a row, which read back as a "b" with the field
        // closed.
        QTest::newRow("cut after a doubled quote") << header + "1,x\r\n2,\"a \"\"b\"\"" << QByteArray("\"\r\n")
                                                   << "a \"b\"" << true;
        // The file does end in CR LF, but inside the quotes, so looking at the last bytes alone
        // would take the row for complete. The line break stays part of the label.
        QTest::newRow("quoted line break cut") << header + "1,x\r\n2,\"a\r\n" << QByteArray("\"\r\n") << "a\r\n"
                                               << true;
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + header + "1,x\r\n2,y\r\n" << QByteArray() << "y"
                                         << false;
        QTest::newRow("byte-order mark, older header")
            << "\xEF\xBB\xBF" + MeasurementRecord::OlderRunHeader + "\r\n2,y\r\n" << QByteArray() << "y" << false;
        // Nothing but the mark counts as an empty record: the header goes in after it, and
        // numbering starts at 1.
        QTest::newRow("byte-order mark only") << QByteArray("\xEF\xBB\xBF") << header << "" << false;
    }
    void damagedOrSpreadsheetSaved()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, closing);
        QFETCH(QString, lastOld);
        QFETCH(bool, told);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("messungen.csv"));
        writeFile(path, before);
        MeasurementRecord record(dir.path());
        QList<RecordProblem> problems;
        record.OnProblem = [&](const RecordProblem &p) { problems.append(p); };
        const qint64 run = record.beginRun();
        // Wherever there is a row 2, even a cut one, the next run is 3. The file with only the
        // mark has no rows and starts at 1.
        QCOMPARE(run, before.contains("2,") ? 3 : 1);
        QVERIFY(record.appendRun(endedRow(run)));
        // A second append shows that the damage is mended and reported once, not at each row.
        QVERIFY(record.appendRun(endedRow(record.beginRun())));
        QCOMPARE(record.runsPath(), path);
        const QByteArray after = fileBytes(path);
        // The old bytes must stand unchanged at the front, the mark included, followed by exactly
        // the closing and then the new row: repair only ever adds to the file.
        QVERIFY(after.startsWith(before + closing + QByteArray::number(run) + ",,2024-05-01T14:03:12+02:00,"));
        QCOMPARE(problems.size(), told ? 1 : 0);
        if (told) {
            QCOMPARE(problems[0].kind, RecordProblem::Damaged);
            QCOMPARE(problems[0].path, path);
        }
        const auto rows = readCsv(path);
        QVERIFY(rows);
        QCOMPARE(rows->at(rows->size() - 2).first(), QString::number(run));
        QCOMPARE(rows->last().first(), QString::number(run + 1));
        // Two rows were added, so the old last row is the third from the end. With only the mark
        // that place holds the header, which is why an empty lastOld skips the check.
        if (!lastOld.isEmpty())
            QCOMPARE(rows->at(rows->size() - 3).at(1), lastOld);
        // Still a record to the next program too.
        MeasurementRecord next(dir.path());
        QCOMPARE(next.beginRun(), run + 2);
        QCOMPARE(next.runsPath(), path);
    }

    // Text that a spreadsheet would run as a formula or take for a number is
    // written with a leading apostrophe and read back as it was given.
    void formulasGuarded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("field");
        // The apostrophe goes on before the quoting, so it stands inside the quotes. Quotes are
        // needed here for those within the text; the commands below have none and are written
        // bare.
        QTest::newRow("link") << "=HYPERLINK(\"http://x\";\"klick\")" << QByteArray("\"'=HYPERLINK(\"\"http://x\"\";\"\"klick\"\")\"");
        QTest::newRow("command") << "=cmd|' /C calc'!A0" << QByteArray("'=cmd|' /C calc'!A0");
        QTest::newRow("plus") << "+1" << QByteArray("'+1");
        QTest::newRow("minus") << "-1+2" << QByteArray("'-1+2");
        QTest::newRow("at") << "@SUM(A1)" << QByteArray("'@SUM(A1)");
        QTest::newRow("tab") << "\tx" << QByteArray("'\tx");
        QTest::newRow("CR") << "\rx" << QByteArray("\"'\rx\"");
        // Text that already looks guarded gets a second apostrophe. Reading takes one off, so
        // without it '=1 would come back as =1. An apostrophe before an ordinary letter, as in the
        // next row, is left alone both ways.
        QTest::newRow("guarded already") << "'=1" << QByteArray("''=1");
        QTest::newRow("apostrophe of its own") << "'s Gravenhage" << QByteArray("'s Gravenhage");
        QTest::newRow("plain") << "soil A" << QByteArray("soil A");
        QTest::newRow("formula later") << "a=1" << QByteArray("a=1");
    }
    void formulasGuarded()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, field);
        QTemporaryDir dir;
        MeasurementRecord record(dir.path());
        RunRow row = endedRow(record.beginRun());
        row.label = text;
        row.counter = text;
        QVERIFY(record.appendRun(row));
        const QByteArray written = fileBytes(record.runsPath());
        QVERIFY2(written.contains("\n1," + field + ",2024-05-01T14:03:12+02:00,2024-05-01T14:08:12+02:00,ttyUSB0,"
                                  + field + ",5,"),
                 written.constData());
        QFile file(record.runsPath());
        QString error;
        QVERIFY(openRegularFile(file, error));
        CsvReader reader(file);
        CsvRow fields;
        // The first next() takes the header, the second the run. CsvReader undoes only the
        // quoting, so the fields still carry their guard until textFromCsv takes it off.
        QVERIFY(reader.next(fields) && reader.next(fields));
        QCOMPARE(QString::fromUtf8(textFromCsv(fields.at(1))), text);
        QCOMPARE(QString::fromUtf8(textFromCsv(fields.at(5))), text);
    }

    // A record begun before the verdict was kept goes on in its own columns,
    // and what was written stays as it was.
    void olderRecordContinued()
    {
        QTemporaryDir dir;
        const QByteArray before = MeasurementRecord::OlderRunHeader
                                  + "\r\n1,,2024-05-01T14:03:12+02:00,2024-05-01T14:08:12+02:00,ttyUSB0,GZ 1.0,5,"
                                    "300.000,ended,0,1000,1000,31.6228,200.0000,6.3246,187.7946,212.7904,200\r\n";
        writeFile(dir.filePath(QStringLiteral("messungen.csv")), before);
        MeasurementRecord record(dir.path());
        RunRow row = endedRow(record.beginRun());
        row.role = QStringLiteral("sample");
        row.decision = QStringLiteral("detected");
        QVERIFY(record.appendRun(row));
        QCOMPARE(record.runsPath(), dir.filePath(QStringLiteral("messungen.csv")));
        const QByteArray after = fileBytes(record.runsPath());
        QVERIFY(after.startsWith(before));
        // The new row equals the old one but for its number: role and decision have no column in
        // this header and are dropped. Written anyway, they would give the row more fields than
        // the header names.
        QCOMPARE(after.mid(before.size()), before.mid(before.indexOf("\n") + 1).replace("1,,", "2,,"));
    }

    // The dose rate is the last column: written in a new record, and left
    // out of one begun before it was kept, which goes on in its own columns.
    void doseRateColumn_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("last"); // the new row's last field
        QTest::newRow("new record") << QByteArray() << QByteArray("1.14000");
        QTest::newRow("before the dose rate") << MeasurementRecord::VerdictRunHeader << QByteArray("");
    }
    void doseRateColumn()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, last);
        QTemporaryDir dir;
        if (!header.isEmpty())
            writeFile(dir.filePath(QStringLiteral("messungen.csv")), header + "\r\n");
        MeasurementRecord record(dir.path());
        RunRow row = endedRow(record.beginRun());
        // 200 per minute times 0.0057 is 1.14, written with five decimals as 1.14000.
        row.usvH = 200 * 0.0057;
        QVERIFY(record.appendRun(row));
        const QList<QByteArray> lines = fileBytes(record.runsPath()).trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        const QList<QByteArray> names = lines[0].trimmed().split(',');
        // A plain split at commas will do because nothing in this row is quoted. Trimming takes
        // off the CR but no commas, so an empty last field is still counted.
        const QList<QByteArray> fields = lines[1].trimmed().split(',');
        QCOMPARE(fields.size(), names.size());
        // The older header ends in "value", which endedRow leaves unset. An empty last field
        // therefore also shows that the dose rate did not slip into that column.
        QCOMPARE(names.last(), header.isEmpty() ? QByteArray("usv_h") : QByteArray("value"));
        QCOMPARE(fields.last(), last);
    }

    // Something else than a file where a file of the record should be (a
    // FIFO would hold the program in its open until a writer came): the
    // record goes beside it.
    void notARegularFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("runs") << "messungen.csv";
        QTest::newRow("polls") << "messungen-polls.csv";
    }
    void notARegularFile()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        // Nobody ever opens the other end of this FIFO, so a plain blocking open in the record
        // would hang the test instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(name)).constData(), 0666), 0);
        MeasurementRecord record(dir.path());
        QList<RecordProblem> problems;
        record.OnProblem = [&](const RecordProblem &p) { problems.append(p); };
        QVERIFY(record.appendPoll({record.beginRun(), 5, "7"}));
        QVERIFY(record.appendRun(endedRow(1)));
        QCOMPARE(record.runsPath(), dir.filePath(QStringLiteral("messungen-2.csv")));
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems[0].kind, RecordProblem::Foreign);
        QCOMPARE(problems[0].path, dir.filePath(name));
        QString error;
        QFile fifo(dir.filePath(name));
        QVERIFY(!openRegularFile(fifo, error));
        QVERIFY2(error.contains(QLatin1String("no regular file")), qPrintable(error));
    }

    // A record replaced by something else while in use is not written into.
    void replacedWhileInUse()
    {
        QTemporaryDir dir;
        MeasurementRecord record(dir.path());
        QList<RecordProblem> problems;
        record.OnProblem = [&](const RecordProblem &p) { problems.append(p); };
        QVERIFY(record.appendRun(endedRow(record.beginRun())));
        // The record has already written run 1 here, so this shows that the file is checked again
        // at a later append and not only when first used.
        writeFile(record.runsPath(), "notes\n");
        QVERIFY(record.appendRun(endedRow(record.beginRun())));
        QCOMPARE(fileBytes(dir.filePath(QStringLiteral("messungen.csv"))), QByteArray("notes\n"));
        QCOMPARE(record.runsPath(), dir.filePath(QStringLiteral("messungen-2.csv")));
        // The new file is fresh, yet the run in it is 2: numbering goes on from what this record
        // gave out, although the file that held run 1 is gone.
        QVERIFY(fileBytes(record.runsPath()).contains("\n2,,2024-05-01T14:03:12+02:00,"));
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems[0].kind, RecordProblem::Foreign);
    }

    // A last row that lost its line end (edited by hand) is not joined to the next.
    void lastRowWithoutLineEnd()
    {
        QTemporaryDir dir;
        const QByteArray before = MeasurementRecord::RunHeader + "\r\n1,by hand";
        writeFile(dir.filePath(QStringLiteral("messungen.csv")), before);
        MeasurementRecord record(dir.path());
        QVERIFY(record.appendRun(endedRow(record.beginRun())));
        const QByteArray after = fileBytes(record.runsPath());
        // The line end is added before the new row, and the short row written by hand keeps its
        // two fields; it is not filled up to the header's width.
        QVERIFY(after.startsWith(before + "\r\n2,"));
        const auto rows = readCsv(record.runsPath());
        QVERIFY(rows);
        QCOMPARE(rows->size(), 3);
        QCOMPARE(rows->at(1), (QStringList{"1", "by hand"}));
    }

    // Out of space: the row that does not fit goes whole, the ones before stay.
    void fullDisk()
    {
        if (!SmallDisk::available())
            QSKIP("needs root to mount a small tmpfs");
        SmallDisk disk(16);
        MeasurementRecord record(disk.path());
        QList<RecordProblem> problems;
        record.OnProblem = [&](const RecordProblem &p) { problems.append(p); };
        int written = 0;
        RunRow row = endedRow(0);
        // The long label brings a row to some 250 bytes, so the disk fills within few rows. The
        // limit of 1000 ends the loop should it never fill.
        row.label = QString(97, u'x');
        while (problems.isEmpty() && written < 1000) {
            row.run = record.beginRun();
            if (record.appendRun(row))
                ++written;
        }
        QVERIFY(written > 10);
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems[0].kind, RecordProblem::DiskFull);
        QCOMPARE(problems[0].error, ENOSPC);
        QCOMPARE(problems[0].path, record.runsPath());
        const auto rows = readCsv(record.runsPath());
        QVERIFY(rows);
        // The header and the rows reported as written are all there is. Had part of the failed row
        // stayed behind, the reader would find one row more.
        QCOMPARE(rows->size(), 1 + written);
        for (int i = 1; i <= written; ++i)
            QCOMPARE(rows->at(i).first(), QString::number(i));
    }

    // A read-only disk: nothing is written, nothing is lost.
    void readOnly()
    {
        if (!SmallDisk::available())
            QSKIP("needs root to mount a small tmpfs (root writes to any directory)");
        SmallDisk disk(64);
        MeasurementRecord first(disk.path());
        QVERIFY(first.appendRun(endedRow(first.beginRun())));
        const QByteArray before = fileBytes(first.runsPath());
        QVERIFY(disk.makeReadOnly());

        MeasurementRecord record(disk.path());
        QList<RecordProblem> problems;
        record.OnProblem = [&](const RecordProblem &p) { problems.append(p); };
        // Finding the next number only reads the existing file, so it still works on a read-only
        // disk; the appends are what fails.
        QCOMPARE(record.beginRun(), 2);
        QVERIFY(!record.appendRun(endedRow(2)));
        QVERIFY(!record.appendPoll({2, 5, "7"}));
        // One problem for each file: the run's first, then the poll's. EROFS comes from the mount
        // itself, which holds for root as well, unlike permissions on the directory.
        QCOMPARE(problems.size(), 2);
        QCOMPARE(problems[0].kind, RecordProblem::NotWritable);
        QCOMPARE(problems[0].error, EROFS);
        QCOMPARE(problems[1].path, record.pollsPath());
        QCOMPARE(fileBytes(record.runsPath()), before);
    }
};

// The record needs no window, so this main runs without a display. The moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(RecordTest)
#include "tst_record.moc"
