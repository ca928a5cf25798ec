#pragma once
#include <QStringList>

// The names of the system's serial ports ("ttyS0", "ttyUSB0", ...), as 8-bit
// text (a character for each byte of the device's name), in the
// order the system gives them: every tty with a device behind it, except an
// 8250 UART slot with no UART in it, and the kinds of port that have no device
// behind them (Bluetooth RFCOMM, tty0tty null modems, USB gadget ports). The
// same set as Qt Serial Port's list, read straight from /sys/class/tty with a
// few calls for each tty. Empty when /sys/class/tty cannot be read.
QStringList systemSerialPortNames();
