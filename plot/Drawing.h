#pragma once
// What the pictures share: axis steps and their labels, text made fit for
// the SVG file, and the legend's row of keys.
#include <QColor>
#include <QFontMetricsF>
#include <QPen>
#include <QString>

class QPainter;

// A step of 1, 2 or 5 times a power of ten that cuts the span into about six parts.
double tickStep(double span);

// An axis label with the decimals the step needs ("0", never "-0").
QString tickText(double value, double step);

// Text for a picture: control characters have no place in XML (not even as
// references), so they go, and so do lone surrogates and non-characters.
QString pictureText(const QString &text);

// The legend's keys, left to right from (left, y), wrapping to a new row
// where a key would pass `right`.
class Legend {
public:
    struct Style {
        double pointRadius = 4; // a point's marker
        double barHalf = 8;     // half the height of its error bar
        double rowHeight = 22;
    };
    Legend(QPainter &painter, const QFontMetricsF &metrics, double left, double right, double y, Style style);

    // A key: a point with its bar, or a line, in the pen, and its text.
    void key(const QPen &pen, bool point, const QString &text, const QColor &ink);
    // The baseline of the row the next key goes into.
    double y() const { return y_; }

private:
    QPainter &p_;
    QFontMetricsF metrics_;
    double left_, right_, x_, y_;
    Style style_;
};
