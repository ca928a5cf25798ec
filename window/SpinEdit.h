#pragma once
#include <QSpinBox>

// A spin box for whole minutes that, like the one operators know, lets any
// number be typed and settles the text into its range only when the focus
// leaves it while the window stays shown, or when Enter starts a measurement
// (the window says so: settleOnEnter). Value() reads the text as typed. The text holds the plain digits 0 to 9 whatever the
// locale, as the settings file does; digits of other scripts typed on the
// keyboard become those.
class TSpinEdit : public QSpinBox {
public:
    explicit TSpinEdit(QWidget *parent);

    // The text as an integer (the console's integer forms), MinValue when it
    // holds none. Not limited to the range.
    int Value() const;

    // Takes the Enter the box passed on, as a spin box takes Enter: the text
    // settled into the range.
    void settleOnEnter(QKeyEvent *enter);

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    int valueFromText(const QString &text) const override;
    QString textFromValue(int value) const override;
    // Enter is passed on to the window untouched.
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // Runs a handler of the spin box that settles the text; when the window has
    // gone, the text as typed is put back, so that the end of the program
    // writes what the operator left in the box.
    template <class Handler>
    void keepingTextOnceHidden(Handler handle);
};
