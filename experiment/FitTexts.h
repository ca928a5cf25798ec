#pragma once
// The fits' warnings and the reasons a fit could not be made in the
// caller's language. The fit library and the experiments' driver word them
// in English for every front end (geiger-measure prints them as they are);
// the lab's window and the lab report match each against a template of the
// translation's context "FitTexts" and put its parts (numbers, runs, what a
// fit took, a model's advice) in the caller's words: the translation loaded,
// the locale's decimal sign.
#include <QString>
#include <QStringList>

// The text in the caller's language; empty for a text no template knows.
QString localFitText(const QString &text);
// The same, or the text as it is where no template knows it.
QString shownFitText(const QString &text);

// A number as the fits write it ("2.55") with the locale's decimal sign.
QString localDecimals(const QString &number);
// A value rounded to so many decimals, with the locale's decimal sign.
QString localRounded(double value, int decimals);
// A p as the tables show it: three digits, "< 1e-300" for 0, "—" for none.
QString localPValue(double p);

// The templates of the texts whole, in English as the translation holds
// them; the one a text matches, empty for none.
QStringList fitTextTemplates();
QString fitTextTemplate(const QString &text);
