#include "tprocess.h"

#include "tklerror.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Everything the children touch is laid out before fork(): between fork and
// exec only async-signal-safe calls are allowed.
struct Launch {
    QByteArray path;
    std::vector<QByteArray> words;
    std::vector<char *> argv;
    int highestFd = 0;
};

// _Fork runs no atfork handlers: they are not async-signal-safe, and the
// children only exec or exit.
pid_t forkProcess()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    return ::_Fork();
#else
    return ::fork();
#endif
}

[[noreturn]] void reportAndExit(int fd, int error)
{
    ssize_t n;
    do
        n = ::write(fd, &error, sizeof error);
    while (n < 0 && errno == EINTR);
    ::_exit(127);
}

// The program starts with default signal dispositions and an empty mask,
// whatever the launcher set: ignored ones survive exec, and the launcher
// ignores SIGXFSZ (a program must still stop at its size limit); an ignored
// SIGCHLD would break the program's own waits. It gets none of the
// launcher's descriptors either.
[[noreturn]] void startProgram(const Launch &launch, int errorFd)
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &dfl, nullptr); // fails harmlessly for SIGKILL, SIGSTOP, reserved ones

    // Descriptors the launcher opened without O_CLOEXEC (Qt, libraries)
    // must not stay open in a program that outlives it.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd <= launch.highestFd; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }

    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);

    ::execve(launch.path.constData(), launch.argv.data(), environ);
    reportAndExit(errorFd, errno);
}

// Forks the intermediate child. It leaves the launcher's session, so the
// program gets no SIGHUP when the launcher's terminal goes, and exits at
// once, so the program is re-parented and reaped by init.
pid_t forkDetached(const Launch &launch, int errorFd)
{
    pid_t child = forkProcess();
    if (child != 0)
        return child;
    ::setsid();
    pid_t grandchild = forkProcess();
    if (grandchild == 0)
        startProgram(launch, errorFd);
    if (grandchild < 0)
        reportAndExit(errorFd, errno);
    ::_exit(0);
}

} // namespace

void TProcess::Execute()
{
    Launch launch;
    const QString name = ApplicationName.contains(QLatin1Char('/')) ? ApplicationName
                                                                     : QStringLiteral("./") + ApplicationName;
    launch.path = QFile::encodeName(name);
    const QStringList words = CommandLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : words)
        launch.words.push_back(QFile::encodeName(word));
    // A program expects argv[0]; a blank command line still gets one.
    if (launch.words.empty())
        launch.words.push_back(launch.path);
    for (QByteArray &word : launch.words)
        launch.argv.push_back(word.data());
    launch.argv.push_back(nullptr);
    struct rlimit files = {};
    launch.highestFd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                           ? int(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                           : 1 << 16;

    auto fail = [this](int error) {
        throw EPlatformError(QStringLiteral("Failed to execute %1 : %2").arg(CommandLine).arg(error));
    };

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        fail(errno);

    // A signal arriving between fork and exec must not run one of the
    // launcher's handlers inside a child.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = forkDetached(launch, pipeFds[1]);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(pipeFds[1]);

    if (child < 0) {
        ::close(pipeFds[0]);
        fail(forkError);
    }

    // EOF comes when the exec succeeded (close-on-exec) or both children
    // have ended; an int arrives only when one of them was refused.
    int error = 0;
    size_t got = 0;
    char *into = reinterpret_cast<char *>(&error);
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], into + got, sizeof error - got);
        if (n > 0) {
            got += size_t(n);
            if (got == sizeof error)
                break;
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);

    // ECHILD (SIGCHLD ignored, or another handler reaped it) leaves nothing
    // to reap.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }

    if (got == sizeof error)
        fail(error);
}
