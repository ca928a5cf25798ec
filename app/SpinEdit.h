#pragma once
#include <QSpinBox>

// A spin box for whole minutes that, like the one operators know, lets any
// number be typed and settles the text into its range only when the focus
// leaves it (or Enter is pressed). Value() reads the text as typed.
class TSpinEdit : public QSpinBox {
public:
    explicit TSpinEdit(QWidget *parent);

    // The text as an integer (the console's integer forms), MinValue when it
    // holds none. Not limited to the range.
    int Value() const;

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    int valueFromText(const QString &text) const override;
};
