#pragma once
// The record's one CSV code, writing and reading: RFC 4180 (comma-separated,
// rows ended by CR LF, a field quoted where it holds a comma, a quote or a line
// break, its quotes doubled). Every program and test of the project that
// writes or reads a record does it through here.
#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;

using CsvRow = QList<QByteArray>;

// A field as RFC 4180 wants it.
QByteArray csvField(const QByteArray &field);
// A row with its CR LF.
QByteArray csvRow(const CsvRow &fields);

// Free text (a label, the counter's name) as the record keeps it: text that a
// spreadsheet would take for a formula or a number, beginning with = + - @ TAB
// or CR, gets a leading apostrophe, the usual guard (OWASP, "CSV Injection").
// An apostrophe already in front of such text gets one more, so that
// textFromCsv() gives back exactly the text given here.
QByteArray csvText(const QByteArray &text);
// The text csvText() was given.
QByteArray textFromCsv(const QByteArray &field);

// The UTF-8 byte-order mark that spreadsheets put in front of "CSV UTF-8".
inline constexpr char Utf8Bom[] = "\xEF\xBB\xBF";

// Opens a file for reading only if it is a regular file, without ever
// blocking on the open (a FIFO of the record's name would hold the program
// until a writer came). False, with the reason in error, otherwise.
bool openRegularFile(class QFile &file, QString &error);

// Reads rows one at a time from a device, in bounded memory whatever the
// device holds: a field longer than MaxFieldBytes or a row of more than
// MaxFields fields is cut there and the row counted as damaged. Lenient, as
// the record must be read after a hand edit or a crash: a lone CR or LF ends a
// row as CR LF does, and a quote inside an unquoted field is kept as it is.
// A UTF-8 byte-order mark at the start of the device is read past.
class CsvReader {
public:
    static constexpr qsizetype MaxFieldBytes = 64 * 1024;
    static constexpr qsizetype MaxFields = 256;

    explicit CsvReader(QIODevice &device);

    // The next row; false at the end of the device. A blank line is a row with
    // one empty field.
    bool next(CsvRow &row);

    // How many rows so far broke the rules of RFC 4180 (a stray quote, an
    // unterminated quoted field at the end, an over-long field or row).
    int damagedRows() const { return damaged_; }
    // Whether the device ended inside a quoted field: the last row read was cut.
    bool endedInsideQuotes() const { return endedInQuotes_; }
    // The offset in the device where the row last returned began.
    qint64 rowOffset() const { return rowOffset_; }

private:
    struct RowInHand;

    bool fill();
    void skipByteOrderMark();
    void readQuoted(RowInHand &current);

    QIODevice &device_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    qint64 consumed_ = 0; // bytes of the device before buffer_
    bool eof_ = false;
    bool started_ = false;
    int damaged_ = 0;
    bool endedInQuotes_ = false;
    qint64 rowOffset_ = 0;
};
