#pragma once
#include <QtGlobal>

#include <optional>

namespace counter {

// The seconds a counter reports one by one (a GMC's heartbeat, a kit's line a
// second), summed from the start of counting. Each second is put in its place
// on the counter's own beat, learnt from the times the seconds arrive (a
// second's place is the nearest beat; the beat follows the counter's clock as
// it drifts): a place that stays empty is a missed second, never guessed. The
// time a count is over is the seconds it sums, one second each; a second that
// comes late, or two read at once, take no place from another.
class SecondsTally {
public:
    // How long after its place on the beat a second may come.
    static constexpr qint64 LateMs = 500;

    // Counting from atMs: the seconds whose place lies after it. A beat
    // forgotten (a heartbeat switched on anew) is learnt again from the
    // first second that comes.
    void start(qint64 atMs, bool forgetBeat = false);
    // The count ends at atMs: the seconds whose place lies after it are not
    // counted. ready() says when the last second in it has come or can no
    // longer come.
    void stopAt(qint64 atMs);
    // The count is taken: no second counts any more; the beat is kept.
    void end() { counting_ = false; }
    void reset();
    bool counting() const { return counting_; }

    // A second that arrived at atMs with its pulses.
    void second(qint64 atMs, qint64 pulses);

    qint64 pulses() const { return pulses_; }
    qint64 received() const { return received_; }
    // The seconds missed by nowMs: places in the count whose second should
    // have come by then and did not (at the end, up to the count's end).
    qint64 missed(qint64 nowMs) const;
    // After stopAt: whether the count is whole (its last second came, or it is
    // LateMs past its place); when it will be, otherwise.
    bool ready(qint64 nowMs) const;
    qint64 readyAt() const;

private:
    qint64 placeOf(qint64 atMs) const; // the nearest place on the beat
    qint64 firstPlaceAfter(qint64 atMs) const;
    qint64 lastPlaceBy(qint64 atMs) const;
    void learnBeat(qint64 atMs, qint64 place);

    std::optional<double> beat_; // the time of place 0 on the clock, ms
    int offBeat_ = 0;            // seconds in a row far from the beat

    bool counting_ = false;
    qint64 startMs_ = 0;
    std::optional<qint64> firstPlace_; // none until the beat is known
    std::optional<qint64> lastPlace_;  // after stopAt
    qint64 pulses_ = 0;
    qint64 received_ = 0;
    std::optional<qint64> lastReceived_; // the place of the last second counted
};

} // namespace counter
