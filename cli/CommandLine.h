#pragma once
#include <QList>
#include <QString>

#include <optional>

class QCommandLineOption;
class QCommandLineParser;

// The command line's words come in one character a byte (Latin-1), so that
// port names and paths keep their bytes; these give them their meaning.
namespace cli {

// Text as it is meant: labels, station names and URLs are UTF-8.
QString utf8(const QString &bytes);
// A path: the system's file name.
QString path(const QString &bytes);
// A whole number from low to high, digits only.
std::optional<int> wholeNumber(const QString &text, int low, int high);
// The option's value as a whole number from low to high (in the unit named);
// none, with the reason in error, when it is not one.
std::optional<int> wholeOption(const QCommandLineParser &parser, const QCommandLineOption &option, int low, int high,
                               const char *unit, QString &error);
// The first of the options given more than once, with the reason in error.
bool givenOnce(const QCommandLineParser &parser, const QList<const QCommandLineOption *> &options, QString &error);

} // namespace cli
