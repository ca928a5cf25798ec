#pragma once
#include <functional>

class QObject;

// Ctrl-C, SIGTERM and SIGHUP reach the event loop through a pipe: the
// handler only writes the signal's number, the loop reads it.
namespace cli {

// Catches the three signals; false (errno set) when that cannot be done.
bool catchStopSignals();
// Calls onStop on the event loop for each signal caught, for as long as
// context lives.
void onStopSignal(QObject *context, std::function<void()> onStop);

} // namespace cli
