// The record's CSV code: any rows written by csvRow() are read back by
// CsvReader exactly, however the device hands out its bytes; any bytes at
// all are read without a crash, within the reader's bounds; and csvText()
// is undone by textFromCsv().
#include "record/Csv.h"

#include <QIODevice>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>

namespace {

// Hands out its bytes a few at a time, as a pipe or a slow disk may.
class Trickle : public QIODevice {
public:
    Trickle(QByteArray bytes, qsizetype step) : bytes_(std::move(bytes)), step_(std::max<qsizetype>(step, 1))
    {
        open(QIODevice::ReadOnly);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>({maxSize, step_, bytes_.size() - pos_});
        std::memcpy(data, bytes_.constData() + pos_, size_t(n));
        pos_ += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }
    bool isSequential() const override { return true; }

private:
    QByteArray bytes_;
    qsizetype step_;
    qsizetype pos_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const qsizetype step = input.ConsumeIntegralInRange<int>(1, 70000);

    // Rows of fields as written, read back.
    QList<CsvRow> rows;
    QByteArray written;
    const int count = input.ConsumeIntegralInRange(0, 8);
    for (int r = 0; r < count; ++r) {
        CsvRow row;
        const int fields = input.ConsumeIntegralInRange(1, 6);
        for (int f = 0; f < fields; ++f) {
            const std::string text = input.ConsumeRandomLengthString(200);
            const QByteArray field(text.data(), qsizetype(text.size()));
            if (textFromCsv(csvText(field)) != field)
                std::abort();
            row.append(field);
        }
        // A row of one empty field is a blank line, read as such: kept.
        rows.append(row);
        written += csvRow(row);
    }
    if (written.startsWith(Utf8Bom))
        written.prepend(Utf8Bom); // a leading mark is read past: the row's own stays
    {
        Trickle device(written, step);
        CsvReader reader(device);
        CsvRow row;
        for (const CsvRow &expected : std::as_const(rows))
            if (!reader.next(row) || row != expected)
                std::abort();
        if (reader.next(row) || reader.damagedRows() != 0 || reader.endedInsideQuotes())
            std::abort();
    }

    // Anything at all.
    const std::string rest = input.ConsumeRemainingBytesAsString();
    Trickle device(QByteArray(rest.data(), qsizetype(rest.size())), step);
    CsvReader reader(device);
    CsvRow row;
    qint64 last = -1;
    while (reader.next(row)) {
        if (row.isEmpty() || row.size() > CsvReader::MaxFields || reader.rowOffset() <= last)
            std::abort();
        for (const QByteArray &field : std::as_const(row))
            if (field.size() > CsvReader::MaxFieldBytes)
                std::abort();
        last = reader.rowOffset();
    }
    return 0;
}
