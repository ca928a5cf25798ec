// Terminal emulator (parser and screen) on arbitrary bytes, cut into chunks the
// fuzzer chooses. Checked after every item the parser hands over: the caret lies
// inside the grid, the grid keeps a bounded size, the parser keeps its contract
// (printable runs, control bytes, at most 16 parameters, saturated values), and
// the only answers are the three query answers, a position report naming the
// caret. At the end the chunked screen equals one fed the whole input at once.
#include "vt/VtParser.h"
#include "vt/VtScreen.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int Columns = 24;
constexpr int Rows = 24;
constexpr int WidestGrid = 132;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "terminal: %s\n", what);
    std::abort();
}

void check(bool ok, const char *what)
{
    if (!ok)
        fail(what);
}

bool isLetter(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// "\x1b[" row ";" column "R", both decimal without leading zeros.
bool isPositionReport(const std::string &a, int row, int column)
{
    return a == "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'R';
}

// Sits between parser and screen and checks both after every item.
class Checked final : public vt::Handler {
public:
    vt::Screen screen{Columns, Rows};
    std::vector<std::string> answers;

    void print(const std::uint8_t *text, std::size_t length) override
    {
        check(length > 0, "empty print run");
        for (std::size_t i = 0; i < length; ++i)
            check(text[i] >= 0x20, "control byte in a print run");
        screen.print(text, length);
        after(false);
    }
    void execute(std::uint8_t control) override
    {
        check(control < 0x20 && control != 0x1b, "execute of a non-control byte");
        screen.execute(control);
        after(false);
    }
    void escDispatch(std::uint8_t lead, std::uint8_t final) override
    {
        check(lead == 0 || lead == '#' || lead == 'O', "bad short-sequence lead");
        screen.escDispatch(lead, final);
        after(false);
    }
    void csiDispatch(const vt::CsiParams &p, std::uint8_t final) override
    {
        check(isLetter(final), "control sequence ended by a non-letter");
        check(p.size() >= 0 && p.size() <= vt::CsiParams::kMaxCount, "too many parameters");
        for (int i = 0; i < p.size(); ++i)
            check(p[i] >= 0 && p[i] <= vt::CsiParams::kMaxValue, "parameter out of range");
        screen.csiDispatch(p, final);
        after(p.marker() == 0 && (final == 'c' || final == 'n'));
    }

private:
    void after(bool mayAnswer)
    {
        const int cols = screen.columns();
        check(screen.rows() == Rows, "row count changed");
        check(cols == Columns || cols == 80 || cols == WidestGrid, "unexpected grid width");
        check(screen.caretRow() >= 1 && screen.caretRow() <= Rows, "caret row outside the grid");
        check(screen.caretColumn() >= 1 && screen.caretColumn() <= cols, "caret column outside the grid");
        const auto now = screen.takeAnswers();
        check(now.size() <= (mayAnswer ? 1u : 0u), "answer to something that is no query");
        for (const auto &a : now) {
            check(a == "\x1b[?1;2c" || a == "\x1b[0n"
                      || isPositionReport(a, screen.caretRow(), screen.caretColumn()),
                  "malformed answer");
            answers.push_back(a);
        }
        const auto d = screen.takeDamage();
        check(d.empty() || (d.top >= 0 && d.left >= 0 && d.bottom <= Rows && d.right <= cols),
              "damage outside the grid");
    }
};

std::size_t chunkLength(FuzzedDataProvider &in)
{
    const auto n = in.ConsumeIntegral<std::uint8_t>();
    return n < 255 ? n : in.ConsumeIntegralInRange<std::size_t>(255, 4096);
}

void feed(vt::Parser &parser, Checked &c, const std::string &bytes)
{
    parser.feed(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size(), c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    vt::Parser parser;
    Checked chunked;
    std::string all;
    while (in.remaining_bytes() > 0) {
        const std::string chunk = in.ConsumeBytesAsString(chunkLength(in));
        all += chunk;
        feed(parser, chunked, chunk);
    }

    vt::Parser wholeParser;
    Checked whole;
    feed(wholeParser, whole, all);

    const vt::Screen &a = chunked.screen;
    const vt::Screen &b = whole.screen;
    check(parser.inSequence() == wholeParser.inSequence(), "chunking changed the parser state");
    check(chunked.answers == whole.answers, "chunking changed the answers");
    check(a.columns() == b.columns() && a.caretRow() == b.caretRow() && a.caretColumn() == b.caretColumn(),
          "chunking moved the caret");
    check(a.attributes() == b.attributes() && a.wrapMode() == b.wrapMode()
              && a.cursorKeyMode() == b.cursorKeyMode(),
          "chunking changed attributes or modes");
    for (int r = 1; r <= a.rows(); ++r)
        for (int c = 1; c <= a.columns(); ++c)
            check(a.cell(r, c) == b.cell(r, c), "chunking changed a cell");
    for (int c = 1; c <= a.columns(); ++c)
        check(a.tabStop(c) == b.tabStop(c), "chunking changed a tab stop");
    for (int r = 1; r <= a.rows(); ++r)
        check(a.rowText(r).size() <= std::size_t(a.columns()), "row text longer than the grid");
    return 0;
}
