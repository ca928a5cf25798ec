#include "record/Csv.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a spreadsheet reads as the start of a formula (or of a signed number).
bool startsFormula(const QByteArray &text)
{
    // Leading apostrophes are skipped so that '=1 counts as a formula too: it is stored as ''=1
    // and comes back as '=1.
    qsizetype i = 0;
    while (i < text.size() && text[i] == '\'')
        ++i;
    if (i >= text.size())
        return false;
    const char c = text[i];
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

} // namespace

QByteArray csvField(const QByteArray &field)
{
    if (!field.contains(',') && !field.contains('"') && !field.contains('\r') && !field.contains('\n'))
        return field;
    QByteArray quoted = field;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

QByteArray csvRow(const CsvRow &fields)
{
    QByteArray row;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            row += ',';
        row += csvField(fields[i]);
    }
    return row + "\r\n";
}

QByteArray csvText(const QByteArray &text)
{
    return startsFormula(text) ? '\'' + text : text;
}

QByteArray textFromCsv(const QByteArray &field)
{
    // An apostrophe with no formula behind it, as in 'abc, was never added by csvText() and stays.
    return field.startsWith('\'') && startsFormula(field) ? field.mid(1) : field;
}

bool openRegularFile(QFile &file, QString &error)
{
    const QByteArray name = QFile::encodeName(file.fileName());
    // O_NONBLOCK: the open of a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("%1: %2").arg(file.fileName(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The open descriptor is examined, not the path, so the file checked is the file read.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = QStringLiteral("%1 is no regular file (a FIFO, a device or a directory): a record is a file")
                    .arg(file.fileName());
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // From a successful open on, the QFile owns the descriptor; until then each failure path
    // closes it here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

CsvReader::CsvReader(QIODevice &device) : device_(device) {}

bool CsvReader::fill()
{
    if (eof_)
        return false;
    // Moving pos_ into consumed_ keeps their sum unchanged. Pointers into buffer_ are invalid
    // after this.
    consumed_ += pos_;
    buffer_.remove(0, pos_);
    pos_ = 0;
    const QByteArray more = device_.read(64 * 1024);
    if (more.isEmpty()) {
        eof_ = true;
        return false;
    }
    buffer_ += more;
    return true;
}

// The row being read: its fields so far, the field in hand and where the
// reading of it stands.
struct CsvReader::RowInHand {
    explicit RowInHand(CsvRow &fields) : row(fields) {}

    CsvRow &row;
    QByteArray field;
    bool quoted = false;    // inside a quoted field
    bool wasQuoted = false; // the field in hand began with a quote
    bool damaged = false;

    void endField()
    {
        if (row.size() < MaxFields)
            row.append(std::exchange(field, {}));
        else {
            field.clear();
            damaged = true;
        }
        wasQuoted = false;
    }

    // Characters go into the field a run at a time, up to its bound.
    void add(const char *begin, qsizetype n)
    {
        const qsizetype room = MaxFieldBytes - field.size();
        if (n > room) {
            damaged = true;
            n = std::max<qsizetype>(room, 0);
        }
        field.append(begin, n);
    }
};

bool CsvReader::next(CsvRow &row)
{
    row.clear();
    if (!started_) {
        started_ = true;
        skipByteOrderMark();
    }
    if (pos_ >= buffer_.size() && !fill())
        return false;
    rowOffset_ = consumed_ + pos_;
    RowInHand current(row);
    // The loop over the bytes of an unquoted field stays here, out of any
    // call: it is where the reading of a large record spends its time.
    for (;;) {
        if (pos_ >= buffer_.size() && !fill()) {
            // The end of the device ends the last row, also one without its line end.
            if (current.quoted) {
                endedInQuotes_ = true;
                current.damaged = true;
            }
            current.endField();
            break;
        }
        if (current.quoted) {
            readQuoted(current);
            continue;
        }
        const char *const data = buffer_.constData();
        const qsizetype size = buffer_.size();
        qsizetype plain = pos_;
        while (plain < size && data[plain] != ',' && data[plain] != '"' && data[plain] != '\r' && data[plain] != '\n')
            ++plain;
        if (plain > pos_) {
            current.add(data + pos_, plain - pos_);
            pos_ = plain;
            continue;
        }
        const char c = data[pos_++];
        if (c == '"') {
            if (current.field.isEmpty() && !current.wasQuoted) {
                current.quoted = current.wasQuoted = true;
            } else {
                current.add("\"", 1); // a quote inside an unquoted field
                current.damaged = true;
            }
        } else if (c == ',') {
            current.endField();
        } else {
            if (c == '\r') {
                if (pos_ >= buffer_.size())
                    fill();
                if (pos_ < buffer_.size() && buffer_.at(pos_) == '\n')
                    ++pos_;
            }
            current.endField();
            break;
        }
    }
    if (current.damaged)
        ++damaged_;
    return true;
}

void CsvReader::skipByteOrderMark()
{
    while (buffer_.size() < 3 && fill()) {
    }
    if (buffer_.startsWith(Utf8Bom))
        pos_ = 3;
}

// Inside quotes everything up to the next quote is the field's; a doubled
// quote is one of its characters, a single one ends the quoting.
void CsvReader::readQuoted(RowInHand &current)
{
    const char *const data = buffer_.constData();
    const qsizetype size = buffer_.size();
    const char *begin = data + pos_;
    const auto *quote = static_cast<const char *>(std::memchr(begin, '"', size_t(size - pos_)));
    if (!quote) {
        current.add(begin, size - pos_);
        pos_ = size;
        return;
    }
    current.add(begin, quote - begin);
    pos_ += quote - begin + 1;
    if (pos_ >= buffer_.size())
        fill();
    if (pos_ < buffer_.size() && buffer_.at(pos_) == '"') {
        current.add("\"", 1);
        ++pos_;
    } else {
        current.quoted = false;
    }
}
