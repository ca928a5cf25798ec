// Writes one value into a settings file and ends: the program a test kills
// in the middle of the rewrite.
#include "base/Failure.h"
#include "base/IniFile.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: ini_writer FILE SECTION KEY VALUE\n");
        return 2;
    }
    try {
        TIniFile(QString::fromLocal8Bit(argv[1]))
            .WriteString(QString::fromLatin1(argv[2]), QString::fromLatin1(argv[3]), QString::fromLatin1(argv[4]));
    } catch (const EFailure &failure) {
        std::fprintf(stderr, "%s\n", qPrintable(failure.message()));
        return 1;
    }
    return 0;
}
