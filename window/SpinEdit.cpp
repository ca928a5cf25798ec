#include "window/SpinEdit.h"

#include "base/StrToInt.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>

TSpinEdit::TSpinEdit(QWidget *parent) : QSpinBox(parent)
{
    setKeyboardTracking(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

int TSpinEdit::Value() const
{
    return toInt32(lineEdit()->text()).value_or(minimum());
}

QValidator::State TSpinEdit::validate(QString &input, int &) const
{
    // Digits, signs and decimal separators (the locale's too) may be typed; the
    // value is settled later.
    const QString separator = locale().decimalPoint();
    for (QChar &c : input) {
        if (c.isDigit())
            c = QChar(u'0' + c.digitValue()); // the same digit in 0 to 9
        else if (c != u'+' && c != u'-' && c != u',' && c != u'.' && !separator.contains(c))
            return QValidator::Invalid;
    }
    return QValidator::Acceptable;
}

int TSpinEdit::valueFromText(const QString &text) const
{
    return std::clamp<int>(toInt32(text).value_or(minimum()), minimum(), maximum());
}

QString TSpinEdit::textFromValue(int value) const
{
    return QString::number(value);
}

void TSpinEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    QSpinBox::keyPressEvent(event);
}

void TSpinEdit::settleOnEnter(QKeyEvent *enter)
{
    QSpinBox::keyPressEvent(enter);
}

template <class Handler>
void TSpinEdit::keepingTextOnceHidden(Handler handle)
{
    // The window is hidden from the moment its hiding begins, before the
    // focus leaves the box and before the box is told it is hidden.
    if (!window()->isHidden()) {
        handle();
        return;
    }
    const QString typed = lineEdit()->text();
    handle();
    if (lineEdit()->text() != typed) {
        const QSignalBlocker quiet(lineEdit());
        lineEdit()->setText(typed);
    }
}

void TSpinEdit::focusOutEvent(QFocusEvent *event)
{
    keepingTextOnceHidden([&] { QSpinBox::focusOutEvent(event); });
}

void TSpinEdit::hideEvent(QHideEvent *event)
{
    keepingTextOnceHidden([&] { QSpinBox::hideEvent(event); });
}
