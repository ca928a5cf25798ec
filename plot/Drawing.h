#pragma once
// What the pictures share: axis steps and their labels, text made fit for
// the SVG file, the legend's row of keys, and the file a picture goes into
// (SVG, PDF or PNG by its name).
#include <QColor>
#include <QFontMetricsF>
#include <QPen>
#include <QSizeF>
#include <QString>

#include <functional>

class QPainter;

// A picture painted into the file the name says: .pdf (QPdfWriter, one page
// of the picture's size in points), .png (QImage at twice the size, white
// behind), anything else SVG. The same painter code draws all three, on a
// canvas of `size` units. False with the reason in error when the file cannot
// be written.
bool writePicture(const QString &path, const QSizeF &size, const QString &title, const QString &description,
                  const std::function<void(QPainter &)> &paint, QString &error);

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
    // A key for a band: a filled box in the colour, and its text.
    void band(const QColor &fill, const QString &text, const QColor &ink);
    // The baseline of the row the next key goes into.
    double y() const { return y_; }

private:
    QPainter &p_;
    QFontMetricsF metrics_;
    double left_, right_, x_, y_;
    Style style_;
};
