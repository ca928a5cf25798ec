/*
 * Turns what a measuring session reports into text, in two forms behind one interface: aligned
 * lines for a reader, or compact JSON objects for programs. Both outputs pass finished bytes to
 * the OutputWriter they were made with and do no statistics of their own beyond √count, the dose
 * factor's scaling and the background's rate through rateStatistics. Calls build on earlier ones:
 * the dose factor must arrive before the first run it is to appear in, and the JSON form needs the
 * port, counter and background before the runs that repeat them. The table writes nearly
 * everything as it arrives, while the JSON form keeps those facts and puts them into later
 * objects.
 */
#include "measure/Report.h"

#include "cli/Stderr.h"
#include "experiment/Figures.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Four significant digits, for χ², its bounds and p, which may be far below 1.
QString significant(double value)
{
    // The 'g' format changes to an exponent for small values: 12.3456 gives "12.35", 0.00001234
    // gives "1.234e-05". A fixed number of decimals would show such a p as zero.
    return QString::number(value, 'g', 4);
}

// The comparison with the background, to the place of the net rate's σ.
QString comparison(const Detection &d)
{
    // L_C and L_D are rounded to the same place as the net rate, so the three figures can be
    // compared digit by digit.
    const int decimals = decimalsFor(d.netSigma);
    QString text = QStringLiteral("net %1 ipm, L_C %2 ipm, L_D %3 ipm")
                       .arg(plusMinus(d.netRate, d.netSigma), roundedTo(d.criticalRate, decimals),
                            roundedTo(d.detectionRate, decimals));
    if (d.limits == DetectionLimits::Currie)
        text += QStringLiteral(" (Currie)");
    // A p of exactly 0 is one too small for a double, so a bound is printed instead of "= 0". The
    // + binds tighter than the ?:, so "= " goes only with the number.
    text += QStringLiteral(": exact binomial test p %1, ").arg(d.pValue == 0 ? QStringLiteral("< 1e-300") : QStringLiteral("= ") + significant(d.pValue));
    // The verdict comes from the Detection as it stands; it is not worked out again from the
    // rounded rate and L_C printed before it.
    return text + (d.detected ? QStringLiteral("detected") : QStringLiteral("not detected"));
}

class TableOutput : public SessionOutput {
public:
    // The sample column is at least 10 characters wide, however short the names are.
    TableOutput(OutputWriter write, qsizetype labelWidth)
        : write_(std::move(write)), labelWidth_(std::max<qsizetype>(labelWidth, 10))
    {
    }

    void connected(const QString &port, const QByteArray &identification) override
    {
        // Latin-1 gives one character for each byte, so no byte of the counter's answer is lost
        // before line() prepares it for the terminal. Both values go into one arg() call, so a
        // "%2" inside the identification is not taken for a placeholder.
        line(QStringLiteral("counter \"%1\" on %2").arg(QString::fromLatin1(identification), port));
    }

    void background(const Background &b) override
    {
        if (b.source == QLatin1String("counted"))
            return; // its own row says it all
        QString text = QStringLiteral("background: %1 pulses in %2 min").arg(b.count).arg(b.minutes, 0, 'f', 3);
        // Without a rate from rateStatistics the line still gives pulses, minutes and source, and
        // leaves out only the ipm part.
        if (const auto rate = rateStatistics(b.count, b.minutes))
            text += QStringLiteral(", %1 ipm").arg(plusMinus(rate->perMinute, rate->sigma));
        line(text + QStringLiteral(" (%1)").arg(b.source));
    }

    void run(const RunReport &r) override
    {
        // The header waits for the first run, so the lines on the counter, the background and the
        // dose factor come above it, and a session without runs prints no header.
        if (!headed_) {
            line(QString());
            // A negative width aligns left, a positive one right. The widths must match those of
            // the rows below: the rate's 19 is the row's 9 for the rate, 3 for " ± " and 7 for σ.
            // The dose column is headed only if the factor is already known here.
            line(QStringLiteral("%1 %2 %3 %4 %5 %6  %7  %8")
                     .arg(QStringLiteral("run"), 3)
                     .arg(QStringLiteral("record"), 6)
                     .arg(QStringLiteral("sample"), -int(labelWidth_))
                     .arg(QStringLiteral("outcome"), -11)
                     .arg(QStringLiteral("minutes"), 8)
                     .arg(QStringLiteral("count"), 10)
                     .arg(QStringLiteral("rate ± σ, ipm"), -19)
                     .arg(QStringLiteral("95 % interval, ipm"))
                 + (usvPerCpm_ ? QStringLiteral("  dose rate ± σ, µSv/h") : QString()));
            headed_ = true;
        }
        // For a stop by precision or a refusal the stop's name replaces the outcome's, as it tells
        // the reader more about why the run ended.
        QString outcome = QString::fromLatin1(outcomeName(r.outcome));
        if (r.stop == MeasuringCounter::Stop::Precision || r.stop == MeasuringCounter::Stop::Refused)
            outcome = MeasuringCounter::stopName(r.stop);
        // Three cases: a number when the result was read as a count, the raw result in quotes with
        // a question mark when it was not, and a dash when there was no result at all.
        QString count = QStringLiteral("-");
        if (r.count)
            count = QString::number(*r.count);
        else if (r.result)
            count = QStringLiteral("\"%1\"?").arg(QString::fromLatin1(*r.result));
        QString text = QStringLiteral("%1 %2 %3 %4 %5 %6")
                           .arg(r.background ? QStringLiteral("bg") : QString::number(r.index), 3)
                           .arg(r.recordRun > 0 ? QString::number(r.recordRun) : QStringLiteral("-"), 6)
                           .arg(r.label, -int(labelWidth_))
                           .arg(outcome, -11)
                           .arg(QString::number(r.minutes, 'f', 3), 8)
                           .arg(count, 10);
        if (r.rate) {
            // The interval to the place of σ; with no pulse (σ = 0, shown
            // as "0 ± 0") to two significant digits of its upper limit.
            const int decimals = decimalsFor(r.rate->sigma);
            const int interval = r.rate->sigma > 0 ? decimals : decimalsFor(r.rate->interval95.upper);
            text += QStringLiteral("  %1 ± %2  %3 … %4")
                        .arg(roundedTo(r.rate->perMinute, decimals), 9)
                        .arg(roundedTo(r.rate->sigma, decimals), -7)
                        .arg(roundedTo(r.rate->interval95.lower, interval), 8)
                        .arg(roundedTo(r.rate->interval95.upper, interval));
            // Rate and σ are scaled by the same factor: 100 ± 10 ipm at 0.005 µSv/h per cpm is 0.5
            // ± 0.05 µSv/h.
            if (usvPerCpm_)
                text += QStringLiteral("  %1").arg(
                    plusMinus(r.rate->perMinute * *usvPerCpm_, r.rate->sigma * *usvPerCpm_));
        }
        line(text);
        if (r.missedSeconds > 0)
            line(QStringLiteral("      %1 s missed: the counter did not send them; the count and its minutes leave "
                                "them out")
                     .arg(r.missedSeconds));
        if (r.detection)
            line(QStringLiteral("      ") + comparison(*r.detection));
    }

    void series(const SeriesReport &s) override
    {
        const Dispersion &d = s.dispersion;
        // One blank line parts the runs from the series lines, however many series follow.
        if (!seriesHeaded_) {
            line(QString());
            seriesHeaded_ = true;
        }
        const QString name = s.label.isEmpty() ? QStringLiteral("all runs") : QStringLiteral("\"%1\"").arg(s.label);
        // A standard error of 0 (equal rates) gives the mean to its σ of
        // one run's count.
        line(QStringLiteral("%1: %2 runs, mean rate %3 ipm (standard error)")
                 .arg(name)
                 .arg(d.runs)
                 .arg(plusMinus(d.meanRate, d.standardError)));
        // Leaving here also guards the last line of this method, which reads both chiSquare and
        // pValue after checking only chiSquare: whoever fills a Dispersion must set the two
        // together.
        if (!d.chiSquare) {
            line(QStringLiteral("  χ² test not possible: no pulse counted"));
            return;
        }
        // The interval and the failing threshold are printed for the approximation only; the exact
        // test is named without them.
        const QString test = d.test == DispersionTest::ExactConditional
            ? QStringLiteral("exact conditional test")
            : QStringLiteral("χ² approximation, 95 % interval %1 … %2, failing at p ≤ %3")
                  .arg(significant(d.lower), significant(d.upper), significant(d.threshold));
        // The third placeholder is the plural's "s": "1 degree of freedom", but "4 degrees of
        // freedom".
        line(QStringLiteral("  χ² = %1 with %2 degree%3 of freedom, %4: p = %5, %6")
                 .arg(significant(*d.chiSquare))
                 .arg(d.degreesOfFreedom)
                 .arg(d.degreesOfFreedom == 1 ? QString() : QStringLiteral("s"), test, significant(*d.pValue),
                      d.passes ? QStringLiteral("pass") : QStringLiteral("fail")));
    }

private:
    // Whatever came from the counter or the command line is shown, not obeyed.
    void line(const QString &text) { write_(cli::terminalText(text).toUtf8() + '\n'); }

    void doseFactor(double usvPerCpm, const QString &source) override
    {
        // The factor is kept even when the source is empty; only the line announcing it is left
        // out.
        usvPerCpm_ = usvPerCpm;
        if (!source.isEmpty())
            line(QStringLiteral("dose rate with %1 µSv/h per cpm: %2").arg(usvPerCpm, 0, 'g', 6).arg(source));
    }

    void counterDeadTime(double seconds) override
    {
        // Seconds become microseconds for the reader: 0.0001 is shown as 100 µs.
        line(QStringLiteral("the counter says its tube's dead time is at most %1 µs").arg(seconds * 1e6, 0, 'g', 4));
    }

    OutputWriter write_;
    qsizetype labelWidth_;
    // Empty until doseFactor() is called; while it is empty neither header nor rows have a dose
    // column.
    std::optional<double> usvPerCpm_;
    bool headed_ = false;
    bool seriesHeaded_ = false;
};

// At full precision: JSON is for programs, which round for themselves.
QJsonValue number(double value)
{
    // A NaN or an infinity is written by Qt as null, since JSON has no such numbers.
    return value;
}

// Writes one object a line. Port, counter, background and dose factor are held as state and
// repeated in the runs' objects, so that a run's line can be read without the lines before it.
class JsonOutput : public SessionOutput {
public:
    explicit JsonOutput(OutputWriter write) : write_(std::move(write)) {}

    void connected(const QString &port, const QByteArray &identification) override
    {
        port_ = port;
        counter_ = QString::fromLatin1(identification);
    }

    void background(const Background &b) override { background_ = b; }

    void run(const RunReport &r) override
    {
        // Times are converted to a fixed offset from UTC so that the ISO text carries it, as in
        // "12:00:00+02:00"; a plain local time would be written without one. Qt sorts an object's
        // keys, so the order of insertion does not show in the output.
        QJsonObject o{{QStringLiteral("type"), QStringLiteral("run")},
                      {QStringLiteral("run"), r.index},
                      {QStringLiteral("background"), r.background},
                      {QStringLiteral("label"), r.label},
                      {QStringLiteral("port"), port_},
                      {QStringLiteral("counter"), counter_},
                      {QStringLiteral("start"), r.start.toOffsetFromUtc(r.start.offsetFromUtc()).toString(Qt::ISODate)},
                      {QStringLiteral("end"), r.end.toOffsetFromUtc(r.end.offsetFromUtc()).toString(Qt::ISODate)},
                      {QStringLiteral("preset_min"), r.presetMinutes},
                      {QStringLiteral("minutes"), number(r.minutes)},
                      {QStringLiteral("outcome"), QString::fromLatin1(outcomeName(r.outcome))},
                      {QStringLiteral("stopped_by"), MeasuringCounter::stopName(r.stop)},
                      {QStringLiteral("protocol"), r.protocol},
                      {QStringLiteral("missed_s"), r.missedSeconds}};
        // The refusal's key appears only when there is one, whereas record_run, result and count
        // below are always present and null when they have no value.
        if (!r.refusal.isEmpty())
            o.insert(QStringLiteral("refusal"), r.refusal);
        o.insert(QStringLiteral("record_run"), r.recordRun > 0 ? QJsonValue(r.recordRun) : QJsonValue());
        o.insert(QStringLiteral("result"), r.result ? QJsonValue(QString::fromLatin1(*r.result)) : QJsonValue());
        o.insert(QStringLiteral("count"), r.count ? QJsonValue(*r.count) : QJsonValue());
        if (r.rate) {
            // A run with a rate must also have a count, as it is read here without a check. Its σ
            // is the Poisson √N: 100 pulses give 10.
            o.insert(QStringLiteral("count_sigma"), number(std::sqrt(double(*r.count))));
            o.insert(QStringLiteral("rate_ipm"), number(r.rate->perMinute));
            o.insert(QStringLiteral("rate_sigma_ipm"), number(r.rate->sigma));
            o.insert(QStringLiteral("rate_low95_ipm"), number(r.rate->interval95.lower));
            o.insert(QStringLiteral("rate_high95_ipm"), number(r.rate->interval95.upper));
            if (usvPerCpm_) {
                o.insert(QStringLiteral("usv_h"), number(r.rate->perMinute * *usvPerCpm_));
                o.insert(QStringLiteral("usv_sigma_h"), number(r.rate->sigma * *usvPerCpm_));
                o.insert(QStringLiteral("usv_per_cpm"), number(*usvPerCpm_));
                // An empty source is written as "given", so the key always has a text when the
                // factor is there.
                o.insert(QStringLiteral("usv_per_cpm_from"), usvSource_.isEmpty() ? QStringLiteral("given") : usvSource_);
            }
        }
        // Only sample runs carry the reference; a background run is not compared with itself.
        if (!r.background && background_) {
            o.insert(QStringLiteral("background_count"), background_->count);
            o.insert(QStringLiteral("background_min"), number(background_->minutes));
            if (const auto rate = rateStatistics(background_->count, background_->minutes)) {
                o.insert(QStringLiteral("background_ipm"), number(rate->perMinute));
                o.insert(QStringLiteral("background_sigma_ipm"), number(rate->sigma));
            }
        }
        // Without a comparison these keys are missing altogether, not null, so a reader must test
        // for them.
        if (const auto &d = r.detection) {
            o.insert(QStringLiteral("test"), QStringLiteral("exact-binomial"));
            o.insert(QStringLiteral("p"), number(d->pValue));
            o.insert(QStringLiteral("limits"), QLatin1String(detectionLimitsName(d->limits)));
            o.insert(QStringLiteral("net_ipm"), number(d->netRate));
            o.insert(QStringLiteral("net_sigma_ipm"), number(d->netSigma));
            o.insert(QStringLiteral("lc_ipm"), number(d->criticalRate));
            o.insert(QStringLiteral("ld_ipm"), number(d->detectionRate));
            o.insert(QStringLiteral("net_count"), number(d->netCount));
            o.insert(QStringLiteral("lc_count"), number(d->criticalCount));
            o.insert(QStringLiteral("ld_count"), number(d->detectionCount));
            o.insert(QStringLiteral("detected"), d->detected);
        }
        write(o);
    }

    void series(const SeriesReport &s) override
    {
        const Dispersion &d = s.dispersion;
        QJsonObject o{{QStringLiteral("type"), QStringLiteral("series")},
                      {QStringLiteral("label"), s.label},
                      {QStringLiteral("runs"), d.runs},
                      {QStringLiteral("mean_rate_ipm"), number(d.meanRate)},
                      {QStringLiteral("standard_error_ipm"), number(d.standardError)},
                      {QStringLiteral("degrees_of_freedom"), d.degreesOfFreedom},
                      {QStringLiteral("chi2_low95"), number(d.lower)},
                      {QStringLiteral("chi2_high95"), number(d.upper)}};
        o.insert(QStringLiteral("chi2"), d.chiSquare ? number(*d.chiSquare) : QJsonValue());
        // d.test holds some value even when no test was possible, so chiSquare decides whether the
        // test's name or null is written.
        o.insert(QStringLiteral("test"), d.chiSquare ? QJsonValue(QLatin1String(dispersionTestName(d.test))) : QJsonValue());
        o.insert(QStringLiteral("p"), d.pValue ? number(*d.pValue) : QJsonValue());
        o.insert(QStringLiteral("p_fail_at_most"), number(d.threshold));
        o.insert(QStringLiteral("poisson"), d.chiSquare ? QJsonValue(d.passes ? QStringLiteral("pass") : QStringLiteral("fail"))
                                                        : QJsonValue());
        write(o);
    }

private:
    // The compact form has no line breaks, and those inside strings are escaped, so the newline
    // added here is the only one and ends the object.
    void write(const QJsonObject &o) { write_(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'); }
    void doseFactor(double usvPerCpm, const QString &source) override
    {
        // Nothing is written yet: the factor and its source go into the runs that follow.
        usvPerCpm_ = usvPerCpm;
        usvSource_ = source;
    }

    void counterDeadTime(double seconds) override
    {
        // An object of its own type, not a run, with the time left in seconds. Readers must look
        // at "type" before they expect a run's keys.
        write({{QStringLiteral("type"), QStringLiteral("counter")},
               {QStringLiteral("tube_dead_time_s"), number(seconds)}});
    }

    OutputWriter write_;
    QString port_;
    QString counter_;
    std::optional<Background> background_;
    std::optional<double> usvPerCpm_;
    QString usvSource_;
};

} // namespace

// The classes are local to this source, so callers get them only through these two functions and
// use them as a SessionOutput. The caller owns the result.
std::unique_ptr<SessionOutput> makeTableOutput(OutputWriter write, qsizetype labelWidth)
{
    return std::make_unique<TableOutput>(std::move(write), labelWidth);
}

std::unique_ptr<SessionOutput> makeJsonOutput(OutputWriter write)
{
    return std::make_unique<JsonOutput>(std::move(write));
}
