// bench_record [MEGABYTES]: writes a record of that size (default 100) in a
// temporary directory, then prints how long the first run number takes (the
// whole record read once), the next ones (only what was appended since), and
// reading the background from it, with the peak memory of the process.
#include "record/BackgroundRecord.h"
#include "record/Csv.h"
#include "record/Record.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

// The process's highest resident size so far, which Linux gives in kilobytes. It never falls, so
// each figure printed also covers the steps before it.
long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void report(const char *what, const QElapsedTimer &timer)
{
    std::printf("%-44s %10.3f ms   peak %ld kB\n", what, double(timer.nsecsElapsed()) / 1e6, peakKilobytes());
}

} // namespace

int main(int argc, char *argv[])
{
    const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
    QTemporaryDir dir;
    const QString runs = dir.filePath(QStringLiteral("messungen.csv"));
    {
        // The inner block closes the file, and so flushes its buffer, before MeasurementRecord
        // works on the directory.
        QFile file(runs);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(MeasurementRecord::RunHeader + "\r\n");
        QByteArray chunk;
        qint64 run = 0;
        // The size is checked once per 1000 rows, so the file ends up to one chunk above the size
        // asked for.
        while (file.size() < megabytes * 1024 * 1024) {
            chunk.clear();
            for (int i = 0; i < 1000; ++i) {
                ++run;
                chunk += csvRow({QByteArray::number(run), "soil, \"wet\"", "2024-05-01T14:03:12+02:00",
                                 "2024-05-01T14:08:12+02:00", "ttyUSB0", "GZ-1", "5", "300.000", "ended", "0",
                                 "1000", "1000", "31.6228", "200.0000", "6.3246", "187.7946", "212.7904", "200",
                                 run % 10 == 0 ? "background" : "sample", "", "", "", "", "", "", "", "time", "",
                                 ""});
            }
            file.write(chunk);
        }
        std::printf("record: %lld bytes, %lld runs\n", file.size(), run);
    }
    std::printf("%-44s %10s      peak %ld kB\n", "written", "", peakKilobytes());

    MeasurementRecord record(dir.path());
    QElapsedTimer timer;
    timer.start();
    // The timer starts after the constructor, so only beginRun() is measured here.
    qint64 number = record.beginRun();
    report("first run number (the whole record read)", timer);
    RunRow row;
    row.run = number;
    row.label = QStringLiteral("bench");
    record.appendRun(row);
    timer.start();
    // Each round appends the row for the number it just took, so the next beginRun() finds one new
    // row to read.
    for (int i = 0; i < 100; ++i) {
        row.run = record.beginRun();
        record.appendRun(row);
    }
    // Dividing by 1e8 turns nanoseconds into milliseconds and shares them among the 100 rounds:
    // 50,000,000 ns in all prints as 0.500 ms.
    std::printf("%-44s %10.3f ms   peak %ld kB\n", "next run number and its row, each of 100",
                double(timer.nsecsElapsed()) / 1e8, peakKilobytes());

    timer.start();
    QString error;
    const auto background = readRecordedBackground(runs, std::nullopt, error);
    report("the last background read", timer);
    // Finding no background makes the exit status 1, so a time printed for a failed read does not
    // pass as a result.
    return background ? 0 : 1;
}
