// Line framing (TComDataPacket, line feed to carriage return) against a small
// reference model of the rule, fed the same bytes cut into chunks the fuzzer
// chooses. After every chunk: the same lines, in the same order, nothing else;
// and the text still pending is the same (seen by completing it with a carriage
// return on a copy of both), which also bounds it below 1024 bytes.
#include "base/Failure.h"
#include "serial/ComDataPacket.h"
#include "serial/ComPort.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The framing is fed directly and never attached to a port; these stand in for
// the calls it makes on one (and give the port class its type information).
TComPort::~TComPort() {}
void TComPort::detach(const void *) {}
void TComPort::attachDataReceiver(const void *, DataReceiver) {}

namespace {

constexpr std::size_t Limit = 1024;

// The rule as the counter link states it, written the plain way.
struct Model {
    std::string pending;
    bool inLine = false;

    void feed(const std::string &chunk, std::vector<std::string> &lines)
    {
        pending += chunk;
        for (;;) {
            if (!inLine) {
                const auto lf = pending.find('\n');
                if (lf == std::string::npos)
                    break;
                pending.erase(0, lf);
                inLine = true;
            }
            const auto cr = pending.find('\r', 1);
            if (cr == std::string::npos)
                break;
            lines.push_back(pending.substr(1, cr - 1));
            pending.erase(0, cr + 1);
            inLine = false;
        }
        if (pending.size() >= Limit) {
            pending.clear();
            inLine = false;
        }
    }
};

class CountingSink : public ErrorSink {
public:
    int shown = 0;

protected:
    void show(const QString &) override { ++shown; }
};

struct Framer {
    CountingSink errors;
    TComDataPacket packet{errors};
    std::vector<std::string> lines;
    int failures = 0;

    Framer()
    {
        packet.setStartString("\n");
        packet.setStopString("\r");
        // A line starting with "!" makes the handler fail: the lines behind it
        // must still come.
        packet.OnPacket = [this](const QByteArray &line) {
            lines.emplace_back(line.constData(), std::size_t(line.size()));
            if (line.startsWith('!')) {
                ++failures;
                throw EFailure(QStringLiteral("handler failed"));
            }
        };
    }
};

std::string show(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &l : lines) {
        s += '[';
        for (unsigned char c : l) {
            char buf[8];
            std::snprintf(buf, sizeof buf, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
            s += buf;
        }
        s += "] ";
    }
    return s;
}

[[noreturn]] void fail(const char *what, std::size_t chunk, const std::vector<std::string> &got,
                       const std::vector<std::string> &want)
{
    std::fprintf(stderr, "framing: %s after chunk %zu\n  got:  %s\n  want: %s\n", what, chunk,
                 show(got).c_str(), show(want).c_str());
    std::abort();
}

// Chunk lengths come from the input's tail: one byte, 255 meaning a long chunk
// whose length follows.
std::size_t chunkLength(FuzzedDataProvider &in)
{
    const auto n = in.ConsumeIntegral<std::uint8_t>();
    return n < 255 ? n : in.ConsumeIntegralInRange<std::size_t>(255, 2 * Limit + 64);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    Framer framer;
    Model model;
    std::size_t chunks = 0;
    while (in.remaining_bytes() > 0) {
        const std::string chunk = in.ConsumeBytesAsString(chunkLength(in));
        ++chunks;

        framer.lines.clear();
        framer.packet.dataReceived(QByteArray(chunk.data(), qsizetype(chunk.size())));
        std::vector<std::string> want;
        model.feed(chunk, want);
        if (framer.lines != want)
            fail("lines differ", chunks, framer.lines, want);
        if (model.pending.size() >= Limit)
            std::abort(); // the model itself is wrong

        // What is pending: a carriage return now completes an open line with
        // exactly the pending text, in the component and in the model.
        TComDataPacket copy = framer.packet;
        std::vector<std::string> probed;
        copy.OnPacket = [&probed](const QByteArray &line) {
            probed.emplace_back(line.constData(), std::size_t(line.size()));
        };
        copy.dataReceived("\r");
        Model modelCopy = model;
        std::vector<std::string> wantProbe;
        modelCopy.feed("\r", wantProbe);
        if (probed != wantProbe)
            fail("pending text differs", chunks, probed, wantProbe);
    }
    if (framer.errors.shown != framer.failures)
        std::abort();
    return 0;
}
