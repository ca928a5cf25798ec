#include "workbook/Workbook.h"

#include "cli/ExitCodes.h"
#include "record/Csv.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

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

constexpr lxw_row_t MaxRows = 1048576; // a worksheet's rows
constexpr double MaxWidth = 50;

struct SheetColumn {
    Kind kind = Kind::Text;
    QByteArray title;
    double width = 8;
};

std::optional<double> number(const QByteArray &field)
{
    bool ok = false;
    const double value = field.toDouble(&ok); // C locale: the record's decimal point
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::optional<lxw_datetime> localTime(const QByteArray &field)
{
    const QDateTime time = QDateTime::fromString(QString::fromLatin1(field), Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    if (d.year() < 1900 || d.year() > 9999)
        return std::nullopt;
    return lxw_datetime{d.year(), d.month(), d.day(), t.hour(), t.minute(), double(t.second())};
}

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
        column.title = name;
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
    return double(QString::fromUtf8(utf8).size());
}

class Workbook {
public:
    Workbook(const QString &path)
    {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE; // rows go to a file as written: any size of record
        options.use_zip64 = LXW_TRUE;
        book_ = workbook_new_opt(QFile::encodeName(path).constData(), &options);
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
        if (book_)
            workbook_close(book_);
    }
    bool valid() const { return book_ != nullptr; }
    lxw_error close() { return workbook_close(std::exchange(book_, nullptr)); }

    // One file of the record as a sheet; false, with the reason, when it cannot be read.
    bool addSheet(const char *name, const QString &path, bool optional, QString &error, QString &warning)
    {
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
                if (c.kind == Kind::Time)
                    c.width = std::max(c.width, 21.0);
            }
            while (reader.next(row))
                for (qsizetype i = 0; i < std::min(row.size(), columns.size()); ++i)
                    if (columns[i].kind != Kind::Time)
                        columns[i].width = std::min(MaxWidth, std::max(columns[i].width, widthOf(row[i]) + 2));
        }
        for (qsizetype i = 0; i < columns.size(); ++i)
            worksheet_set_column(sheet, lxw_col_t(i), lxw_col_t(i), columns[i].width, nullptr);
        worksheet_freeze_panes(sheet, 1, 0);
        for (qsizetype i = 0; i < columns.size(); ++i)
            worksheet_write_string(sheet, 0, lxw_col_t(i), columns[i].title.constData(), title_);

        QFile file(path);
        if (!openRegularFile(file, error))
            return false;
        CsvReader reader(file);
        CsvRow row;
        reader.next(row);
        lxw_row_t r = 1;
        while (reader.next(row)) {
            if (row.size() == 1 && row.front().isEmpty())
                continue; // a blank line
            if (r >= MaxRows) {
                warning = QStringLiteral("%1 has more rows than a worksheet holds; the first %2 are in the workbook")
                              .arg(path)
                              .arg(MaxRows - 1);
                break;
            }
            for (qsizetype i = 0; i < row.size(); ++i)
                write(sheet, r, lxw_col_t(i), i < columns.size() ? columns[i].kind : Kind::Text, row[i]);
            ++r;
        }
        return true;
    }

private:
    void write(lxw_worksheet *sheet, lxw_row_t r, lxw_col_t c, Kind kind, const QByteArray &field)
    {
        if (field.isEmpty())
            return;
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
        worksheet_write_string(sheet, r, c, textFromCsv(field).constData(), nullptr);
    }

    lxw_workbook *book_ = nullptr;
    lxw_format *title_ = nullptr;
    lxw_format *time_ = nullptr;
};

} // namespace

ExportSource exportSource(const QString &directoryOrFile)
{
    if (QFileInfo(directoryOrFile).isDir())
        return {directoryOrFile + QStringLiteral("/messungen.csv"), directoryOrFile + QStringLiteral("/messungen-polls.csv")};
    QString polls = directoryOrFile;
    if (polls.endsWith(QLatin1String(".csv")))
        polls.chop(4);
    return {directoryOrFile, polls + QStringLiteral("-polls.csv")};
}

int exportWorkbook(const ExportSource &source, const QString &workbook, QString &error)
{
    Workbook book(workbook);
    if (!book.valid()) {
        error = QStringLiteral("cannot write the workbook %1").arg(workbook);
        return exitcode::Failure;
    }
    QString warning;
    if (!book.addSheet("Messungen - runs", source.runs, false, error, warning)
        || !book.addSheet("Abfragen - polls", source.polls, true, error, warning)) {
        book.close();
        QFile::remove(workbook);
        return exitcode::Usage;
    }
    if (const lxw_error e = book.close(); e != LXW_NO_ERROR) {
        error = QStringLiteral("cannot write the workbook %1: %2").arg(workbook, QString::fromUtf8(lxw_strerror(e)));
        return exitcode::Failure;
    }
    if (!warning.isEmpty()) {
        error = warning;
        return exitcode::Failure;
    }
    return exitcode::Ok;
}
