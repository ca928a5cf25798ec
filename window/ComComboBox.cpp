/*
 * Keeps two ways of selecting apart: setText looks a name up and moves the selection with signals
 * blocked, while a user's pick arrives through activated and choose, which updates the port.
 */
#include "window/ComComboBox.h"

#include "base/Failure.h"
#include "serial/ComPort.h"

#include <QCollator>

#include <algorithm>

TComComboBox::TComComboBox(QWidget *parent, const QStringList &portNames, ErrorSink &errors)
    : QComboBox(parent), errors_(errors)
{
    addItems(sorted(portNames));
    // Adding entries to an empty box selects the first one; clearing that leaves nothing selected
    // if COM4 is not listed.
    setCurrentIndex(-1);
    setText(QStringLiteral("COM4"));
    connect(this, &QComboBox::activated, this, [this](int index) { choose(index); });
}

QStringList TComComboBox::sorted(QStringList names)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Digits compare as characters, so COM10 sorts before COM2.
    collator.setNumericMode(false);
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    return names;
}

QString TComComboBox::Text() const
{
    return currentIndex() < 0 ? QString() : currentText();
}

// A name without a match leaves the current selection as it was.
void TComComboBox::setText(const QString &name)
{
    for (int i = 0; i < count(); ++i) {
        if (itemText(i).compare(name, Qt::CaseInsensitive) == 0) {
            const QSignalBlocker quiet(this);
            setCurrentIndex(i);
            return;
        }
    }
}

void TComComboBox::choose(int index)
{
    if (index < 0)
        return;
    guarded(errors_, [&] {
        // If setPort throws, OnChange does not run.
        if (port_)
            port_->setPort(itemText(index));
        if (OnChange)
            OnChange();
    });
}
