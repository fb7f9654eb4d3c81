// The save of ov.cfg seen from outside, as separate processes: faults
// injected with strace at the steps of a save, saves that overlap, and the
// clean-up of what a killed save left. Each run is tkl_iniwrite (see
// iniwrite.cpp), as root in a writable folder or as "nobody" in a read-only
// one, where the file can only be written in place.

#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("ov.cfg");
const QByteArray kOld = "[TKL]\r\na=1\r\n\r\n[other]\r\nkeep=me\r\n";
// kOld after writing TKL/b=2.
const QByteArray kNew = "[TKL]\r\na=1\r\nb=2\r\n\r\n[other]\r\nkeep=me\r\n";
const QStringList kWrite{QStringLiteral("TKL"), QStringLiteral("b"), QStringLiteral("2")};
// Longer than kNew, which writing TKL/b=2 makes of it.
const QByteArray kLongB = "[TKL]\r\na=1\r\nb=a value that a save of b=2 makes much shorter\r\n\r\n[other]\r\nkeep=me\r\n";
// The longest a save with a fault may take: the lock's wait, 3 s, and some
// room for strace. Nothing holds the file, so it should not even wait.
constexpr qint64 kSaveMs = 3500;

// A save's own temporary file, as listed by entriesHere().
const QString kTemp = QStringLiteral("<temp>");
const QRegularExpression kTempName(QStringLiteral("^\\.ov\\.cfg\\.tkl-save\\.[A-Za-z0-9]{16}$"));

enum Folder {
    Writable, // written by root: the save goes through a temporary file
    ReadOnly, // 0555, the file 0666, written by nobody: in place
};

// What another program does to ov.cfg after a launcher has read it at its
// start and before its save.
enum Meanwhile {
    GrownUnderLock, // locks it, the save begins and waits, grows it, unlocks
    Deleted,
};

// Everything in the current folder, with the random names of temporary
// files as kTemp.
QStringList entriesHere()
{
    QStringList names = entriesOf(QDir::currentPath());
    for (QString &name : names) {
        if (kTempName.match(name).hasMatch())
            name = kTemp;
    }
    names.sort();
    return names;
}

QByteArray readFile(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

void must(bool ok, const char *what) { QVERIFY2(ok, what); }

// The folder and file for a save in `folder`; call through TKL_CHECKED.
void prepare(const WorkDir &dir, Folder folder, const QByteArray &content)
{
    TKL_CHECKED(dir.write(kName, content));
    if (folder == ReadOnly) {
        TKL_CHECKED(must(::chmod(QFile::encodeName(kName).constData(), 0666) == 0, "chmod file"));
        TKL_CHECKED(must(::chmod(QFile::encodeName(dir.path()).constData(), 0555) == 0, "chmod folder"));
    }
}

// Where `actual` leaves `expected`, with a little of both, for a failure
// message that does not print a whole file.
QByteArray firstDifference(const QByteArray &actual, const QByteArray &expected)
{
    qsizetype at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    const qsizetype from = qMax<qsizetype>(0, at - 20);
    return "byte " + QByteArray::number(at) + " of " + QByteArray::number(actual.size()) + ": " + actual.mid(from, 50).toPercentEncoding(" =[]")
           + " where " + expected.mid(from, 50).toPercentEncoding(" =[]") + " was expected";
}

// Lines of an strace log that are calls of one of `syscalls`.
int callsIn(const QString &log, const QStringList &syscalls)
{
    const QRegularExpression call(QStringLiteral("(^|\\s)(%1)\\(").arg(syscalls.join(QLatin1Char('|'))),
                                  QRegularExpression::MultilineOption);
    int n = 0;
    for (auto it = call.globalMatch(QString::fromLocal8Bit(readFile(log))); it.hasNext(); it.next())
        ++n;
    return n;
}

// Whether a save logged by strace (fcntl traced) found the file locked by
// someone else and is waiting for it.
bool waitsForLock(const QString &log)
{
    static const QRegularExpression busy(QStringLiteral("F_OFD_SETLK, \\{l_type=F_WRLCK.*= -1 EAGAIN"));
    return busy.match(QString::fromLocal8Bit(readFile(log))).hasMatch();
}

// Tells a tkl_iniwrite started with --wait-before-write to write now.
void release(QProcess &p, const char *what)
{
    p.write("\n");
    QVERIFY2(p.waitForBytesWritten(10000), what);
}

} // namespace

// Where strace cannot trace (no ptrace in a container, say) the test is
// skipped, except where the run must test everything (CI).
#define TKL_NEEDS_STRACE()                                   \
    do {                                                     \
        if (!straceProblem_.isEmpty()) {                     \
            if (qgetenv("TKL_E2E_REQUIRED") == "1")          \
                QFAIL(qPrintable(straceProblem_));           \
            QSKIP(qPrintable(straceProblem_));               \
        }                                                    \
    } while (false)

class TestIniSave : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void faultLeavesFileWhole_data();
    void faultLeavesFileWhole();
    void constructorFaultAtLookUp();
    void replacementRefusedWritesInPlace_data();
    void replacementRefusedWritesInPlace();
    void failedSaveLeavesFileAsFound_data();
    void failedSaveLeavesFileAsFound();
    void waitsForSaveInProgress_data();
    void waitsForSaveInProgress();
    void keepsBothWritersSections_data();
    void keepsBothWritersSections();
    void removesOnlyItsOwnLeftover_data();
    void removesOnlyItsOwnLeftover();
    void removesLeftoverOpenedMeanwhile();

private:
    // tkl_iniwrite with `args`, as the folder's user, under strace with
    // `strace` options when they are given.
    void start(QProcess &p, Folder folder, const QStringList &strace, const QStringList &args) const;
    // "ok", "killed", the printed message of a failure, or what else happened.
    static QString outcomeOf(QProcess &p);
    QString run(Folder folder, const QStringList &strace, const QStringList &args) const;
    // start() with --wait-before-write, returning once its TIniFile is made;
    // call through TKL_CHECKED, then release() it.
    void startConstructed(QProcess &p, Folder folder, const QStringList &strace, const QStringList &args) const;
    // How often the constructor alone calls one of `syscalls` (on ov.cfg
    // only when `byName`): the save's first such call comes next.
    int constructorCalls(Folder folder, const QStringList &syscalls, bool byName) const;
    // Which openat call of an ordinary save of TKL/b=2 here creates its
    // temporary file (0: none did). The save is made: put the file back.
    int tempCreationCall() const;

    QTemporaryDir bin_;
    QString tool_;
    QString straceProblem_;
};

void TestIniSave::initTestCase()
{
    // The build folder may lie where nobody cannot reach it.
    QVERIFY(bin_.isValid());
    ::chmod(QFile::encodeName(bin_.path()).constData(), 0755);
    tool_ = bin_.filePath(QStringLiteral("tkl_iniwrite"));
    QVERIFY(QFile::copy(QStringLiteral(TKL_INIWRITE), tool_));

    QProcess p;
    p.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                                       QStringLiteral("/dev/null"), QStringLiteral("true")});
    if (!p.waitForFinished(10000))
        straceProblem_ = QStringLiteral("strace cannot be run: ") + p.errorString();
    else if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        straceProblem_ = QStringLiteral("strace cannot trace here: ") + QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
}

void TestIniSave::start(QProcess &p, Folder folder, const QStringList &strace, const QStringList &args) const
{
    QStringList argv;
    if (!strace.isEmpty()) {
        argv << QStringLiteral("strace") << QStringLiteral("-f") << QStringLiteral("-qq") << strace;
        if (folder == ReadOnly)
            argv << QStringLiteral("-u") << QStringLiteral("nobody");
    } else if (folder == ReadOnly) {
        argv << QStringLiteral("setpriv") << QStringLiteral("--reuid=65534") << QStringLiteral("--regid=65534")
             << QStringLiteral("--clear-groups");
    }
    argv << tool_ << args;
    p.start(argv.takeFirst(), argv);
}

QString TestIniSave::outcomeOf(QProcess &p)
{
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return QStringLiteral("hung");
    }
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    // strace ends itself with the signal that ended the program.
    if (p.exitStatus() == QProcess::CrashExit)
        return p.exitCode() == SIGKILL ? QStringLiteral("killed") : QStringLiteral("signal %1").arg(p.exitCode());
    if (p.exitCode() == 0 && out.isEmpty())
        return QStringLiteral("ok");
    if (p.exitCode() == 1)
        return out;
    return QStringLiteral("exit %1: %2 %3").arg(p.exitCode()).arg(out, QString::fromLocal8Bit(p.readAllStandardError()));
}

QString TestIniSave::run(Folder folder, const QStringList &strace, const QStringList &args) const
{
    QProcess p;
    start(p, folder, strace, args);
    return outcomeOf(p);
}

void TestIniSave::startConstructed(QProcess &p, Folder folder, const QStringList &strace, const QStringList &args) const
{
    start(p, folder, strace, QStringList{QStringLiteral("--wait-before-write")} + args);
    while (!p.canReadLine() && p.waitForReadyRead(20000)) {
    }
    if (!p.canReadLine())
        QFAIL(qPrintable(QStringLiteral("not constructed: ") + outcomeOf(p)));
    QCOMPARE(p.readLine(), QByteArray("constructed\n"));
}

int TestIniSave::constructorCalls(Folder folder, const QStringList &syscalls, bool byName) const
{
    const QString log = bin_.filePath(QStringLiteral("constructor.log"));
    QStringList strace{QStringLiteral("-o"), log, QStringLiteral("-e"), QStringLiteral("trace=") + syscalls.join(QLatin1Char(','))};
    if (byName)
        strace << QStringLiteral("-P") << kName;
    if (run(folder, strace, {QStringLiteral("--construct-only")}) != QLatin1String("ok"))
        return -1;
    return callsIn(log, syscalls);
}

int TestIniSave::tempCreationCall() const
{
    const QString log = bin_.filePath(QStringLiteral("creation.log"));
    if (run(Writable, {QStringLiteral("-o"), log, QStringLiteral("-e"), QStringLiteral("trace=openat")}, kWrite) != QLatin1String("ok"))
        return 0;
    const QRegularExpression call(QStringLiteral("(^|\\s)openat\\("));
    int n = 0;
    for (const QByteArray &line : readFile(log).split('\n')) {
        if (!call.match(QString::fromLocal8Bit(line)).hasMatch())
            continue;
        ++n;
        if (line.contains("tkl-save"))
            return n;
    }
    return 0;
}

// One fault at one step of a save of TKL/b=2. `syscalls` name the step;
// its first call in the save (not in the constructor) gets `fault`, or
// every call from it on. The save must end within kSaveMs, and the next
// ordinary save must then succeed and leave nothing behind.
void TestIniSave::faultLeavesFileWhole_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<QByteArray>("start"); // ov.cfg before the save
    QTest::addColumn<QStringList>("syscalls");
    QTest::addColumn<bool>("byName"); // only calls on ov.cfg count
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("fromThenOn"); // every such call of the save, not only its first
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("files");

    const QStringList lookUp{QStringLiteral("newfstatat")};
    const QStringList write{QStringLiteral("pwrite64")};
    const QStringList sync{QStringLiteral("fdatasync")};
    const QStringList rename{QStringLiteral("rename"), QStringLiteral("renameat"), QStringLiteral("renameat2")};
    const QString eio = QStringLiteral("error=EIO");
    const QString kill = QStringLiteral("signal=KILL");
    const bool once = false;
    const bool fromThenOn = true;
    const QStringList alone{kName};
    const QStringList withTemp{kTemp, kName}; // sorted, as listed

    QTest::newRow("writable folder, EIO at the look-up") << int(Writable) << kOld << lookUp << true << eio << once << openFailure() << kOld << alone;
    QTest::newRow("read-only folder, EIO at the look-up") << int(ReadOnly) << kOld << lookUp << true << eio << once << openFailure() << kOld << alone;
    QTest::newRow("writable folder, EIO at the read") << int(Writable) << kOld << QStringList{QStringLiteral("pread64")} << false << eio << once << openFailure() << kOld << alone;
    QTest::newRow("writable folder, kill at the first write") << int(Writable) << kOld << write << false << kill << once << QStringLiteral("killed") << kOld << withTemp;
    QTest::newRow("read-only folder, kill at the first write") << int(ReadOnly) << kOld << write << false << kill << once << QStringLiteral("killed") << kOld << alone;
    QTest::newRow("writable folder, EIO at the sync") << int(Writable) << kOld << sync << false << eio << once << createFailure() << kOld << alone;
    QTest::newRow("read-only folder, EIO at the sync") << int(ReadOnly) << kOld << sync << false << eio << once << createFailure() << kOld << alone;
    QTest::newRow("writable folder, kill at the rename") << int(Writable) << kOld << rename << false << kill << once << QStringLiteral("killed") << kOld << withTemp;
    // In place there is no rename: past its one write the new bytes are there.
    QTest::newRow("read-only folder, kill at the sync") << int(ReadOnly) << kOld << sync << false << kill << once << QStringLiteral("killed") << kNew << alone;
    // The folder is synced before the save is reported done; past the rename
    // the new bytes are in place, but the save must not claim to be durable.
    QTest::newRow("writable folder, EIO at the folder's sync") << int(Writable) << kOld << QStringList{QStringLiteral("fsync")} << false << eio << once << createFailure() << kNew << alone;
    // A write that takes nothing, as some FUSE drivers do, must not be
    // retried for ever, nor the old bytes' put-back.
    const QString takesNothing = QStringLiteral("retval=0");
    QTest::newRow("writable folder, every write takes nothing") << int(Writable) << kOld << write << false << takesNothing << fromThenOn << createFailure() << kOld << alone;
    QTest::newRow("read-only folder, every write takes nothing") << int(ReadOnly) << kOld << write << false << takesNothing << fromThenOn << createFailure() << kOld << alone;
    // Killed at the cut of a save that shortens the file: blanks, not the
    // old tail, stand between the new end and the old one.
    const QByteArray blanked = kNew + QByteArray(kLongB.size() - kNew.size(), ' ');
    QTest::newRow("read-only folder, kill at the cut") << int(ReadOnly) << kLongB << QStringList{QStringLiteral("ftruncate")} << false << kill << once << QStringLiteral("killed") << blanked << alone;
}

void TestIniSave::faultLeavesFileWhole()
{
    QFETCH(int, folder);
    QFETCH(QByteArray, start);
    QFETCH(QStringList, syscalls);
    QFETCH(bool, byName);
    QFETCH(QString, fault);
    QFETCH(bool, fromThenOn);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, files);
    TKL_NEEDS_STRACE();
    if (folder == ReadOnly && ::geteuid() != 0)
        QSKIP("needs root to run the save as another user");
    TKL_WORK_DIR(dir);
    TKL_CHECKED(prepare(dir, Folder(folder), start));

    const int before = constructorCalls(Folder(folder), syscalls, byName);
    QVERIFY2(before >= 0, "the constructor failed under strace");
    QStringList strace{QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                       QStringLiteral("inject=%1:%2:when=%3%4")
                           .arg(syscalls.join(QLatin1Char(',')), fault)
                           .arg(before + 1)
                           .arg(fromThenOn ? QStringLiteral("+") : QString())};
    if (byName)
        strace << QStringLiteral("-P") << kName;
    QElapsedTimer took;
    took.start();
    QCOMPARE(run(Folder(folder), strace, kWrite), outcome);
    QVERIFY2(took.elapsed() <= kSaveMs, qPrintable(QStringLiteral("the save took %1 ms").arg(took.elapsed())));
    QVERIFY2(readFile(kName) == bytes, firstDifference(readFile(kName), bytes).constData());
    QCOMPARE(entriesHere(), files);

    QCOMPARE(run(Folder(folder), {}, kWrite), QStringLiteral("ok"));
    QVERIFY2(readFile(kName) == kNew, readFile(kName).constData());
    QCOMPARE(entriesHere(), QStringList{kName});
}

// Opening the file is its first look-up too: only "no such file" may make
// it create one, so a failed look must not become an empty file.
void TestIniSave::constructorFaultAtLookUp()
{
    TKL_NEEDS_STRACE();
    TKL_WORK_DIR(dir);
    TKL_CHECKED(prepare(dir, Writable, kOld));
    const QStringList strace{QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-P"), kName,
                             QStringLiteral("-e"), QStringLiteral("inject=newfstatat:error=EIO:when=1")};
    QCOMPARE(run(Writable, strace, {QStringLiteral("--construct-only")}), openFailure());
    QVERIFY2(readFile(kName) == kOld, readFile(kName).constData());
    QCOMPARE(entriesHere(), QStringList{kName});
}

// A replacement that could not carry the file's mode, owner and group, or
// an attribute, or found no room for its temporary file: the file is
// written in place instead, and keeps them. The file itself needs no more
// room than it has.
void TestIniSave::replacementRefusedWritesInPlace_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("atTempCreation"); // else at the first such call
    QTest::newRow("mode cannot be set") << QStringLiteral("fchmod:error=EPERM") << false;
    QTest::newRow("owner and group cannot be set") << QStringLiteral("fchown:error=EPERM") << false;
    QTest::newRow("attribute cannot be copied") << QStringLiteral("fsetxattr:error=EOPNOTSUPP") << false;
    QTest::newRow("no room to create the temporary file") << QStringLiteral("openat:error=ENOSPC") << true;
    QTest::newRow("no room to write the temporary file") << QStringLiteral("pwrite64:error=ENOSPC") << false;
}

void TestIniSave::replacementRefusedWritesInPlace()
{
    QFETCH(QString, fault);
    QFETCH(bool, atTempCreation);
    TKL_NEEDS_STRACE();
    if (::geteuid() != 0)
        QSKIP("needs root to give the file to another user");
    TKL_WORK_DIR(dir);
    TKL_CHECKED(prepare(dir, Writable, kOld));
    int when = 1;
    if (atTempCreation) {
        when = tempCreationCall();
        QVERIFY2(when > 0, "no temporary file in an ordinary save");
        TKL_CHECKED(dir.write(kName, kOld));
    }
    const QByteArray file = QFile::encodeName(kName);
    // Someone else's, so that root's replacement must be given away.
    QVERIFY(::chown(file.constData(), 65534, 65534) == 0 && ::chmod(file.constData(), 0640) == 0);
    if (::setxattr(file.constData(), "user.note", "keep me", 7, 0) != 0)
        QSKIP("no user attributes on this file system");
    struct stat before;
    QVERIFY(::stat(file.constData(), &before) == 0);

    const QStringList strace{QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                             QStringLiteral("inject=%1:when=%2").arg(fault).arg(when)};
    QCOMPARE(run(Writable, strace, kWrite), QStringLiteral("ok"));

    QVERIFY2(readFile(kName) == kNew, readFile(kName).constData());
    struct stat after;
    QVERIFY(::stat(file.constData(), &after) == 0);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
    char note[16] = {};
    QCOMPARE(::getxattr(file.constData(), "user.note", note, sizeof note), ssize_t(7));
    QCOMPARE(note, "keep me");
    QCOMPARE(entriesHere(), QStringList{kName});
}

// A save that fails (EIO at its sync) after someone changed the file since
// the launcher read it leaves the file as the save found it under its lock:
// grown, it keeps the grown bytes (the put-back and the return of reserved
// blocks go by the size seen under the lock, not the size before it); gone,
// the empty file the save made for itself goes again.
void TestIniSave::failedSaveLeavesFileAsFound_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<int>("meanwhile");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("read-only folder, grown while the save waits for the lock") << int(ReadOnly) << int(GrownUnderLock) << QStringList{kName};
    QTest::newRow("writable folder, deleted after the launcher read it") << int(Writable) << int(Deleted) << QStringList{};
}

void TestIniSave::failedSaveLeavesFileAsFound()
{
    QFETCH(int, folder);
    QFETCH(int, meanwhile);
    QFETCH(QStringList, files);
    TKL_NEEDS_STRACE();
    if (folder == ReadOnly && ::geteuid() != 0)
        QSKIP("needs root to run the save as another user");
    TKL_WORK_DIR(dir);
    const QByteArray small = "[TKL]\r\na=1\r\n";
    TKL_CHECKED(prepare(dir, Folder(folder), small));
    // Two blocks where the launcher saw a few bytes in one.
    const QByteArray head = small + "\r\n[grown]\r\nlong=";
    const QByteArray grown = head + QByteArray(5025 - head.size() - 2, 'x') + "\r\n";

    const QString log = bin_.filePath(QStringLiteral("failing.log"));
    QFile::remove(log);
    QProcess save;
    TKL_CHECKED(startConstructed(save, Folder(folder),
                                 {QStringLiteral("-o"), log, QStringLiteral("-e"), QStringLiteral("trace=fcntl,fdatasync"),
                                  QStringLiteral("-e"), QStringLiteral("inject=fdatasync:error=EIO:when=1")},
                                 kWrite));
    if (meanwhile == GrownUnderLock) {
        const int fd = openWriteLocked(QFile::encodeName(kName).constData());
        QVERIFY2(fd >= 0, "could not lock the file");
        // Checked once the lock is gone, so that a failure leaves no one waiting.
        release(save, "the save was not told to write");
        const bool waited = !QTest::currentTestFailed()
                            && QTest::qWaitFor([&] { return waitsForLock(log) || save.state() == QProcess::NotRunning; }, 10000)
                            && waitsForLock(log);
        const bool grew = waited && ::pwrite(fd, grown.constData(), size_t(grown.size()), 0) == grown.size();
        ::close(fd); // and with it the lock
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(waited, "the save did not wait for the lock");
        QVERIFY2(grew, "could not grow the file");
    } else {
        QVERIFY(QFile::remove(kName));
        TKL_CHECKED(release(save, "the save was not told to write"));
    }

    QCOMPARE(outcomeOf(save), createFailure());
    if (meanwhile == GrownUnderLock)
        QVERIFY2(readFile(kName) == grown, firstDifference(readFile(kName), grown).constData());
    QCOMPARE(entriesHere(), files);
}

// One save held up (1 s) at its last step, a second save of another
// section started meanwhile: the second waits, so both sections stay, and
// the first's temporary file is not cleaned away under it. A second
// launcher that read the file before the first save began opens the file
// the first one then replaces: once it has the lock it must save onto the
// new file, not the old one.
void TestIniSave::waitsForSaveInProgress_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<QStringList>("syscalls");
    QTest::addColumn<bool>("secondReadFirst");
    const QStringList rename{QStringLiteral("rename"), QStringLiteral("renameat"), QStringLiteral("renameat2")};
    QTest::newRow("writable folder, rename held up") << int(Writable) << rename << false;
    QTest::newRow("read-only folder, write held up") << int(ReadOnly) << QStringList{QStringLiteral("pwrite64")} << false;
    QTest::newRow("writable folder, rename held up, second read the file before") << int(Writable) << rename << true;
}

void TestIniSave::waitsForSaveInProgress()
{
    QFETCH(int, folder);
    QFETCH(QStringList, syscalls);
    QFETCH(bool, secondReadFirst);
    TKL_NEEDS_STRACE();
    if (folder == ReadOnly && ::geteuid() != 0)
        QSKIP("needs root to run the save as another user");
    TKL_WORK_DIR(dir);
    TKL_CHECKED(prepare(dir, Folder(folder), kOld));

    const int before = constructorCalls(Folder(folder), syscalls, false);
    QVERIFY2(before >= 0, "the constructor failed under strace");
    const QStringList secondArgs{QStringLiteral("second"), QStringLiteral("k"), QStringLiteral("2")};
    const QString secondLog = bin_.filePath(QStringLiteral("second.log"));
    QProcess second;
    if (secondReadFirst) {
        QFile::remove(secondLog);
        TKL_CHECKED(startConstructed(second, Folder(folder), {QStringLiteral("-o"), secondLog, QStringLiteral("-e"), QStringLiteral("trace=fcntl")}, secondArgs));
    }
    // strace logs a call as it enters it, before the delay.
    const QString log = bin_.filePath(QStringLiteral("held.log"));
    QFile::remove(log);
    const QString set = syscalls.join(QLatin1Char(','));
    QProcess first;
    start(first, Folder(folder),
          {QStringLiteral("-o"), log, QStringLiteral("-e"), QStringLiteral("trace=") + set, QStringLiteral("-e"),
           QStringLiteral("inject=%1:delay_enter=1000000:when=%2").arg(set).arg(before + 1)},
          {QStringLiteral("first"), QStringLiteral("k"), QStringLiteral("1")});
    QTRY_VERIFY_WITH_TIMEOUT(callsIn(log, syscalls) > before || first.state() == QProcess::NotRunning, 10000);
    QVERIFY2(first.state() != QProcess::NotRunning, "the first save ended before its held-up step");

    if (secondReadFirst) {
        TKL_CHECKED(release(second, "the second save was not told to write"));
        QTRY_VERIFY_WITH_TIMEOUT(waitsForLock(secondLog) || second.state() == QProcess::NotRunning, 10000);
        QVERIFY2(first.state() != QProcess::NotRunning, "the first save ended before the second waited for it");
    } else {
        start(second, Folder(folder), {}, secondArgs);
    }
    QCOMPARE(outcomeOf(first), QStringLiteral("ok"));
    QCOMPARE(outcomeOf(second), QStringLiteral("ok"));
    const QByteArray both = kOld + "\r\n[first]\r\nk=1\r\n\r\n[second]\r\nk=2\r\n";
    QVERIFY2(readFile(kName) == both, firstDifference(readFile(kName), both).constData());
    QCOMPARE(entriesHere(), QStringList{kName});
}

// Two launchers saving at once, with no strace, each adding 200 keys to
// its own section, one key a save: a save that undid another's shows as a
// key missing at the end, a cut one as a broken line.
void TestIniSave::keepsBothWritersSections_data()
{
    QTest::addColumn<int>("folder");
    QTest::newRow("writable folder") << int(Writable);
    QTest::newRow("read-only folder") << int(ReadOnly);
}

void TestIniSave::keepsBothWritersSections()
{
    QFETCH(int, folder);
    if (folder == ReadOnly && ::geteuid() != 0)
        QSKIP("needs root to run the save as another user");
    TKL_WORK_DIR(dir);
    const QByteArray pad = "[pad]\r\none=1\r\ntwo=a longer value that pads the file\r\nthree=3\r\n";
    TKL_CHECKED(prepare(dir, Folder(folder), pad));

    const int rounds = 200;
    QProcess a;
    QProcess b;
    start(a, Folder(folder), {}, {QStringLiteral("--repeat"), QString::number(rounds), QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("a")});
    start(b, Folder(folder), {}, {QStringLiteral("--repeat"), QString::number(rounds), QStringLiteral("B"), QStringLiteral("k"), QStringLiteral("b")});
    QCOMPARE(outcomeOf(a), QStringLiteral("ok"));
    QCOMPARE(outcomeOf(b), QStringLiteral("ok"));

    QByteArray sectionA = "\r\n[A]\r\n";
    QByteArray sectionB = "\r\n[B]\r\n";
    for (int i = 0; i < rounds; ++i) {
        const QByteArray n = QByteArray::number(i);
        sectionA += "k" + n + "=a" + n + "\r\n";
        sectionB += "k" + n + "=b" + n + "\r\n";
    }
    // Each section is added once, by whichever writer came first.
    const QByteArray now = readFile(kName);
    const QByteArray expected = now.indexOf("[B]") < now.indexOf("[A]") ? pad + sectionB + sectionA : pad + sectionA + sectionB;
    QVERIFY2(now == expected, firstDifference(now, expected).constData());
    QCOMPARE(entriesHere(), QStringList{kName});
}

// Names that fit the temporary files' pattern (and one a person would
// pick) but are not a killed save's leftover stay, as does one under
// anyone's lock, fcntl or flock; the leftover goes, even while someone has
// it open. Only this user's plain files of one link are ever opened: any
// user may fill a shared folder with names of that shape.
void TestIniSave::removesOnlyItsOwnLeftover_data()
{
    QTest::addColumn<bool>("oneOfEach"); // one name of each kind, the leftover among them
    QTest::addColumn<int>("others");     // plain files of another user, in that shape
    QTest::addColumn<int>("folderMode");
    QTest::newRow("one of each kind") << true << 0 << 0755;
    QTest::newRow("thousands of another user's, in a sticky folder") << false << 5000 << 01777;
}

void TestIniSave::removesOnlyItsOwnLeftover()
{
    QFETCH(bool, oneOfEach);
    QFETCH(int, others);
    QFETCH(int, folderMode);
    if (::geteuid() != 0)
        QSKIP("needs root to give a file to another user");
    TKL_WORK_DIR(dir);
    TKL_CHECKED(dir.write(kName, kOld));
    QVERIFY(::chmod(".", mode_t(folderMode)) == 0);
    const QString prefix = QStringLiteral(".ov.cfg.tkl-save.");
    const QString leftover = prefix + QStringLiteral("LeftByAKilledRun");
    const QString heldOpen = prefix + QStringLiteral("HeldOpenByAChild");
    const QString locked = prefix + QStringLiteral("LockedWithLockf1");
    const QString flocked = prefix + QStringLiteral("LockedWithFlock0");
    const QString nobodys = prefix + QStringLiteral("OwnedByNobody000");
    const QString linked = prefix + QStringLiteral("HasTwoHardLinks0");
    const QString symlink = prefix + QStringLiteral("IsASymbolicLink0");
    const QString backup = QStringLiteral("ov.cfg.tkl-save.backup");
    // Each planted file holds its own name, so any mix-up shows.
    const auto bytesOf = [](const QString &name) { return "[TKL]\r\n" + name.toLatin1() + "\r\n"; };
    QStringList plain;
    if (oneOfEach)
        plain << leftover << heldOpen << locked << flocked << nobodys << linked << backup << QStringLiteral("link.target");
    for (const QString &name : std::as_const(plain))
        TKL_CHECKED(dir.write(name, bytesOf(name)));
    QStringList othersFiles;
    for (int i = 0; i < others; ++i) {
        othersFiles << prefix + QStringLiteral("OwnedBy1003%1").arg(i, 5, 10, QLatin1Char('0'));
        TKL_CHECKED(dir.write(othersFiles.last(), bytesOf(othersFiles.last())));
        QVERIFY(::chown(QFile::encodeName(othersFiles.last()).constData(), 1003, 1003) == 0);
    }
    plain << othersFiles;

    QProcess holder; // open, with no lock
    int lockedFd = -1;
    int flockedFd = -1;
    if (oneOfEach) {
        QVERIFY(::chown(QFile::encodeName(nobodys).constData(), 65534, 65534) == 0);
        QVERIFY(::link(QFile::encodeName(linked).constData(), "hard.link") == 0);
        QVERIFY(::symlink("link.target", QFile::encodeName(symlink).constData()) == 0);
        holder.setStandardInputFile(heldOpen);
        holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(holder.waitForStarted());
        lockedFd = ::open(QFile::encodeName(locked).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(lockedFd >= 0);
        QCOMPARE(::lockf(lockedFd, F_LOCK, 0), 0);
        // Shared: a reader's flock keeps it as well as a writer's.
        flockedFd = ::open(QFile::encodeName(flocked).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(flockedFd >= 0);
        QCOMPARE(::flock(flockedFd, LOCK_SH), 0);
    }
    // Opens of anything planted; the save's own files are not.
    QSet<QString> planted(plain.begin(), plain.end());
    planted << symlink;
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0 && ::inotify_add_watch(watch, ".", IN_OPEN) >= 0);

    const QString outcome = run(Writable, {}, kWrite);
    QStringList opened;
    alignas(struct inotify_event) char events[64 * 1024];
    ssize_t n;
    while ((n = ::read(watch, events, sizeof events)) > 0) {
        for (const char *at = events; at < events + n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(at);
            if (event->mask & IN_Q_OVERFLOW)
                opened << QStringLiteral("(too many opens to tell)");
            else if (event->len && planted.contains(QFile::decodeName(event->name)))
                opened << QFile::decodeName(event->name);
            at += sizeof(struct inotify_event) + event->len;
        }
    }
    ::close(watch);
    ::close(lockedFd);
    ::close(flockedFd);
    holder.kill();
    holder.waitForFinished();

    QCOMPARE(outcome, QStringLiteral("ok"));
    QVERIFY2(readFile(kName) == kNew, readFile(kName).constData());
    const QStringList mayOpen{leftover, heldOpen, locked, flocked};
    for (const QString &name : std::as_const(opened))
        QVERIFY2(mayOpen.contains(name), qPrintable(name + QStringLiteral(" was opened")));
    QStringList expected = plain;
    if (oneOfEach) {
        expected.removeOne(leftover);
        expected.removeOne(heldOpen);
        expected << symlink << QStringLiteral("hard.link");
    }
    expected << kName;
    expected.sort();
    QCOMPARE(entriesOf(QDir::currentPath()), expected);
    for (const QString &name : std::as_const(plain)) {
        if (expected.contains(name))
            QCOMPARE(readFile(name), bytesOf(name));
    }
    if (oneOfEach) {
        char target[64] = {};
        QCOMPARE(::readlink(QFile::encodeName(symlink).constData(), target, sizeof target - 1), ssize_t(11));
        QCOMPARE(target, "link.target");
    }
}

// A leftover that someone opens while the clean-up removes it: the save
// goes on, and the reader keeps what it opened. Nothing the clean-up
// holds on the leftover may bring this process a signal from that open.
void TestIniSave::removesLeftoverOpenedMeanwhile()
{
    TKL_NEEDS_STRACE();
    TKL_WORK_DIR(dir);
    TKL_CHECKED(prepare(dir, Writable, kOld));
    const QString leftover = QStringLiteral(".ov.cfg.tkl-save.LeftByAKilledRun");
    const QByteArray planted = "[TKL]\r\nleft=over\r\n";
    TKL_CHECKED(dir.write(leftover, planted));

    const QStringList unlink{QStringLiteral("unlink"), QStringLiteral("unlinkat")};
    const int before = constructorCalls(Writable, unlink, false);
    QVERIFY2(before >= 0, "the constructor failed under strace");
    const QString log = bin_.filePath(QStringLiteral("clean-up.log"));
    QFile::remove(log);
    const QString set = unlink.join(QLatin1Char(','));
    QProcess save;
    start(save, Writable,
          {QStringLiteral("-o"), log, QStringLiteral("-e"), QStringLiteral("trace=") + set, QStringLiteral("-e"),
           QStringLiteral("inject=%1:delay_enter=1500000:when=%2").arg(set).arg(before + 1)},
          kWrite);
    QTRY_VERIFY_WITH_TIMEOUT(callsIn(log, unlink) > before || save.state() == QProcess::NotRunning, 10000);
    QVERIFY2(save.state() != QProcess::NotRunning, "the save ended before its clean-up");

    // As a reader that does not wait would.
    const int fd = ::open(QFile::encodeName(leftover).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const QString outcome = outcomeOf(save);
    QByteArray seen(planted.size() + 1, '\0');
    seen.truncate(fd < 0 ? 0 : qMax<ssize_t>(0, ::read(fd, seen.data(), size_t(seen.size()))));
    if (fd >= 0)
        ::close(fd);

    QCOMPARE(outcome, QStringLiteral("ok"));
    QVERIFY2(readFile(kName) == kNew, readFile(kName).constData());
    QCOMPARE(entriesHere(), QStringList{kName});
    QCOMPARE(seen, planted);
}

TKL_TEST_MAIN(TestIniSave)
#include "tst_inisave.moc"
