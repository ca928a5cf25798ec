#include "serial/ComDataPacket.h"

#include "base/Failure.h"
#include "serial/ComPort.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

TComDataPacket::~TComDataPacket()
{
    setComPort(nullptr);
}

void TComDataPacket::setComPort(TComPort *port)
{
    if (port_)
        port_->detach(this);
    port_ = port;
    if (port_)
        port_->attachDataReceiver(this, [this](const QByteArray &chunk) { dataReceived(chunk); });
}

void TComDataPacket::setStartString(const QByteArray &start)
{
    if (start == start_)
        return;
    start_ = start;
    reset();
}

void TComDataPacket::setStopString(const QByteArray &stop)
{
    if (stop == stop_)
        return;
    stop_ = stop;
    reset();
}

void TComDataPacket::reset()
{
    pending_.clear();
    inLine_ = false;
}

void TComDataPacket::handOver(const QByteArray &line)
{
    if (OnPacket)
        guarded(errors_, [&] { OnPacket(line); });
}

// The buffer stays for the next line unless a handler kept the last one.
void TComDataPacket::emptyPending()
{
    if (pending_.isDetached())
        pending_.resize(0);
    else
        pending_ = QByteArray();
}

namespace {

// Appends bytes that do not lie in to: plain copy, no checks for overlap.
inline void appendBytes(QByteArray &to, const char *bytes, qsizetype n)
{
    if (n <= 0)
        return;
    const qsizetype at = to.size();
    to.resize(at + n);
    std::memcpy(to.data() + at, bytes, std::size_t(n));
}

// Where needle begins in the bytes tail + text, where tail holds bytes already
// looked at that contain no whole needle. Counted from the start of text:
// negative when needle begins in tail.
std::optional<qsizetype> findAcross(const QByteArray &tail, std::string_view text, std::string_view needle)
{
    const qsizetype m = qsizetype(needle.size());
    for (qsizetype i = std::max<qsizetype>(0, tail.size() - (m - 1)); i < tail.size(); ++i) {
        const std::string_view inTail(tail.constData() + i, std::size_t(tail.size() - i));
        const std::string_view inText = needle.substr(inTail.size());
        if (needle.starts_with(inTail) && text.starts_with(inText))
            return i - tail.size();
    }
    // A scan for the needle's first byte, then a comparison of the rest.
    const char *p = text.data();
    const char *const end = p + text.size();
    while (std::size_t(end - p) >= needle.size()) {
        p = static_cast<const char *>(std::memchr(p, needle.front(), std::size_t(end - p) - (needle.size() - 1)));
        if (!p)
            return std::nullopt;
        if (std::memcmp(p + 1, needle.data() + 1, needle.size() - 1) == 0)
            return qsizetype(p - text.data());
        ++p;
    }
    return std::nullopt;
}

} // namespace

void TComDataPacket::dataReceived(const QByteArray &chunk)
{
    if (stop_.isEmpty()) {
        // Without a stop string nothing is framed: each chunk goes on whole.
        handOver(chunk);
        return;
    }
    if (start_.size() == 1 && stop_.size() == 1)
        frameByBytes(chunk);
    else
        frameByStrings(chunk);
    if ((inLine_ ? start_.size() : 0) + pending_.size() >= MaxBufferSize)
        reset();
}

// The line is handed over as it lies in the buffer, which then serves the next
// one unless the handler kept the line. A handler that changes the framing
// meanwhile does not change the line under it.
void TComDataPacket::handOverPending()
{
    inLine_ = false;
    QByteArray line = std::move(pending_);
    pending_ = QByteArray();
    handOver(line);
    if (pending_.isNull() && line.isDetached()) {
        line.resize(0);
        pending_ = std::move(line);
    }
}

// One byte opens a line and one closes it, as from the counter: each is found
// by a scan of the chunk, and a line's bytes are copied once, into the line.
void TComDataPacket::frameByBytes(const QByteArray &chunk)
{
    const char open = start_.front();
    const char close = stop_.front();
    const char *p = chunk.constData();
    const char *const end = p + chunk.size();
    while (p != end) {
        if (!inLine_) {
            p = static_cast<const char *>(std::memchr(p, open, std::size_t(end - p)));
            if (!p)
                return;
            ++p;
            inLine_ = true;
        }
        const char *const q = static_cast<const char *>(std::memchr(p, close, std::size_t(end - p)));
        if (!q) {
            appendBytes(pending_, p, end - p);
            return;
        }
        appendBytes(pending_, p, q - p);
        p = q + 1;
        handOverPending();
    }
}

// Start and stop strings of any length; either may begin in one chunk and end
// in the next.
void TComDataPacket::frameByStrings(const QByteArray &chunk)
{
    const std::string_view start(start_.constData(), std::size_t(start_.size()));
    const std::string_view stop(stop_.constData(), std::size_t(stop_.size()));
    std::string_view rest(chunk.constData(), std::size_t(chunk.size()));
    for (;;) {
        if (!inLine_) {
            const std::optional<qsizetype> at = start.empty() ? 0 : findAcross(pending_, rest, start);
            if (!at) {
                // No start string yet: what lies in front of a start string can
                // never become part of a line, so only its possible beginning is kept.
                const qsizetype keep = qsizetype(start.size()) - 1;
                if (qsizetype(rest.size()) >= keep)
                    emptyPending();
                pending_.append(rest.data() + std::max<qsizetype>(0, qsizetype(rest.size()) - keep),
                                std::min<qsizetype>(qsizetype(rest.size()), keep));
                pending_.remove(0, std::max<qsizetype>(0, pending_.size() - keep));
                return;
            }
            rest.remove_prefix(std::size_t(*at + qsizetype(start.size())));
            emptyPending();
            inLine_ = true;
        }
        const std::optional<qsizetype> at = findAcross(pending_, rest, stop);
        if (!at) {
            appendBytes(pending_, rest.data(), qsizetype(rest.size()));
            return;
        }
        if (*at < 0)
            pending_.chop(-*at); // the stop string began in the text already pending
        else
            appendBytes(pending_, rest.data(), *at);
        rest.remove_prefix(std::size_t(*at + qsizetype(stop.size())));
        handOverPending();
    }
}
