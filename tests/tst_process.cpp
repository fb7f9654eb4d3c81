#include "standin.h"
#include "testsupport.h"
#include "tklerror.h"
#include "tprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Long enough to be seen running, short enough not to linger if a test dies.
constexpr int kSleep = 60;
// Milliseconds each QTRY wait allows for the log to reach its expected record count.
constexpr int kRecordWait = 10000;

// A new TProcess per call, so no state carries from one start to the next; any exception from
// Execute reaches the caller.
void execute(const QString &applicationName, const QString &commandLine)
{
    TProcess process;
    process.ApplicationName = applicationName;
    process.CommandLine = commandLine;
    process.Execute();
}

// The message Execute raised, or an empty string when it started the program.
QString refusal(const QString &applicationName, const QString &commandLine)
{
    try {
        execute(applicationName, commandLine);
    } catch (const EPlatformError &e) {
        // Only EPlatformError is turned into a string; any other exception escapes and fails the
        // test.
        return e.message();
    }
    return QString();
}

QString canonical(const QString &path) { return QFileInfo(path).canonicalFilePath(); }

} // namespace

// Each slot builds its own work directory and log, so no state is shared between tests or data
// rows.
class TestProcess : public QObject {
    Q_OBJECT

private slots:
    void startsProgramAndReturns_data();
    void startsProgramAndReturns();
    void applicationNameChoosesProgram_data();
    void applicationNameChoosesProgram();
    void eachExecuteStartsOneProcess();
    void leavesNoChildBehind();
    void outlivesLauncherAndTerminal();
    void programGetsNoLauncherDescriptor();
    void launcherSignalStateStaysBehind();
    void programGetsDefaultSizeLimitSignal();
    void refusals_data();
    void refusals();
};

// The rows show words split on single spaces with empty words dropped, while tabs and quotes stay
// inside a word.
void TestProcess::startsProgramAndReturns_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QStringList>("args");

    // The first word is passed on as written, "./talvor-w.exe", not as a resolved path.
    const QString talvor = QStringLiteral("./talvor-w.exe");
    QTest::newRow("windowed, trailing blank")
        << "./talvor-w.exe -windowed -v0 " << QStringList{talvor, "-windowed", "-v0"};
    QTest::newRow("doubled blanks") << "./talvor-w.exe -fullscreen  -s " << QStringList{talvor, "-fullscreen", "-s"};
    QTest::newRow("leading blanks") << "   ./talvor-w.exe -v1" << QStringList{talvor, "-v1"};
    QTest::newRow("program alone") << "./talvor-w.exe" << QStringList{talvor};
    QTest::newRow("non-ASCII word")
        << QStringLiteral("./talvor-w.exe -map Kärnten") << QStringList{talvor, "-map", QStringLiteral("Kärnten")};
    QTest::newRow("tabs and quotes are no separators")
        << "./talvor-w.exe \"a\tb\" c" << QStringList{talvor, "\"a\tb\"", "c"};
    // argv[0] must exist even then; the program's path stands in.
    QTest::newRow("only blanks") << "   " << QStringList{talvor};
}

// Checks the argument list, the working directory, a session other than the test's, and that
// Execute returned while the program was still running.
void TestProcess::startsProgramAndReturns()
{
    QFETCH(QString, commandLine);
    QFETCH(QStringList, args);
    TKL_WORK_DIR(work);
    QVERIFY(installStandin(work.path(), "talvor-w.exe"));
    // The log's path reaches the program only through the inherited environment.
    StandinLog log(work.file("standin.log"), kSleep);

    QElapsedTimer timer;
    timer.start();
    execute("talvor-w.exe", commandLine);
    const qint64 took = timer.elapsed();

    // The record is written by the program itself, so its arrival is polled rather than expected
    // at once.
    QTRY_COMPARE_WITH_TIMEOUT(log.records().size(), 1, kRecordWait);
    const StandinRecord run = log.records().first();
    QCOMPARE(run.args, args);
    QCOMPARE(run.cwd, canonical(work.path()));
    // A session id other than the test's own shows the program was moved into a new session.
    QVERIFY(run.sid != ::getsid(0));
    QVERIFY2(standinRunning(run.pid), "Execute waited for the program to end");
    // An upper bound of 5000 ms on Execute; on failure the message is the measured time.
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
}

void TestProcess::applicationNameChoosesProgram_data()
{
    QTest::addColumn<QString>("applicationName");
    QTest::addColumn<QString>("commandLine");

    // The rows cross the two names: ApplicationName picks the file that runs, while the command
    // line's first word becomes only argv[0].
    QTest::newRow("editor named, player in command") << "kelmer-w.exe" << "./talvor-w.exe -x";
    QTest::newRow("player named, editor in command") << "talvor-w.exe" << "./kelmer-w.exe -x";
}

void TestProcess::applicationNameChoosesProgram()
{
    QFETCH(QString, applicationName);
    QFETCH(QString, commandLine);
    TKL_WORK_DIR(work);
    QVERIFY(installStandin(work.path(), "talvor-w.exe"));
    QVERIFY(installStandin(work.path(), "kelmer-w.exe"));
    StandinLog log(work.file("standin.log"));

    execute(applicationName, commandLine);

    QTRY_COMPARE_WITH_TIMEOUT(log.records().size(), 1, kRecordWait);
    const StandinRecord run = log.records().first();
    // The executable recorded must be the named application, whatever the first word says.
    QCOMPARE(run.exe, canonical(work.file(applicationName)));
    // Splitting on single spaces matches here because these command lines have no doubled blanks;
    // "./talvor-w.exe -x" gives two words.
    QCOMPARE(run.args, commandLine.split(' '));
}

void TestProcess::eachExecuteStartsOneProcess()
{
    TKL_WORK_DIR(work);
    QVERIFY(installStandin(work.path(), "talvor-w.exe"));
    StandinLog log(work.file("standin.log"), kSleep);

    // Waiting after each start keeps the records in call order, so index i belongs to the i-th
    // call.
    execute("talvor-w.exe", "./talvor-w.exe -first");
    QTRY_COMPARE_WITH_TIMEOUT(log.records().size(), 1, kRecordWait);
    execute("talvor-w.exe", "./talvor-w.exe -second");
    QTRY_COMPARE_WITH_TIMEOUT(log.records().size(), 2, kRecordWait);
    // A third start, logged last: a stray second copy of an earlier one would
    // have been logged by then.
    execute("talvor-w.exe", "./talvor-w.exe -third");
    QTRY_COMPARE_WITH_TIMEOUT(log.records().size(), 3, kRecordWait);

    const QList<StandinRecord> runs = log.records();
    QCOMPARE(runs.size(), 3);
    QCOMPARE(runs.at(0).args.at(1), "-first");
    QCOMPARE(runs.at(1).args.at(1), "-second");
    QCOMPARE(runs.at(2).args.at(1), "-third");
    // Distinct pids show two separate processes rather than one process logging twice.
    QVERIFY(runs.at(0).pid != runs.at(1).pid);
    QVERIFY(standinRunning(runs.at(0).pid));
    QVERIFY(standinRunning(runs.at(1).pid));
}

// Starts 50 programs that exit at once, then checks that the test process ends up with no children
// at all.
void TestProcess::leavesNoChildBehind()
{
    TKL_WORK_DIR(work);
    QVERIFY(installStandin(work.path(), "talvor-w.exe"));
    StandinLog log(work.file("standin.log"));
    constexpr int kRuns = 50;

    for (int i = 0; i < kRuns; ++i)
        execute("talvor-w.exe", "./talvor-w.exe -quit");

    QTRY_COMPARE_WITH_TIMEOUT(log.records().size(), kRuns, kRecordWait);
    QSet<qint64> pids;
    for (const StandinRecord &run : log.records())
        pids.insert(run.pid);
    // 50 records with 50 distinct pids rule out both lost starts and duplicated ones.
    QCOMPARE(pids.size(), kRuns);
    // Neither zombies nor running children: every program was handed over.
    QTRY_COMPARE(childrenOf(::getpid()), QStringList());
}

void TestProcess::outlivesLauncherAndTerminal()
{
    TKL_WORK_DIR(work);
    QVERIFY(installStandin(work.path(), "talvor-w.exe"));
    StandinLog log(work.file("standin.log"), kSleep);

    // A terminal for a launcher that is started from it.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The pty master belongs to the test; its slave side becomes the launcher's terminal.
    QVERIFY(terminal >= 0);
    QVERIFY(::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
    const QByteArray side = ::ptsname(terminal);
    const QByteArray logName = QFile::encodeName(log.path());
    int report[2] = {-1, -1};
    // The pipe carries the bystander's pid from the launcher back to the test; close-on-exec keeps
    // it away from the started program.
    QVERIFY(::pipe2(report, O_CLOEXEC) == 0);

    const pid_t launcher = ::fork();
    if (launcher == 0) {
        // Session leader whose controlling terminal is the pty, as a shell's
        // job would be; when it exits, its foreground group gets SIGHUP.
        ::setsid();
        // Opening the slave side without O_NOCTTY after setsid makes it the launcher's controlling
        // terminal.
        const int tty = ::open(side.constData(), O_RDWR);
        // Exit codes 1, 2 and 3 tell apart the launcher's failure points; the test requires 0.
        if (tty < 0)
            ::_exit(2);
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(tty, 2);
        try {
            execute("talvor-w.exe", "./talvor-w.exe -windowed");
        } catch (...) {
            ::_exit(1);
        }
        // Ends only once the program runs, so that its end is what is tested.
        struct stat logged = {};
        // Polls every 10 ms, at most 1000 times (about 10 s), until the log exists and is not
        // empty.
        for (int i = 0; i < 1000 && (::stat(logName.constData(), &logged) != 0 || logged.st_size == 0); ++i)
            ::usleep(10000);
        // A bystander in the launcher's own group, which the hang-up reaches.
        // Default handling before the fork: on one CPU the hang-up can come
        // before the bystander first runs, and the test's own handler that it
        // would inherit catches the signal.
        ::signal(SIGHUP, SIG_DFL);
        const pid_t bystander = ::fork();
        if (bystander == 0) {
            // Sleeps until a signal ends it; the hang-up is expected to be that signal.
            for (;;)
                ::pause();
        }
        if (::write(report[1], &bystander, sizeof bystander) != sizeof bystander)
            ::_exit(3);
        ::_exit(0);
    }
    // From here on only the test process runs; closing its write end lets the read below end if
    // the launcher dies early.
    QVERIFY(launcher > 0);
    ::close(report[1]);
    int status = 0;
    // The launcher is a session leader, so its exit here is what sends the hang-up to its
    // terminal's foreground group.
    QCOMPARE(::waitpid(launcher, &status, 0), launcher);
    pid_t bystander = 0;
    const ssize_t reported = ::read(report[0], &bystander, sizeof bystander);
    ::close(report[0]);
    // Kills the bystander on every way out of the test, including failed checks, so it cannot
    // linger.
    const auto noBystander = qScopeGuard([bystander] {
        if (bystander > 0 && standinRunning(bystander))
            ::kill(bystander, SIGKILL);
    });
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // A short read means the launcher never reported a bystander, and the hang-up check below
    // would be meaningless.
    QCOMPARE(reported, ssize_t(sizeof bystander));

    QTRY_COMPARE_WITH_TIMEOUT(log.records().size(), 1, kRecordWait);
    const StandinRecord run = log.records().first();
    ::close(terminal); // the terminal window goes too
    // The hang-up has been dealt out once the bystander has ended of it.
    QTRY_VERIFY2(!standinRunning(bystander), "the launcher's group got no hang-up");

    // The program must survive both its launcher's exit and the hang-up, being in neither the
    // launcher's session nor the test's.
    QVERIFY2(standinRunning(run.pid), "the program ended with its launcher");
    // Neither the launcher's session nor the test's: the program was given a session of its own.
    QVERIFY(run.sid != launcher);
    QVERIFY(run.sid != ::getsid(0));
}

void TestProcess::programGetsNoLauncherDescriptor()
{
    TKL_WORK_DIR(work);
    QVERIFY(installStandin(work.path(), "talvor-w.exe"));
    StandinLog log(work.file("standin.log"));
    // Opened the way libraries sometimes do: without close-on-exec.
    const int file = ::open("/dev/null", O_RDONLY);
    int pipeFds[2] = {-1, -1};
    QVERIFY(file >= 0);
    QVERIFY(::pipe(pipeFds) == 0);

    execute("talvor-w.exe", "./talvor-w.exe");

    ::close(file);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // The descriptors are closed only after Execute returned, so they were open throughout the
    // start.
    QTRY_COMPARE_WITH_TIMEOUT(log.records().size(), 1, kRecordWait);
    const StandinRecord run = log.records().first();
    // A non-empty list keeps the loop from passing vacuously; only descriptors 0 to 2 may reach
    // the program.
    QVERIFY(!run.fds.isEmpty());
    for (int fd : run.fds)
        QVERIFY2(fd <= 2, qPrintable(QString::number(fd)));
}

void TestProcess::launcherSignalStateStaysBehind()
{
    TKL_WORK_DIR(work);
    QVERIFY(installStandin(work.path(), "talvor-w.exe"));
    StandinLog log(work.file("standin.log"));
    // An ignored SIGCHLD also makes the system reap children by itself,
    // which Execute's own wait must survive.
    struct sigaction ignore = {}, previousChld = {}, previousPipe = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGCHLD, &ignore, &previousChld);
    ::sigaction(SIGPIPE, &ignore, &previousPipe);
    // SIGUSR1 is blocked only in the calling thread, the one that runs Execute.
    sigset_t usr1, previousMask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &previousMask);

    // One start that succeeds and one that is refused, since kelmer-w.exe is not installed, both
    // under the altered signal state.
    const QString started = refusal("talvor-w.exe", "./talvor-w.exe");
    const QString refused = refusal("kelmer-w.exe", "./kelmer-w.exe");

    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    ::sigaction(SIGCHLD, &previousChld, nullptr);
    QCOMPARE(started, QString());
    // The message is "Failed to execute ", the whole command line, " : " and a number.
    QCOMPARE(refused, "Failed to execute ./kelmer-w.exe : 2");
    QTRY_COMPARE_WITH_TIMEOUT(log.records().size(), 1, kRecordWait);
    const StandinRecord run = log.records().first();
    // Both recorded sets must equal this reference value, which the test expects when neither the
    // ignored SIGCHLD and SIGPIPE nor the blocked SIGUSR1 were passed on.
    QCOMPARE(run.blockedSignals, "0000000000000000");
    QCOMPARE(run.ignoredSignals, "0000000000000000");
}

// The launcher ignores SIGXFSZ from start-up on, so that a write past the
// file-size limit fails instead of killing it; ignored signals survive exec.
void TestProcess::programGetsDefaultSizeLimitSignal()
{
    TKL_WORK_DIR(work);
    QVERIFY(installStandin(work.path(), "talvor-w.exe"));
    StandinLog log(work.file("standin.log"));
    // The previous disposition is restored right after the start, before any check can return
    // early.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    const QString started = refusal("talvor-w.exe", "./talvor-w.exe");
    ::signal(SIGXFSZ, previous);
    QCOMPARE(started, QString());
    QTRY_COMPARE_WITH_TIMEOUT(log.records().size(), 1, kRecordWait);
    QCOMPARE(log.records().first().ignoredSignals, "0000000000000000");
}

// What refusals places in the work directory before the start that must fail.
enum class Scene { Nothing, OnPath, OtherProgram, NoExecuteBit, Folder, PlainText };
Q_DECLARE_METATYPE(Scene)

void TestProcess::refusals_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<QString>("applicationName");
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("message");

    // The trailing blank stays in the message, so two spaces come before the colon.
    QTest::newRow("no file") << Scene::Nothing << "talvor-w.exe" << "./talvor-w.exe -windowed -v0 "
                             << "Failed to execute ./talvor-w.exe -windowed -v0  : 2";
    QTest::newRow("no file, one on PATH") << Scene::OnPath << "talvor-w.exe" << "./talvor-w.exe -windowed"
                                          << "Failed to execute ./talvor-w.exe -windowed : 2";
    // The first word's file exists, but the start is still refused because only ApplicationName
    // chooses the program.
    QTest::newRow("no file, first word's file there") << Scene::OtherProgram << "kelmer-w.exe" << "./talvor-w.exe"
                                                      << "Failed to execute ./talvor-w.exe : 2";
    // The file has read and write bits but no execute bit for anyone.
    QTest::newRow("no execute bit") << Scene::NoExecuteBit << "talvor-w.exe" << "./talvor-w.exe"
                                    << "Failed to execute ./talvor-w.exe : 13";
    // The doubled blank stays in the message just as the command line gave it.
    QTest::newRow("a folder") << Scene::Folder << "kelmer-w.exe" << "./kelmer-w.exe  -x"
                              << "Failed to execute ./kelmer-w.exe  -x : 13";
    // An executable text file without #! must be refused rather than handed to a shell.
    QTest::newRow("text without #!") << Scene::PlainText << "kelmer-w.exe" << "./kelmer-w.exe"
                                     << "Failed to execute ./kelmer-w.exe : 8";
}

// Each row builds its scene, checks the exact refusal message, then proves that the refusal
// started nothing and left no child.
void TestProcess::refusals()
{
    QFETCH(Scene, scene);
    QFETCH(QString, applicationName);
    QFETCH(QString, commandLine);
    QFETCH(QString, message);
    TKL_WORK_DIR(work);
    StandinLog log(work.file("standin.log"));
    // PATH is saved before the OnPath scene changes it and is put back right after the start,
    // before any check.
    const QByteArray path = qgetenv("PATH");
    switch (scene) {
    case Scene::Nothing:
        break;
    case Scene::OnPath:
        QVERIFY(QDir(work.path()).mkdir("bin"));
        QVERIFY(installStandin(work.file("bin"), applicationName));
        qputenv("PATH", QFile::encodeName(work.file("bin")) + ':' + path);
        break;
    case Scene::OtherProgram:
        QVERIFY(installStandin(work.path(), "talvor-w.exe"));
        break;
    case Scene::NoExecuteBit:
        // Tests run as root, who may execute a file only if some x bit is set.
        QVERIFY(installStandin(work.path(), applicationName,
                               QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        break;
    case Scene::Folder:
        QVERIFY(QDir(work.path()).mkdir(applicationName));
        break;
    case Scene::PlainText:
        TKL_CHECKED(work.write(applicationName, "-windowed -v0\n"));
        QVERIFY(QFile::setPermissions(work.file(applicationName), QFile::ReadOwner | QFile::WriteOwner
                                                                      | QFile::ExeOwner | QFile::ReadGroup
                                                                      | QFile::ExeGroup | QFile::ReadOther
                                                                      | QFile::ExeOther));
        break;
    }

    // The refusal message, or an empty string if a program was started after all.
    const QString raised = refusal(applicationName, commandLine);
    qputenv("PATH", path);

    QCOMPARE(raised, message);
    // A program started after the refusal is the only one logged.
    QVERIFY(installStandin(work.path(), "sentinel"));
    execute("sentinel", "./sentinel");
    QTRY_COMPARE_WITH_TIMEOUT(log.records().size(), 1, kRecordWait);
    QCOMPARE(log.records().first().exe, canonical(work.file("sentinel")));
    // Waits until the test process has no children left, neither running nor unreaped.
    QTRY_COMPARE(childrenOf(::getpid()), QStringList());
}

TKL_TEST_MAIN(TestProcess)
#include "tst_process.moc"
