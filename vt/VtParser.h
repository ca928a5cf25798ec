#pragma once
// Byte-stream parser of the terminal pane: splits received bytes into printable
// runs, control bytes and escape sequences and hands each to a Handler. It holds no
// screen; its whole state is a few bytes, so a sequence cut between two chunks
// simply continues with the next chunk.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vt {

// The parameters of one control sequence (ESC "[" ... letter).
class CsiParams {
public:
    static constexpr int kMaxCount = 16;     // further parameters are dropped
    static constexpr int kMaxValue = 65535;  // larger numbers saturate here

    // Parameter i (0-based): its number, or 1 when it is missing, not a plain
    // decimal number, or beyond the last one received.
    int operator[](int i) const { return i >= 0 && i < count_ ? values_[i] : 1; }
    // Number of parameters kept, at least 1: with nothing between "[" (or the
    // marker) and the letter there is one, missing, so ESC[m is ESC[1m.
    int size() const { return count_; }
    // The byte "<", "=", ">" or "?" directly after "[", or 0.
    std::uint8_t marker() const { return marker_; }

private:
    friend class Parser;
    std::array<int, kMaxCount> values_{};
    int count_ = 0;
    std::uint8_t marker_ = 0;
};

// What the parser calls. The parser decides only what kind of thing a byte is;
// the handler decides what it means.
class Handler {
public:
    virtual ~Handler() = default;
    // A run of printable bytes (32 to 255) outside any sequence, never empty.
    virtual void print(const std::uint8_t *text, std::size_t length) = 0;
    // A control byte (0 to 31 except ESC) outside any sequence.
    virtual void execute(std::uint8_t control) = 0;
    // A short sequence: ESC final, or ESC lead final where lead is "#" or "O".
    // lead is 0 for the two-byte form.
    virtual void escDispatch(std::uint8_t lead, std::uint8_t final) = 0;
    // A control sequence ESC "[" ... final, final being a letter A-Z or a-z.
    virtual void csiDispatch(const CsiParams &params, std::uint8_t final) = 0;
};

class Parser {
public:
    // Parses the bytes and calls the handler for each item, in order.
    void feed(const std::uint8_t *data, std::size_t length, Handler &handler);

    // True between an ESC and the end of its sequence.
    bool inSequence() const { return state_ != State::Ground; }

private:
    enum class State : std::uint8_t { Ground, Escape, EscapeLead, Csi };
    // Whether the parameter being read has no bytes yet, only digits, or anything else.
    enum class Digits : std::uint8_t { None, Number, Junk };

    const std::uint8_t *ground(const std::uint8_t *p, const std::uint8_t *end, Handler &h);
    const std::uint8_t *escape(const std::uint8_t *p, Handler &h);
    const std::uint8_t *escapeLead(const std::uint8_t *p, Handler &h);
    const std::uint8_t *csi(const std::uint8_t *p, const std::uint8_t *end, Handler &h);

    void csiClear();
    void csiEndParam();

    State state_ = State::Ground;
    std::uint8_t lead_ = 0;        // "#" or "O" while waiting for its last byte
    // Control sequence being read: a fixed-size digest, whatever its length.
    CsiParams params_;
    int paramIndex_ = 0;           // parameter being read; >= kMaxCount: dropped
    int value_ = 0;
    Digits digits_ = Digits::None;
    bool anyByte_ = false;         // some byte after "[" (besides a marker) seen
};

} // namespace vt
