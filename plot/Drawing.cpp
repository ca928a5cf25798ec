#include "plot/Drawing.h"

#include <QPainter>

#include <cmath>

double tickStep(double span)
{
    const double rough = span / 6;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double factor : {1.0, 2.0, 5.0})
        if (factor * power >= rough)
            return factor * power;
    return 10 * power;
}

QString tickText(double value, double step)
{
    const int decimals = std::max(0, -int(std::floor(std::log10(step))));
    return QString::number(std::abs(value) < step / 1e6 ? 0.0 : value, 'f', decimals);
}

QString pictureText(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!(u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) && !c.isSurrogate() && u != 0xfffe && u != 0xffff)
            kept += c;
    }
    return kept;
}

Legend::Legend(QPainter &painter, const QFontMetricsF &metrics, double left, double right, double y, Style style)
    : p_(painter), metrics_(metrics), left_(left), right_(right), x_(left), y_(y), style_(style)
{
}

void Legend::key(const QPen &pen, bool point, const QString &text, const QColor &ink)
{
    if (x_ > left_ && x_ + 30 + metrics_.horizontalAdvance(text) > right_) {
        x_ = left_;
        y_ += style_.rowHeight;
    }
    p_.setPen(pen);
    if (point) {
        p_.setBrush(pen.color());
        p_.drawLine(QPointF(x_ + 12, y_ - style_.barHalf), QPointF(x_ + 12, y_ + style_.barHalf));
        p_.drawEllipse(QPointF(x_ + 12, y_), style_.pointRadius, style_.pointRadius);
    } else {
        p_.drawLine(QPointF(x_, y_), QPointF(x_ + 24, y_));
    }
    p_.setPen(ink);
    p_.drawText(QPointF(x_ + 30, y_ + 4), text);
    x_ += 30 + metrics_.horizontalAdvance(text) + 24;
}
