#pragma once
#include <cstdint>

// Pulses per minute: the count divided by the measuring time in minutes (1 or
// more), rounded to the nearest integer, a tie going to the even one. Exact for
// every 32-bit count, negative ones included.
long long pulsesPerMinute(std::int32_t count, int minutes);
