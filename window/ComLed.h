#pragma once
#include <QImage>
#include <QWidget>

#include <array>
#include <functional>

class TComPort;

enum TLedState { lsOff, lsOn };
enum TLedKind { lkRedLight, lkGreenLight };

// A lamp: a 15 x 15 light centred in its 25 x 25 area, dark when off. A lamp
// tied to a port follows its connection and refuses to be switched otherwise.
class TComLed : public QWidget {
public:
    TComLed(QWidget *parent, TLedKind kind);
    ~TComLed() override;

    TLedState State() const { return state_; }
    // Fails with "Cannot change led state if ComPort is selected" on a tied lamp.
    void setState(TLedState state);
    // Ties the lamp to the port's connection signal.
    void setComPort(TComPort *port);

    // Raised on every switch of a tied lamp, also when the state stays the same.
    std::function<void(TLedState state)> OnChange;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void connectionChanged(bool connected);

    TLedKind kind_;
    TLedState state_ = lsOff;
    TComPort *port_ = nullptr;
    // The lamp off and on, each drawn once over what lies beneath it.
    std::array<QImage, 2> looks_;
};
