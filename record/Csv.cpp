#include "record/Csv.h"

#include <QIODevice>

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

CsvReader::CsvReader(QIODevice &device) : device_(device) {}

bool CsvReader::fill()
{
    if (eof_)
        return false;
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

bool CsvReader::next(CsvRow &row)
{
    row.clear();
    if (pos_ >= buffer_.size() && !fill())
        return false;
    rowOffset_ = consumed_ + pos_;
    QByteArray field;
    bool quoted = false;
    bool wasQuoted = false;
    bool damaged = false;
    const auto endField = [&] {
        if (row.size() < MaxFields)
            row.append(std::exchange(field, {}));
        else {
            field.clear();
            damaged = true;
        }
        wasQuoted = false;
    };
    const auto add = [&](char c) {
        if (field.size() < MaxFieldBytes)
            field += c;
        else
            damaged = true;
    };
    for (;;) {
        if (pos_ >= buffer_.size() && !fill()) {
            // The end of the device ends the last row, also one without its line end.
            if (quoted) {
                endedInQuotes_ = true;
                damaged = true;
            }
            endField();
            break;
        }
        const char c = buffer_[pos_++];
        if (quoted) {
            if (c != '"') {
                add(c);
                continue;
            }
            if (pos_ >= buffer_.size())
                fill();
            if (pos_ < buffer_.size() && buffer_[pos_] == '"') {
                add('"');
                ++pos_;
            } else {
                quoted = false;
            }
            continue;
        }
        if (c == '"') {
            if (field.isEmpty() && !wasQuoted) {
                quoted = wasQuoted = true;
            } else {
                add(c); // a quote inside an unquoted field
                damaged = true;
            }
        } else if (c == ',') {
            endField();
        } else if (c == '\r' || c == '\n') {
            if (c == '\r') {
                if (pos_ >= buffer_.size())
                    fill();
                if (pos_ < buffer_.size() && buffer_[pos_] == '\n')
                    ++pos_;
            }
            endField();
            break;
        } else {
            add(c);
        }
    }
    if (damaged)
        ++damaged_;
    return true;
}
