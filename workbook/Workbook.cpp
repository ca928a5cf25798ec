/*
 * Copies a measurement record from CSV, and tables of values handed in by the caller, into one
 * xlsx file. Control starts in exportWorkbook: it opens a file beside the target, builds a
 * Workbook on that path, adds the runs and polls sheets and then the tables, closes the book,
 * checks the result and commits it. Each CSV file is read twice, once for column widths and once
 * for the cells, so its rows are not held in memory. The sheets share two formats and one tally of
 * shortened texts, which has to be taken after each sheet so that it is not counted for the next.
 */
#include "workbook/Workbook.h"

#include "base/FileBeside.h"

#include "cli/ExitCodes.h"
#include "record/Csv.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <QVariant>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace {

// How a column of the record goes into the workbook.
enum class Kind {
    Number,  // a number, or left empty
    Integer, // a counter's line: a number when it is a whole number, else text
    Time,    // an ISO 8601 time with its offset, shown in the local time zone
    Text,    // free text, read back from its guard
};

// One known column: name is compared byte for byte with a header field, and title and kind then
// replace the defaults of that SheetColumn.
struct Column {
    const char *name;
    const char *title; // German / English (unit)
    Kind kind;
};

// The columns of both files, as they are named in their headers.
const Column Columns[] = {
    {"run", "Lauf / run", Kind::Number},
    {"label", "Probe / label", Kind::Text},
    {"start", "Beginn / start", Kind::Time},
    {"end", "Ende / end", Kind::Time},
    {"port", "Anschluss / port", Kind::Text},
    {"counter", "Zählgerät / counter", Kind::Text},
    {"preset_min", "Messzeit / preset (min)", Kind::Number},
    {"elapsed_s", "Zählzeit / elapsed (s)", Kind::Number},
    {"outcome", "Ausgang / outcome", Kind::Text},
    {"link_lost", "Verbindung verloren / link lost", Kind::Number},
    {"result", "Zählerantwort / result", Kind::Integer},
    {"count", "Impulse / count", Kind::Number},
    {"count_sigma", "σ Impulse / count σ", Kind::Number},
    {"rate_ipm", "Zählrate / rate (ipm)", Kind::Number},
    {"rate_sigma_ipm", "σ Zählrate / rate σ (ipm)", Kind::Number},
    {"rate_low95_ipm", "95 % untere Grenze / 95 % low (ipm)", Kind::Number},
    {"rate_high95_ipm", "95 % obere Grenze / 95 % high (ipm)", Kind::Number},
    {"shown_ipm", "Angezeigt / shown (ipm)", Kind::Number},
    {"role", "Rolle / role", Kind::Text},
    {"net_ipm", "Nettozählrate / net rate (ipm)", Kind::Number},
    {"net_sigma_ipm", "σ Nettozählrate / net rate σ (ipm)", Kind::Number},
    {"lc_ipm", "Erkennungsgrenze / critical level L_C (ipm)", Kind::Number},
    {"ld_ipm", "Nachweisgrenze / detection limit L_D (ipm)", Kind::Number},
    {"decision", "Entscheidung / decision", Kind::Text},
    {"decision_method", "Verfahren / method", Kind::Text},
    {"background_run", "Nulleffekt-Lauf / background run", Kind::Number},
    {"stop", "Beendet durch / stopped by", Kind::Text},
    {"quantity", "Größe / quantity (unit)", Kind::Text},
    {"value", "Wert / value", Kind::Number},
    {"seconds", "Zeit seit Beginn / time since start (s)", Kind::Number},
    {"line", "Zählerantwort / line", Kind::Integer},
};

// Row 0 holds the titles, so at most 1048575 rows of data fit below it.
constexpr lxw_row_t MaxRows = 1048576; // a worksheet's rows
constexpr qsizetype MaxCellCharacters = 32767; // a cell's text, in UTF-16 units as a spreadsheet counts
const char CutMark[] = "…[cut]";
// Upper limit, in characters, for a column widened by its contents: a field of 80 characters gives
// a width of 50, not 82.
constexpr double MaxWidth = 50;

// What addSheet knows of one column after the header is read. The defaults serve a column missing
// from the table above: plain text, at least 8 characters wide.
struct SheetColumn {
    Kind kind = Kind::Text;
    QByteArray name; // as in the file's header
    QByteArray title;
    double width = 8;
};

std::optional<double> number(const QByteArray &field)
{
    bool ok = false;
    const double value = field.toDouble(&ok); // C locale: the record's decimal point
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Converts to the local zone because a date cell carries no offset: "2024-03-01T12:00:00Z" becomes
// 13:00:00 on a machine one hour ahead of UTC. Fractions of a second are dropped.
std::optional<lxw_datetime> localTime(const QByteArray &field)
{
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(field), Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    // Spreadsheet dates start at 1900 and end at 9999. The year is tested after the conversion,
    // since the shift to local time can move a time across New Year.
    if (d.year() < 1900 || d.year() > 9999)
        return std::nullopt;
    return lxw_datetime{d.year(), d.month(), d.day(), t.hour(), t.minute(), double(t.second())};
}

// Goes into the titles of time columns, as the cells themselves cannot say which zone they are in.
QByteArray zoneName()
{
    const QByteArray id = QTimeZone::systemTimeZoneId();
    return id.isEmpty() ? QByteArray("local time") : id;
}

// The columns of a file, from its header row.
QList<SheetColumn> sheetColumns(const CsvRow &header)
{
    QList<SheetColumn> columns;
    for (const QByteArray &name : header) {
        SheetColumn column;
        column.name = name;
        column.title = name;
        // A header name not found here keeps itself as title and stays Kind::Text, so a record
        // with additional columns still exports in full.
        for (const Column &known : Columns) {
            if (name == known.name) {
                column.kind = known.kind;
                column.title = known.title;
                if (known.kind == Kind::Time)
                    column.title += " (" + zoneName() + ')';
                break;
            }
        }
        columns.append(column);
    }
    return columns;
}

// A cell's width in characters, roughly as a spreadsheet counts them.
double widthOf(const QByteArray &utf8)
{
    // Decodes first because bytes would overcount: "σ" is two bytes in UTF-8 but one character in
    // the cell.
    return double(QString::fromUtf8(utf8).size());
}

// Owns the libxlsxwriter book from construction until close() or the destructor. Check valid()
// before adding sheets, and add none after close().
class Workbook {
public:
    Workbook(const QString &path)
    {
        lxw_workbook_options options{};
        // In this mode the library flushes a row once a later one is begun, so cells must be
        // written row by row downwards. addSheet and addTable both do so.
        options.constant_memory = LXW_TRUE; // rows go to a file as written: any size of record
        options.use_zip64 = LXW_TRUE;
        book_ = workbook_new_opt(QFile::encodeName(path).constData(), &options);
        // The formats stay null here, and valid() tells the caller that there is no book.
        if (!book_)
            return;
        title_ = workbook_add_format(book_);
        format_set_bold(title_);
        format_set_text_wrap(title_);
        format_set_align(title_, LXW_ALIGN_VERTICAL_TOP);
        time_ = workbook_add_format(book_);
        format_set_num_format(time_, "yyyy-mm-dd hh:mm:ss");
    }
    ~Workbook()
    {
        // Covers returns that did not reach close(); after close() the pointer is null and nothing
        // is closed twice.
        if (book_)
            workbook_close(book_);
    }
    bool valid() const { return book_ != nullptr; }
    // Clears book_ before the library frees the book, so the destructor finds nothing left to do.
    // The error returned tells whether the file was written.
    lxw_error close() { return workbook_close(std::exchange(book_, nullptr)); }

    // One file of the record as a sheet; false, with the reason, when it cannot be read.
    bool addSheet(const char *name, const QString &path, bool optional, const QSet<QByteArray> &only, QString &error,
                  QString &warning, QStringList &warnings)
    {
        // The rows of the runs asked for (none: all of them), by their first column.
        const auto taken = [&only](const CsvRow &row) { return only.isEmpty() || only.contains(row.value(0)); };
        // The sheet is made before the file is looked for, so a record without its optional polls
        // file still gets an empty polls sheet.
        lxw_worksheet *sheet = workbook_add_worksheet(book_, name);
        if (optional && !QFileInfo::exists(path))
            return true;
        QList<SheetColumn> columns;
        {
            // The first reading sets the widths, which go before the rows.
            QFile file(path);
            if (!openRegularFile(file, error))
                return false;
            CsvReader reader(file);
            CsvRow row;
            // An empty file fails here as well, since it has no first row to read.
            if (!reader.next(row) || row.value(0) != "run") {
                error = QStringLiteral("%1 is no measurement record (its first row is not the record's header)")
                            .arg(path);
                return false;
            }
            columns = sheetColumns(row);
            for (SheetColumn &c : columns) {
                // A title wraps at its " / ": the wider half counts.
                for (const QByteArray &part : c.title.split('/'))
                    c.width = std::max(c.width, widthOf(part.trimmed()) + 2);
                // The shown form "yyyy-mm-dd hh:mm:ss" has 19 characters; with the same margin of
                // 2 as elsewhere that makes 21. The raw field, with its offset, is not measured
                // below because it is not what the cell shows.
                if (c.kind == Kind::Time)
                    c.width = std::max(c.width, 21.0);
            }
            // Rows of runs not asked for do not widen a column, and fields beyond the header have
            // no column to widen.
            while (reader.next(row))
                for (qsizetype i = 0; taken(row) && i < std::min(row.size(), columns.size()); ++i)
                    if (columns[i].kind != Kind::Time)
                        columns[i].width = std::min(MaxWidth, std::max(columns[i].width, widthOf(row[i]) + 2));
        }
        for (qsizetype i = 0; i < columns.size(); ++i)
            worksheet_set_column(sheet, lxw_col_t(i), lxw_col_t(i), columns[i].width, nullptr);
        // Keeps the title row in view while scrolling; no column is frozen.
        worksheet_freeze_panes(sheet, 1, 0);
        for (qsizetype i = 0; i < columns.size(); ++i)
            worksheet_write_string(sheet, 0, lxw_col_t(i), columns[i].title.constData(), title_);

        QFile file(path);
        if (!openRegularFile(file, error))
            return false;
        CsvReader reader(file);
        CsvRow row;
        // Steps over the header, which the first reading has already checked.
        reader.next(row);
        // Counts sheet rows, not CSV rows: it advances just for rows written, so skipped ones
        // leave no gaps.
        lxw_row_t r = 1;
        while (reader.next(row)) {
            if ((row.size() == 1 && row.front().isEmpty()) || !taken(row))
                continue; // a blank line, a run not asked for
            // Reaching the limit is not a failure of the sheet: the rows so far are kept, and
            // exportWorkbook reports the warning after the workbook is in place.
            if (r >= MaxRows) {
                warning = QStringLiteral("%1 has more rows than a worksheet holds; the first %2 are in the workbook")
                              .arg(path)
                              .arg(MaxRows - 1);
                break;
            }
            // A row longer than the header has its surplus fields written as text; a shorter one
            // leaves its last cells empty.
            for (qsizetype i = 0; i < row.size(); ++i)
                write(sheet, r, lxw_col_t(i), i < columns.size() ? columns[i].kind : Kind::Text, row[i]);
            ++r;
        }
        // Taking the tally also resets it for the next sheet. Its row already counts from 1, its
        // column from 0, hence the + 1 for the column alone.
        if (const Cut cut = takeCut(); cut.cells > 0)
            warnings << QStringLiteral("%1: %2 text longer than a workbook cell holds (%3 characters), first in row "
                                       "%4, column %5 (%6): cut, ending in \"%7\"")
                            .arg(path, cut.cells == 1 ? QStringLiteral("a") : QString::number(cut.cells))
                            .arg(MaxCellCharacters)
                            .arg(cut.row)
                            .arg(cut.column + 1)
                            .arg(QString::fromUtf8(columns.value(cut.column).name), QString::fromUtf8(CutMark));
        return true;
    }

private:
    // Chooses the cell by the type the value holds, not by a column's kind, so one column of a
    // table may mix numbers, times and text.
    void writeValue(lxw_worksheet *sheet, lxw_row_t r, lxw_col_t c, const QVariant &value)
    {
        switch (value.typeId()) {
        case QMetaType::UnknownType:
            return;
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            // Integers pass through double, which is exact up to 2^53. An infinite or NaN value
            // leaves the cell empty.
            if (const double v = value.toDouble(); std::isfinite(v))
                worksheet_write_number(sheet, r, c, v, nullptr);
            return;
        case QMetaType::QDateTime:
            // Goes through ISO text so that localTime applies the same zone conversion and year
            // limits as for the record. An invalid time gives empty text and so an empty cell.
            if (auto time = localTime(value.toDateTime().toString(Qt::ISODate).toLatin1()))
                worksheet_write_datetime(sheet, r, c, &*time, time_);
            return;
        default:
            if (const QString text = value.toString(); !text.isEmpty())
                worksheet_write_string(sheet, r, c, cellText(text.toUtf8(), r, c).constData(), nullptr);
        }
    }

    // Tries the cell type that the column's kind asks for. A field that does not fit breaks out of
    // the switch and is written as text, so an unexpected entry stays visible instead of
    // vanishing.
    void write(lxw_worksheet *sheet, lxw_row_t r, lxw_col_t c, Kind kind, const QByteArray &field)
    {
        if (field.isEmpty())
            return;
        // Fifteen digits is what a spreadsheet keeps exactly. "123456789012345" becomes a number,
        // while a 16-digit line or "12.5" stays text as received.
        static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]{1,15}$"));
        switch (kind) {
        case Kind::Number:
            if (const auto value = number(field)) {
                worksheet_write_number(sheet, r, c, *value, nullptr);
                return;
            }
            break;
        case Kind::Integer:
            if (whole.match(QString::fromLatin1(field)).hasMatch()) {
                worksheet_write_number(sheet, r, c, field.toDouble(), nullptr);
                return;
            }
            break;
        case Kind::Time:
            if (auto time = localTime(field)) {
                worksheet_write_datetime(sheet, r, c, &*time, time_);
                return;
            }
            break;
        case Kind::Text:
            break;
        }
        // Text is a string cell, whatever it begins with: a spreadsheet shows it and runs nothing.
        worksheet_write_string(sheet, r, c, cellText(textFromCsv(field), r, c).constData(), nullptr);
    }

    // Text as a cell holds it: at most MaxCellCharacters, else cut with a
    // visible mark (a longer text would leave the cell empty).
    QByteArray cellText(const QByteArray &utf8, lxw_row_t r, lxw_col_t c)
    {
        if (utf8.size() <= MaxCellCharacters)
            return utf8; // no more characters than bytes
        QString text = QString::fromUtf8(utf8);
        // The byte count was only an upper bound: 40000 bytes of two-byte letters are 20000
        // characters and are returned whole.
        if (text.size() <= MaxCellCharacters)
            return utf8;
        const QString mark = QString::fromUtf8(CutMark);
        // The mark has 6 characters, so 32761 of the text remain and the sum is exactly 32767, or
        // one less when half a surrogate pair is dropped below.
        text.truncate(MaxCellCharacters - mark.size());
        if (!text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1); // not half a character
        // Each cut is counted, but the position is stored just for the first. r counts from 0, the
        // stored row from 1.
        if (cut_.cells++ == 0) {
            cut_.row = r + 1;
            cut_.column = c;
        }
        return (text + mark).toUtf8();
    }

public:
    // A sheet of rows given as values.
    void addTable(const WorkbookSheet &table)
    {
        // Worksheet names are limited to 31 characters, so the caller's names must differ within
        // their first 31.
        lxw_worksheet *sheet = workbook_add_worksheet(book_, table.name.left(31).toUtf8().constData());
        QList<double> widths;
        for (const QString &t : table.titles) {
            double width = 8;
            for (const QString &part : t.split(u'/'))
                width = std::max(width, double(part.trimmed().size()) + 2);
            widths << std::min(MaxWidth, width);
        }
        // Strings alone widen a column; numbers and times leave it at the width its title gave.
        for (const QVariantList &row : table.rows)
            for (qsizetype i = 0; i < row.size() && i < widths.size(); ++i)
                if (row[i].typeId() == QMetaType::QString)
                    widths[i] = std::min(MaxWidth, std::max(widths[i], double(row[i].toString().size()) + 2));
        for (qsizetype i = 0; i < widths.size(); ++i)
            worksheet_set_column(sheet, lxw_col_t(i), lxw_col_t(i), widths[i], nullptr);
        worksheet_freeze_panes(sheet, 1, 0);
        for (qsizetype i = 0; i < table.titles.size(); ++i)
            worksheet_write_string(sheet, 0, lxw_col_t(i), table.titles[i].toUtf8().constData(), title_);
        lxw_row_t r = 1;
        for (const QVariantList &row : table.rows) {
            if (r >= MaxRows)
                break;
            for (qsizetype i = 0; i < row.size(); ++i)
                writeValue(sheet, r, lxw_col_t(i), row[i]);
            ++r;
        }
    }

    // The cells cut in the sheet written last: how many, and the first.
    struct Cut {
        int cells = 0;
        lxw_row_t row = 0; // as a spreadsheet numbers it, from 1
        lxw_col_t column = 0;
    };
    // Hands over the tally and starts a new one. Call it once after each sheet, or its cuts would
    // be reported under the next sheet's name.
    Cut takeCut() { return std::exchange(cut_, {}); }

private:
    Cut cut_;

    lxw_workbook *book_ = nullptr;
    // Both formats belong to book_ and are freed with it, so they are of no use after close().
    lxw_format *title_ = nullptr;
    lxw_format *time_ = nullptr;
};

} // namespace

// Works out names without testing that the files exist; a missing runs file shows up later, in
// addSheet.
ExportSource exportSource(const QString &directoryOrFile)
{
    if (QFileInfo(directoryOrFile).isDir())
        return {directoryOrFile + QStringLiteral("/messungen.csv"), directoryOrFile + QStringLiteral("/messungen-polls.csv")};
    QString polls = directoryOrFile;
    // "a/probe.csv" gives "a/probe-polls.csv", and a name without the ending, "a/probe", gives the
    // same. The comparison is case-sensitive.
    if (polls.endsWith(QLatin1String(".csv")))
        polls.chop(4);
    return {directoryOrFile, polls + QStringLiteral("-polls.csv")};
}

int exportWorkbook(const ExportSource &source, const QString &workbook, QString &error, QStringList &warnings,
                   const QList<qint64> &runs, const QList<WorkbookSheet> &sheets)
{
    QSet<QByteArray> only;
    // Run numbers are matched as text against the first field of a row: 7 selects "7" but not
    // "07". An empty list leaves the set empty, which selects every run.
    for (const qint64 run : runs)
        only.insert(QByteArray::number(run));
    // Declared before the book so that it is destroyed after it: on an early return the library is
    // done with the path before this object goes.
    FileBeside file(workbook);
    if (!file.made()) {
        error = QStringLiteral("cannot write the workbook %1: %2").arg(workbook, file.reason());
        return exitcode::Failure;
    }
    Workbook book(file.path());
    if (!book.valid()) {
        error = QStringLiteral("cannot write the workbook %1").arg(workbook);
        return exitcode::Failure;
    }
    QString warning;
    // The polls are tried only once the runs sheet has succeeded, and error then holds the reason
    // of whichever failed.
    if (!source.runs.isEmpty()
        && (!book.addSheet("Messungen - runs", source.runs, false, only, error, warning, warnings)
            || !book.addSheet("Abfragen - polls", source.polls, true, only, error, warning, warnings))) {
        book.close();
        return exitcode::Usage;
    }
    for (const WorkbookSheet &sheet : sheets) {
        book.addTable(sheet);
        if (const Workbook::Cut cut = book.takeCut(); cut.cells > 0)
            warnings << QStringLiteral("the sheet %1: %2 text longer than a workbook cell holds, first in row %3: cut, "
                                       "ending in \"%4\"")
                            .arg(sheet.name, cut.cells == 1 ? QStringLiteral("a") : QString::number(cut.cells))
                            .arg(cut.row)
                            .arg(QString::fromUtf8(CutMark));
    }
    // The library assembles the xlsx file while closing, so a full disk or an unwritable path
    // shows here and not while cells are added. The checks below need the finished file.
    if (const lxw_error e = book.close(); e != LXW_NO_ERROR) {
        error = QStringLiteral("cannot write the workbook %1: %2").arg(workbook, QString::fromUtf8(lxw_strerror(e)));
        return exitcode::Failure;
    }
    // An xlsx file is a zip archive, so its wholeness is tested as one. A failed check skips the
    // commit, and the target keeps its earlier content.
    if (!file.check(&wholeZip) || !file.commit()) {
        error = QStringLiteral("cannot write the workbook %1: %2").arg(workbook, file.reason());
        return exitcode::Failure;
    }
    // Comes after the commit on purpose of order: the shortened workbook is in place, and the exit
    // code still tells that rows are missing from it.
    if (!warning.isEmpty()) {
        error = warning;
        return exitcode::Failure;
    }
    return exitcode::Ok;
}
