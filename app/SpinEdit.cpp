/*
 * Reads typed text as an integer: Value() gives it unlimited, while the spin box itself settles on
 * the clamped one from valueFromText.
 */
#include "app/SpinEdit.h"

#include "app/StrToInt.h"

#include <QLineEdit>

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
    // Digits, signs and decimal separators may be typed; the value is settled later.
    for (QChar c : input)
        if (!c.isDigit() && c != u'+' && c != u'-' && c != u',' && c != u'.')
            return QValidator::Invalid;
    return QValidator::Acceptable;
}

int TSpinEdit::valueFromText(const QString &text) const
{
    // In a range of 1 to 300, 500 becomes 300 and text without a number 1.
    return std::clamp<int>(toInt32(text).value_or(minimum()), minimum(), maximum());
}
