// A launcher's writes of ov.cfg and nothing else, so that a test can run
// them as another user, several at once, or under strace with faults:
//
//   tkl_iniwrite [--construct-only] [--wait-before-write] [--repeat N] [SECTION KEY VALUE]...
//
// In the working folder it makes one TIniFile("ov.cfg") and writes each
// SECTION KEY VALUE in turn; --repeat N does that N times, with the round's
// number 0..N-1 after each KEY and VALUE, so that every round adds keys and
// a write that another one undid shows for good. --wait-before-write prints
// "constructed" once the TIniFile is made and then waits for a line on
// stdin before writing, so that a test can change the file between the
// launcher's start and its save. A failure prints its message and exits 1.

#include "tinifile.h"
#include "tklerror.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
    // As the launcher: past the size limit a write fails instead of killing.
    ::signal(SIGXFSZ, SIG_IGN);
    bool constructOnly = false;
    bool waitBeforeWrite = false;
    int rounds = 0;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--construct-only") == 0)
            constructOnly = true;
        else if (std::strcmp(argv[i], "--wait-before-write") == 0)
            waitBeforeWrite = true;
        else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else
            return 2;
    }
    if ((argc - i) % 3 != 0)
        return 2;
    try {
        TIniFile ini(QStringLiteral("ov.cfg"));
        if (constructOnly)
            return 0;
        if (waitBeforeWrite) {
            std::printf("constructed\n");
            std::fflush(stdout);
            char line[16];
            if (!std::fgets(line, sizeof line, stdin))
                return 2;
        }
        for (int round = 0; round < (rounds > 0 ? rounds : 1); ++round) {
            for (int w = i; w < argc; w += 3) {
                const QByteArray number = rounds > 0 ? QByteArray::number(round) : QByteArray();
                ini.WriteString(argv[w], argv[w + 1] + number, argv[w + 2] + number);
            }
        }
    } catch (const EPlatformError &e) {
        std::printf("%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
