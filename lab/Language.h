#pragma once
// The window's language: its own German and Qt's (the file, print and
// colour dialogs, the message boxes' buttons) under a German system,
// English otherwise. Qt's comes from Debian's qt6-translations-l10n.
#include <QList>
#include <QLocale>

class QTranslator;

// Installs the lab's translation and Qt's own for the locale, parented to
// the application; those installed, for a test that takes them back.
QList<QTranslator *> installTranslations(const QLocale &locale = QLocale());
