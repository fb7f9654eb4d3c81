/*
 * Stand-in for the engine's programs (talvor-w.exe, kelmer-w.exe) in tests.
 * Copy it into a test's working directory under the program's name.
 *
 * Each run appends one record to the file named by TKL_STANDIN_LOG, with a
 * single write() on an O_APPEND descriptor so that records of programs
 * running at once do not mix:
 *
 *   run
 *   pid <decimal pid>
 *   sid <decimal session id, getsid(0)>
 *   exe [<path of /proc/self/exe>]
 *   cwd [<working directory>]
 *   fds <open descriptors at start, ascending, separated by one blank>
 *   sigblk <blocked signals at start, hex mask as in /proc/self/status>
 *   sigign <ignored signals at start, likewise>
 *   arg [<argv[0]>]
 *   arg [<argv[1]>]
 *   ...
 *   end
 *
 * Brackets keep leading and trailing blanks of a value visible; a value
 * holding a newline cannot be told apart. A reader drops a record that has
 * no "end" yet. Then, if TKL_STANDIN_SLEEP is set, it sleeps that many
 * seconds (to be seen running); otherwise it exits 0 at once.
 * tests/standin.h reads the log.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void listDescriptors(FILE *out)
{
    fputs("fds", out);
    DIR *dir = opendir("/proc/self/fd");
    if (dir) {
        /* The kernel lists them in ascending order. */
        struct dirent *entry;
        while ((entry = readdir(dir)) != NULL) {
            if (entry->d_name[0] == '.' || atoi(entry->d_name) == dirfd(dir))
                continue;
            fprintf(out, " %s", entry->d_name);
        }
        closedir(dir);
    }
    fputc('\n', out);
}

static void listSignalMasks(FILE *out)
{
    char blocked[64] = "?", ignored[64] = "?", line[256];
    FILE *status = fopen("/proc/self/status", "re");
    while (status && fgets(line, sizeof line, status)) {
        sscanf(line, "SigBlk: %63s", blocked);
        sscanf(line, "SigIgn: %63s", ignored);
    }
    if (status)
        fclose(status);
    fprintf(out, "sigblk %s\nsigign %s\n", blocked, ignored);
}

int main(int argc, char **argv)
{
    char *record = NULL;
    size_t size = 0;
    FILE *out = open_memstream(&record, &size);
    if (!out)
        return 1;

    char exe[PATH_MAX] = "";
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0)
        exe[n] = '\0';
    char cwd[PATH_MAX] = "";
    if (!getcwd(cwd, sizeof cwd))
        cwd[0] = '\0';

    fprintf(out, "run\npid %ld\nsid %ld\nexe [%s]\ncwd [%s]\n", (long)getpid(), (long)getsid(0), exe, cwd);
    /* Before the log is opened, so that only inherited ones show. */
    listDescriptors(out);
    listSignalMasks(out);
    for (int i = 0; i < argc; ++i)
        fprintf(out, "arg [%s]\n", argv[i]);
    fputs("end\n", out);
    fclose(out);

    const char *logName = getenv("TKL_STANDIN_LOG");
    if (logName) {
        int log = open(logName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (log < 0 || write(log, record, size) != (ssize_t)size)
            return 1;
        close(log);
    }

    const char *pause = getenv("TKL_STANDIN_SLEEP");
    if (pause)
        sleep((unsigned)atoi(pause));
    return 0;
}
