// bench_alarm [SEEDS] [THREADS] [YEARS]: the monitoring alarm on virtual time,
// its own fast loop on the Alarm class (no monitor, no files), for intervals
// of 10 s, 60 s and 600 s and backgrounds of 10, 30, 300 and 10,000 cpm, SEEDS
// stations each (default 20). Each station learns its background (a day),
// then, from copies of it:
//   - YEARS years of background (default 1): the false alarms and false
//     faults, against the stated N a station-year (N = 1);
//   - steps of +10 %, +25 %, +50 % and 2x: the delay to the alarm beside the
//     delay the station states (Siegmund's approximation), and for the steps
//     held a week the share of the intervals after the first alarm in which
//     it is on, the alarm's clearings while the step stands, and the
//     background's change;
//   - a ramp of +25 % over 7 days: when it is raised, and the share on after;
//   - a dead day (no pulses), a stuck hour (the same count each interval) and
//     a half-rate day: the interval the fault is on, the alarms raised during
//     it and in the day after it, and the background's change.
// Prints one Markdown table a part, a line a cell, and the time it took.
#include "monitor/Alarm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr std::array<int, 3> Intervals{10, 60, 600};
constexpr std::array<double, 4> Backgrounds{10, 30, 300, 10000};
constexpr double Day = 86400;

struct Steps {
    double measured = NAN; // mean intervals to the alarm, over the stations that raised it
    double stated = NAN;   // the stations' own statement, mean
    int raised = 0;
    double onShare = 1;    // the least share on after the first alarm (held steps)
    int clearings = 0;     // over every station
    double backgroundChange = 0; // the largest, relative
};

struct FaultRun {
    double detectedAfter = NAN; // intervals to the fault, mean
    int detected = 0;
    int alarmsDuring = 0;
    int alarmsAfter = 0;
    double clearedAfter = NAN; // intervals after the end to the fault's end, mean
    double backgroundChange = 0;
};

struct Station {
    int falseAlarms = 0;
    int falseFast = 0; // of them raised by the fast test
    int falseFaults = 0;
    double years = 0;
    double learnedError = 0; // learned / true − 1
    std::array<double, 4> delay{};  // intervals to the alarm; NAN when not raised
    std::array<double, 4> stated{};
    std::array<double, 4> onShare{};
    std::array<int, 4> clearings{};
    std::array<double, 4> backgroundChange{};
    std::array<double, 4> clearedAfter{}; // intervals from the step's end to the alarm's end
    double rampRaisedDays = NAN;
    double rampOnShare = 0;
    std::array<double, 3> faultDetected{}; // dead, stuck, half
    std::array<int, 3> faultAlarmsDuring{};
    std::array<int, 3> faultAlarmsAfter{};
    std::array<double, 3> faultCleared{};
    std::array<double, 3> faultBackgroundChange{};
};

struct Cell {
    int seconds = 0;
    double cpm = 0;
    std::vector<Station> stations;
};

using Random = std::mt19937_64;

qint64 poisson(Random &random, double mean)
{
    if (!(mean > 0))
        return 0;
    std::poisson_distribution<qint64> draw(mean);
    return draw(random);
}

// One station: its alarm learned, its random numbers, its true background.
struct Rig {
    Alarm alarm;
    Random random;
    double mean; // true pulses an interval
    double seconds;

    Rig(int intervalSeconds, double cpm, std::uint64_t seed)
        : alarm(AlarmSettings{double(intervalSeconds), 1, std::nullopt, std::nullopt, 3}), random(seed),
          mean(cpm * intervalSeconds / 60.0), seconds(intervalSeconds)
    {
    }
    qint64 intervalsOf(double time) const { return qint64(std::llround(time / seconds)); }
    Alarm::Verdict step(double factor) { return alarm.assess(poisson(random, mean * factor), seconds); }
};

void learn(Rig &rig)
{
    while (!rig.alarm.held())
        rig.step(1);
    // Then up to a day more, so that each station's tests are where chance left them.
    std::uniform_real_distribution<double> share(0, 1);
    for (qint64 i = rig.intervalsOf(Day * share(rig.random)); i > 0; --i)
        rig.step(1);
}

void year(Rig rig, double years, Station &out)
{
    const qint64 n = rig.intervalsOf(years * Alarm::SecondsPerYear);
    bool alarm = rig.alarm.active();
    bool fault = rig.alarm.fault() != Fault::None;
    for (qint64 i = 0; i < n; ++i) {
        const Alarm::Verdict v = rig.step(1);
        out.falseAlarms += v.active && !alarm;
        out.falseFast += v.active && !alarm && v.raisedBy == Alarm::Test::Fast;
        out.falseFaults += v.fault != Fault::None && !fault;
        alarm = v.active;
        fault = v.fault != Fault::None;
    }
    out.years = years;
}

void stepUp(Rig rig, int which, Station &out)
{
    const double rise = Alarm::StatedRises[std::size_t(which)];
    out.stated[std::size_t(which)] = rig.alarm.expectedDelay(rise).value_or(NAN);
    const double before = *rig.alarm.backgroundIpm();
    // +10 % is only timed (up to 60 days); the others are held a week.
    const qint64 held = rig.intervalsOf((which == 0 ? 60 : 7) * Day);
    qint64 first = -1, on = 0, after = 0;
    int clearings = 0;
    bool last = rig.alarm.active();
    for (qint64 i = 0; i < held; ++i) {
        const Alarm::Verdict v = rig.step(rise);
        if (v.active && first < 0)
            first = i;
        if (first >= 0) {
            ++after;
            on += v.active;
            clearings += last && !v.active;
        }
        last = v.active;
        if (which == 0 && first >= 0)
            break;
    }
    out.delay[std::size_t(which)] = first >= 0 ? double(first + 1) : NAN;
    out.onShare[std::size_t(which)] = after > 0 ? double(on) / double(after) : 0;
    out.clearings[std::size_t(which)] = clearings;
    out.backgroundChange[std::size_t(which)] = std::abs(*rig.alarm.backgroundIpm() / before - 1);
    // The step ends: how long until the alarm clears.
    qint64 cleared = -1;
    for (qint64 i = 0, most = rig.intervalsOf(3 * Day); i < most && rig.alarm.active(); ++i)
        if (!rig.step(1).active)
            cleared = i;
    out.clearedAfter[std::size_t(which)] = cleared >= 0 ? double(cleared + 1) : NAN;
}

void ramp(Rig rig, Station &out)
{
    const qint64 n = rig.intervalsOf(7 * Day);
    qint64 first = -1, on = 0, after = 0;
    for (qint64 i = 0; i < n; ++i) {
        const Alarm::Verdict v = rig.step(1 + 0.25 * double(i) / double(n));
        if (v.active && first < 0)
            first = i;
        if (first >= 0) {
            ++after;
            on += v.active;
        }
    }
    out.rampRaisedDays = first >= 0 ? double(first + 1) * rig.seconds / Day : NAN;
    out.rampOnShare = after > 0 ? double(on) / double(after) : 0;
}

// A dead day, a stuck hour, a half-rate day, then a day of background.
void fault(Rig rig, int which, Station &out)
{
    const std::size_t w = std::size_t(which);
    const double before = *rig.alarm.backgroundIpm();
    const qint64 n = rig.intervalsOf(which == 1 ? 3600 : Day);
    const qint64 stuckCount = std::max<qint64>(1, std::llround(rig.mean));
    qint64 detected = -1;
    bool alarm = rig.alarm.active();
    for (qint64 i = 0; i < n; ++i) {
        const qint64 count = which == 0 ? 0 : which == 1 ? stuckCount : poisson(rig.random, rig.mean / 2);
        const Alarm::Verdict v = rig.alarm.assess(count, rig.seconds);
        if (v.fault != Fault::None && detected < 0)
            detected = i;
        out.faultAlarmsDuring[w] += v.active && !alarm;
        alarm = v.active;
    }
    out.faultDetected[w] = detected >= 0 ? double(detected + 1) : NAN;
    qint64 cleared = -1;
    for (qint64 i = 0, day = rig.intervalsOf(Day); i < day; ++i) {
        const Alarm::Verdict v = rig.step(1);
        if (v.fault == Fault::None && cleared < 0)
            cleared = i;
        out.faultAlarmsAfter[w] += v.active && !alarm;
        alarm = v.active;
    }
    out.faultCleared[w] = cleared >= 0 ? double(cleared + 1) : NAN;
    out.faultBackgroundChange[w] = std::abs(*rig.alarm.backgroundIpm() / before - 1);
}

void station(int seconds, double cpm, int seed, double years, Station &out)
{
    Rig rig(seconds, cpm, 0x9e3779b97f4a7c15ull * std::uint64_t(seed + 1) + std::uint64_t(seconds * 100003) + std::uint64_t(cpm));
    learn(rig);
    out.learnedError = *rig.alarm.backgroundIpm() / cpm - 1;
    rig.random.seed(rig.random() ^ 1);
    if (years > 0)
        year(rig, years, out);
    for (int w = 0; w < 4; ++w) {
        rig.random.seed(rig.random() + std::uint64_t(w));
        stepUp(rig, w, out);
    }
    ramp(rig, out);
    for (int w = 0; w < 3; ++w) {
        rig.random.seed(rig.random() + 7 + std::uint64_t(w));
        fault(rig, w, out);
    }
}

double meanOf(const std::vector<double> &values)
{
    double sum = 0;
    int n = 0;
    for (const double v : values)
        if (!std::isnan(v)) {
            sum += v;
            ++n;
        }
    return n ? sum / n : NAN;
}

int countOf(const std::vector<double> &values)
{
    return int(std::count_if(values.begin(), values.end(), [](double v) { return !std::isnan(v); }));
}

// A number of intervals as a time.
const char *duration(double intervals, int seconds)
{
    static thread_local char text[4][32];
    static thread_local int next = 0;
    char *out = text[next++ % 4];
    if (std::isnan(intervals)) {
        std::snprintf(out, 32, "-");
        return out;
    }
    const double s = intervals * seconds;
    if (s < 120)
        std::snprintf(out, 32, "%.0f s", s);
    else if (s < 7200)
        std::snprintf(out, 32, "%.1f min", s / 60);
    else if (s < 2 * Day)
        std::snprintf(out, 32, "%.1f h", s / 3600);
    else
        std::snprintf(out, 32, "%.1f d", s / Day);
    return out;
}

// The tables in Markdown, for docs/operator.md.
void printYear(const std::vector<Cell> &cells, int seeds, double years)
{
    std::printf("\nFalse alarms and faults of %d stations over %.2f years of background each (the learning day "
                "included), against the stated at most %.0f:\n\n",
                seeds, years, seeds * years);
    std::printf("| interval | background | false alarms | of them by the one-interval test | false faults | "
                "learned background: mean error, worst |\n|---|---|---|---|---|---|\n");
    for (const Cell &c : cells) {
        int alarms = 0, fast = 0, faults = 0;
        double worst = 0, mean = 0;
        for (const Station &s : c.stations) {
            alarms += s.falseAlarms;
            fast += s.falseFast;
            faults += s.falseFaults;
            worst = std::max(worst, std::abs(s.learnedError));
            mean += s.learnedError / double(c.stations.size());
        }
        std::printf("| %d s | %.0f cpm | %d | %d | %d | %+.2f %%, %.2f %% |\n", c.seconds, c.cpm, alarms, fast, faults,
                    100 * mean, 100 * worst);
    }
}

void printSteps(const std::vector<Cell> &cells, int seeds)
{
    std::printf("\nSteps: the delay to the alarm, measured (mean of %d stations) / stated (Siegmund); for the steps "
                "of +25 %%, +50 %% and 2x held a week, the least share of the intervals after the first alarm in "
                "which it was on, its clearings while the step stood, the background's largest change, and the "
                "time to clear after the step ended (mean):\n\n",
                seeds);
    std::printf("| interval | background | +10 %% | +25 %% | +50 %% | 2x | on | clearings | background | cleared after "
                "+25 %% / +50 %% / 2x |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Cell &c : cells) {
        std::printf("| %d s | %.0f cpm |", c.seconds, c.cpm);
        double on = 1, change = 0;
        int clearings = 0;
        for (std::size_t w = 0; w < 4; ++w) {
            std::vector<double> d, st;
            for (const Station &s : c.stations) {
                d.push_back(s.delay[w]);
                st.push_back(s.stated[w]);
                if (w > 0) {
                    on = std::min(on, s.onShare[w]);
                    clearings += s.clearings[w];
                    change = std::max(change, s.backgroundChange[w]);
                }
            }
            const int raised = countOf(d);
            std::printf(" %s / %s%s |", duration(meanOf(d), c.seconds), duration(meanOf(st), c.seconds),
                        raised < int(d.size()) ? raised == 0 ? " (none raised in 60 d)" : " (some not in 60 d)" : "");
        }
        std::printf(" %.2f %% | %d | %.2f %% |", 100 * on, clearings, 100 * change);
        for (std::size_t w = 1; w < 4; ++w) {
            std::vector<double> cleared;
            for (const Station &s : c.stations)
                cleared.push_back(s.clearedAfter[w]);
            std::printf("%s %s", w > 1 ? " /" : "", duration(meanOf(cleared), c.seconds));
        }
        std::printf(" |\n");
    }
}

void printRampAndFaults(const std::vector<Cell> &cells)
{
    std::printf("\nA ramp of +25 %% over 7 days: raised after (mean) and the least share on after it; a dead day, a "
                "stuck hour (the same count each interval) and a half-rate day: the fault found after (mean), the "
                "alarms raised during it and in the day after it (all stations), the fault over after the counter is "
                "well again (mean), the background's largest change:\n\n");
    std::printf("| interval | background | ramp raised after | on after | dead day | stuck hour | half-rate day "
                "|\n|---|---|---|---|---|---|---|\n");
    for (const Cell &c : cells) {
        std::vector<double> raisedDays;
        double on = 1;
        for (const Station &s : c.stations) {
            raisedDays.push_back(s.rampRaisedDays);
            on = std::min(on, s.rampOnShare);
        }
        std::printf("| %d s | %.0f cpm | %.2f d%s | %.2f %% |", c.seconds, c.cpm, meanOf(raisedDays),
                    countOf(raisedDays) < int(raisedDays.size()) ? " (not all)" : "", 100 * on);
        for (std::size_t w = 0; w < 3; ++w) {
            std::vector<double> found, cleared;
            int during = 0, after = 0;
            double change = 0;
            for (const Station &s : c.stations) {
                found.push_back(s.faultDetected[w]);
                cleared.push_back(s.faultCleared[w]);
                during += s.faultAlarmsDuring[w];
                after += s.faultAlarmsAfter[w];
                change = std::max(change, s.faultBackgroundChange[w]);
            }
            std::printf(" found %s%s, alarms %d/%d, over %s, %.1f %% |", duration(meanOf(found), c.seconds),
                        countOf(found) < int(found.size()) ? " (not all)" : "", during, after,
                        duration(meanOf(cleared), c.seconds), 100 * change);
        }
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    const double years = argc > 3 ? std::atof(argv[3]) : 1;
    std::vector<Cell> cells;
    for (const int seconds : Intervals)
        for (const double cpm : Backgrounds)
            cells.push_back(Cell{seconds, cpm, std::vector<Station>(std::size_t(seeds))});
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    std::atomic<int> next{0};
    const int jobs = int(cells.size()) * seeds;
    std::vector<std::thread> workers;
    for (int t = 0; t < std::max(1, threads); ++t)
        workers.emplace_back([&] {
            for (int job; (job = next.fetch_add(1)) < jobs;) {
                Cell &cell = cells[std::size_t(job / seeds)];
                station(cell.seconds, cell.cpm, job % seeds, years, cell.stations[std::size_t(job % seeds)]);
            }
        });
    for (std::thread &w : workers)
        w.join();
    std::printf("bench_alarm: %d stations a cell, %.2f years of background each, %.1f s on %d threads\n", seeds,
                years, double(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()) / 1000,
                threads);
    printYear(cells, seeds, years);
    printSteps(cells, seeds);
    printRampAndFaults(cells);
    return 0;
}
