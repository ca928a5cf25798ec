#include "counter/SecondsTally.h"

#include <algorithm>
#include <cmath>

namespace counter {

namespace {

constexpr double SecondMs = 1000.0;
// A second further than this from its place is off the beat; a few in a row
// mean the counter's beat has moved (it was reset), and it is learnt anew.
constexpr double OffBeatMs = 350.0;
constexpr int OffBeatInARow = 3;

} // namespace

qint64 SecondsTally::placeOf(qint64 atMs) const
{
    return qint64(std::llround((double(atMs) - *beat_) / SecondMs));
}

qint64 SecondsTally::firstPlaceAfter(qint64 atMs) const
{
    return qint64(std::floor((double(atMs) - *beat_) / SecondMs)) + 1;
}

qint64 SecondsTally::lastPlaceBy(qint64 atMs) const
{
    return qint64(std::floor((double(atMs) - *beat_) / SecondMs));
}

void SecondsTally::reset()
{
    *this = SecondsTally{};
}

void SecondsTally::start(qint64 atMs, bool forgetBeat)
{
    if (forgetBeat)
        beat_.reset();
    counting_ = true;
    startMs_ = atMs;
    pulses_ = 0;
    received_ = 0;
    lastPlace_.reset();
    lastReceived_.reset();
    firstPlace_.reset();
    if (beat_)
        firstPlace_ = firstPlaceAfter(atMs);
}

void SecondsTally::stopAt(qint64 atMs)
{
    if (!counting_)
        return;
    if (!beat_) {
        // No second came at all: the count is over its start's seconds, all missed.
        lastPlace_ = qint64(std::floor(double(atMs - startMs_) / SecondMs));
        firstPlace_ = 1;
        beat_ = double(startMs_);
        return;
    }
    lastPlace_ = lastPlaceBy(atMs);
}

void SecondsTally::learnBeat(qint64 atMs, qint64 place)
{
    const double off = double(atMs) - (*beat_ + double(place) * SecondMs);
    if (std::abs(off) <= OffBeatMs) {
        offBeat_ = 0;
        *beat_ += off / 8; // follows the counter's clock, smooths the delays of reading
        return;
    }
    if (++offBeat_ >= OffBeatInARow) {
        offBeat_ = 0;
        *beat_ = double(atMs) - double(place) * SecondMs;
    }
}

void SecondsTally::second(qint64 atMs, qint64 pulses)
{
    qint64 place = 0;
    if (!beat_) {
        beat_ = double(atMs);
        if (counting_) {
            // The first second after a start whose beat was not known: the
            // places before it since the start, beyond one, were missed.
            const qint64 before = std::max<qint64>(1, std::llround(double(atMs - startMs_) / SecondMs));
            firstPlace_ = 1 - before;
        }
    } else {
        place = placeOf(atMs);
        learnBeat(atMs, place);
    }
    if (!counting_ || !firstPlace_ || place < *firstPlace_ || (lastPlace_ && place > *lastPlace_))
        return;
    pulses_ += pulses;
    ++received_;
    lastReceived_ = std::max(place, lastReceived_.value_or(place));
}

qint64 SecondsTally::missed(qint64 nowMs) const
{
    if (!counting_ || !beat_ || !firstPlace_)
        return 0;
    qint64 last = lastPlaceBy(nowMs - LateMs);
    if (lastPlace_)
        last = std::min(last, *lastPlace_);
    if (ready(nowMs) && lastPlace_)
        last = *lastPlace_;
    if (lastReceived_)
        last = std::max(last, *lastReceived_);
    return std::max<qint64>(0, (last - *firstPlace_ + 1) - received_);
}

bool SecondsTally::ready(qint64 nowMs) const
{
    if (!lastPlace_)
        return false;
    if (lastReceived_ && *lastReceived_ >= *lastPlace_)
        return true;
    return nowMs >= readyAt();
}

qint64 SecondsTally::readyAt() const
{
    if (!lastPlace_ || !beat_)
        return 0;
    return qint64(std::ceil(*beat_ + double(*lastPlace_) * SecondMs)) + LateMs;
}

} // namespace counter
