#include "vt/VtParser.h"

namespace vt {

namespace {
constexpr std::uint8_t kEsc = 0x1b;

bool isLetter(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool isMarker(std::uint8_t b) { return b >= '<' && b <= '?'; }
} // namespace

void Parser::feed(const std::uint8_t *data, std::size_t length, Handler &handler)
{
    const std::uint8_t *p = data;
    const std::uint8_t *const end = data + length;
    while (p < end) {
        switch (state_) {
        case State::Ground: p = ground(p, end, handler); break;
        case State::Escape: p = escape(p, handler); break;
        case State::EscapeLead: p = escapeLead(p, handler); break;
        case State::Csi: p = csi(p, end, handler); break;
        }
    }
}

// Outside sequences: printable bytes go out as one run, control bytes one by one.
const std::uint8_t *Parser::ground(const std::uint8_t *p, const std::uint8_t *end, Handler &h)
{
    const std::uint8_t *run = p;
    while (p < end && *p >= 0x20)
        ++p;
    if (p != run)
        h.print(run, static_cast<std::size_t>(p - run));
    if (p == end)
        return p;
    const std::uint8_t b = *p++;
    if (b == kEsc)
        state_ = State::Escape;
    else
        h.execute(b);
    return p;
}

// The byte after ESC: "[" opens a control sequence, "#" and "O" want one more byte,
// anything else (ESC and control bytes included) completes a short sequence.
const std::uint8_t *Parser::escape(const std::uint8_t *p, Handler &h)
{
    const std::uint8_t b = *p++;
    if (b == '[') {
        csiClear();
        state_ = State::Csi;
    } else if (b == '#' || b == 'O') {
        lead_ = b;
        state_ = State::EscapeLead;
    } else {
        state_ = State::Ground;
        h.escDispatch(0, b);
    }
    return p;
}

const std::uint8_t *Parser::escapeLead(const std::uint8_t *p, Handler &h)
{
    const std::uint8_t b = *p++;
    state_ = State::Ground;
    h.escDispatch(lead_, b);
    return p;
}

// Inside ESC "[": every byte up to and including the next letter belongs to the
// sequence. Only the parameters are kept, so an endless sequence costs no memory.
const std::uint8_t *Parser::csi(const std::uint8_t *p, const std::uint8_t *end, Handler &h)
{
    while (p < end) {
        const std::uint8_t b = *p++;
        if (b >= '0' && b <= '9') {
            anyByte_ = true;
            if (digits_ == Digits::Junk)
                continue;
            digits_ = Digits::Number;
            const int d = b - '0';
            // Saturate before the multiplication can overflow.
            value_ = value_ > (CsiParams::kMaxValue - d) / 10 ? CsiParams::kMaxValue
                                                               : value_ * 10 + d;
        } else if (b == ';') {
            anyByte_ = true;
            csiEndParam();
        } else if (isLetter(b)) {
            csiEndParam();
            state_ = State::Ground;
            h.csiDispatch(params_, b);
            return p;
        } else if (!anyByte_ && params_.marker_ == 0 && isMarker(b)) {
            params_.marker_ = b;
        } else {
            anyByte_ = true;
            digits_ = Digits::Junk;
        }
    }
    return p;
}

void Parser::csiClear()
{
    params_.count_ = 0;
    params_.marker_ = 0;
    paramIndex_ = 0;
    value_ = 0;
    digits_ = Digits::None;
    anyByte_ = false;
}

// Stores the parameter just read (missing or junk counts as 1) and starts the next.
void Parser::csiEndParam()
{
    if (paramIndex_ < CsiParams::kMaxCount) {
        params_.values_[static_cast<std::size_t>(paramIndex_)] =
            digits_ == Digits::Number ? value_ : 1;
        params_.count_ = ++paramIndex_;
    }
    value_ = 0;
    digits_ = Digits::None;
}

} // namespace vt
