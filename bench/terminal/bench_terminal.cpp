// Emulator throughput on a mixed stream (count replies, text, line feeds, caret
// moves, renditions) beside libvterm on the same 24 x 24 screen, both fed the same
// bytes in 1024-byte chunks, the size of the port's receive queue.
//
// bench_terminal [megabytes]   (default 4)

#include "vt/VtParser.h"
#include "vt/VtScreen.h"

#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

namespace {

constexpr int kRows = 24;
constexpr int kColumns = 24;
constexpr std::size_t kChunk = 1024;

// A deterministic stream of what a chatty serial device might send.
std::string makeStream(std::size_t bytes)
{
    std::mt19937 rng(4800);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::string s = "\x1b[?7l";  // wrap off for both: libvterm's default is on
    while (s.size() < bytes) {
        switch (pick(0, 9)) {
        case 0: case 1: case 2:  // a count reply
            s += '\n' + std::to_string(pick(0, 999999)) + '\r';
            break;
        case 3: case 4: case 5: {  // a run of text, sometimes longer than a row
            const int n = pick(1, 40);
            for (int i = 0; i < n; ++i)
                s += static_cast<char>(pick(0x20, 0x7e));
            s += pick(0, 1) ? "\r\n" : " ";
            break;
        }
        case 6:  // caret to a place
            s += "\x1b[" + std::to_string(pick(1, kRows)) + ';' + std::to_string(pick(1, kColumns)) + 'H';
            break;
        case 7:  // caret by rows or columns
            s += "\x1b[" + std::to_string(pick(1, 10)) + "ABCD"[pick(0, 3)];
            break;
        case 8: {  // renditions
            static const char *const sgr[] = {"0", "1", "4", "7", "1;7", "0;4", "22", "27", ""};
            s += std::string("\x1b[") + sgr[pick(0, 8)] + 'm';
            break;
        }
        case 9:  // erase to the end of the row, sometimes of the grid
            s += pick(0, 7) ? "\x1b[K" : "\x1b[J";
            break;
        }
    }
    return s;
}

// Best of several runs, in MB/s.
double measure(const std::string &stream, int runs, const std::function<void()> &once)
{
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        once();
        const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        best = std::min(best, dt.count());
    }
    return static_cast<double>(stream.size()) / 1e6 / best;
}

std::string ourGrid(const std::string &stream)
{
    vt::Parser parser;
    vt::Screen screen(kColumns, kRows);
    parser.feed(reinterpret_cast<const std::uint8_t *>(stream.data()), stream.size(), screen);
    std::string text;
    for (int r = 1; r <= kRows; ++r)
        text += screen.rowText(r) + '\n';
    return text;
}

std::string vtermGrid(const std::string &stream)
{
    VTerm *vt = vterm_new(kRows, kColumns);
    vterm_set_utf8(vt, 0);
    VTermScreen *screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    for (std::size_t at = 0; at < stream.size(); at += kChunk)
        vterm_input_write(vt, stream.data() + at, std::min(kChunk, stream.size() - at));
    std::string text;
    for (int r = 0; r < kRows; ++r) {
        std::string row;
        for (int c = 0; c < kColumns; ++c) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            row += cell.chars[0] ? static_cast<char>(cell.chars[0]) : ' ';
        }
        row.erase(row.find_last_not_of(' ') + 1);
        text += row + '\n';
    }
    vterm_free(vt);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 4.0;
    const std::string stream = makeStream(static_cast<std::size_t>(std::max(0.1, megabytes) * 1e6));
    const int runs = 5;

#ifndef __OPTIMIZE__
    std::printf("note: built without optimisation; configure with -DCMAKE_BUILD_TYPE=Release for real figures\n");
#endif
    std::printf("stream: %.2f MB, %d x %d screen, %zu-byte chunks, best of %d runs\n",
                static_cast<double>(stream.size()) / 1e6, kColumns, kRows, kChunk, runs);

    const double ours = measure(stream, runs, [&] {
        vt::Parser parser;
        vt::Screen screen(kColumns, kRows);
        for (std::size_t at = 0; at < stream.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, stream.size() - at);
            parser.feed(reinterpret_cast<const std::uint8_t *>(stream.data() + at), n, screen);
            (void)screen.takeDamage();   // what the pane does after each chunk
            (void)screen.takeAnswers();
        }
    });

    const double theirs = measure(stream, runs, [&] {
        VTerm *vt = vterm_new(kRows, kColumns);
        vterm_set_utf8(vt, 0);
        VTermScreen *screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
        for (std::size_t at = 0; at < stream.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, stream.size() - at);
            vterm_input_write(vt, stream.data() + at, n);
        }
        vterm_free(vt);
    });

    std::printf("geiger vt (parser + screen): %8.1f MB/s\n", ours);
    std::printf("libvterm  (state + screen):  %8.1f MB/s\n", theirs);
    std::printf("ratio: %.2fx\n", ours / theirs);
    std::printf("final grids agree: %s\n", ourGrid(stream) == vtermGrid(stream) ? "yes" : "no");
    return 0;
}
