#pragma once
// Figures as the outputs show them: a value beside its σ, σ to two
// significant digits and the value to the same place ("200000 ± 200",
// "0.0512 ± 0.0031"). One rule for the tables, the fits and the pictures.
#include <QString>
#include <QtGlobal>

// The decimals that show σ to two significant digits (negative: tens,
// hundreds); 0 for σ = 0 or one that is not finite.
int decimalsFor(double sigma);

// The value rounded to that many decimals (or to tens, hundreds for negative ones).
QString roundedTo(double value, int decimals);

// "value ± σ", the value to σ's place; right-aligned in width characters when
// width is positive. Without a σ above 0 (a fixed figure, a count of 0) the
// value keeps six significant digits: "12.3456 ± 0".
QString plusMinus(double value, double sigma, int width = 0);

// A time left as "4:35", in whole seconds rounded up; never below "0:00".
QString minutesAndSeconds(qint64 ms);
