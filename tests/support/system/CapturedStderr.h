#pragma once
// What a piece of code writes on standard error, caught in a pipe.
#include <QByteArray>

#include <functional>

// Runs write() with standard error going into a pipe; what was written.
QByteArray capturedStderr(const std::function<void()> &write);
