#pragma once
#include <QComboBox>
#include <QStringList>
#include <functional>

class ErrorSink;
class TComPort;

// The drop-down list of the system's serial ports, tied to a port: a choice by
// the user is applied to the port at once, then OnChange runs. Filled once,
// sorted as text without regard to case; setting Text from the program selects
// a matching entry and is no choice.
class TComComboBox : public QComboBox {
public:
    TComComboBox(QWidget *parent, const QStringList &portNames, ErrorSink &errors);

    void setComPort(TComPort *port) { port_ = port; }
    QString Text() const;
    void setText(const QString &name);

    std::function<void()> OnChange;

    // The order in which the list shows the given names.
    static QStringList sorted(QStringList names);

private:
    void choose(int index);

    ErrorSink &errors_;
    TComPort *port_ = nullptr;
};
