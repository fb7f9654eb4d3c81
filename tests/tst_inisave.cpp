// The save of ov.cfg seen from outside, as separate processes: faults
// injected with strace at the steps of a save, saves that overlap, and the
// clean-up of what a killed save left. Each run is tkl_iniwrite (see
// iniwrite.cpp), as root in a writable folder or as "nobody" in a read-only
// one, where the file can only be written in place.

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("ov.cfg");
const QByteArray kOld = "[TKL]\r\na=1\r\n\r\n[other]\r\nkeep=me\r\n";
// kOld after writing TKL/b=2.
const QByteArray kNew = "[TKL]\r\na=1\r\nb=2\r\n\r\n[other]\r\nkeep=me\r\n";
const QStringList kWrite{QStringLiteral("TKL"), QStringLiteral("b"), QStringLiteral("2")};


// A save's own temporary file, as listed by entriesHere().
const QString kTemp = QStringLiteral("<temp>");
const QRegularExpression kTempName(QStringLiteral("^\\.ov\\.cfg\\.tkl-save\\.[A-Za-z0-9]{16}$"));

enum Folder {
    Writable, // written by root: the save goes through a temporary file
    ReadOnly, // 0555, the file 0666, written by nobody: in place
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
    void metadataRefusedWritesInPlace_data();
    void metadataRefusedWritesInPlace();
    void waitsForSaveInProgress_data();
    void waitsForSaveInProgress();
    void keepsBothWritersSections_data();
    void keepsBothWritersSections();
    void removesOnlyItsOwnLeftover();

private:
    // tkl_iniwrite with `args`, as the folder's user, under strace with
    // `strace` options when they are given.
    void start(QProcess &p, Folder folder, const QStringList &strace, const QStringList &args) const;
    // "ok", "killed", the printed message of a failure, or what else happened.
    static QString outcomeOf(QProcess &p);
    QString run(Folder folder, const QStringList &strace, const QStringList &args) const;
    // How often the constructor alone calls one of `syscalls` (on ov.cfg
    // only when `byName`): the save's first such call comes next.
    int constructorCalls(Folder folder, const QStringList &syscalls, bool byName) const;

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

// One fault at one step of a save of TKL/b=2. `syscalls` name the step;
// its first call in the save (not in the constructor) gets `fault`. The
// next ordinary save must then succeed and leave nothing behind.
void TestIniSave::faultLeavesFileWhole_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<QStringList>("syscalls");
    QTest::addColumn<bool>("byName"); // only calls on ov.cfg count
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("files");

    const QStringList lookUp{QStringLiteral("newfstatat")};
    const QStringList write{QStringLiteral("pwrite64")};
    const QStringList sync{QStringLiteral("fdatasync")};
    const QStringList rename{QStringLiteral("rename"), QStringLiteral("renameat"), QStringLiteral("renameat2")};
    const QString eio = QStringLiteral("error=EIO");
    const QString kill = QStringLiteral("signal=KILL");
    const QStringList alone{kName};
    const QStringList withTemp{kTemp, kName}; // sorted, as listed

    QTest::newRow("writable folder, EIO at the look-up") << int(Writable) << lookUp << true << eio << openFailure() << kOld << alone;
    QTest::newRow("read-only folder, EIO at the look-up") << int(ReadOnly) << lookUp << true << eio << openFailure() << kOld << alone;
    QTest::newRow("writable folder, EIO at the read") << int(Writable) << QStringList{QStringLiteral("pread64")} << false << eio << openFailure() << kOld << alone;
    QTest::newRow("writable folder, kill at the first write") << int(Writable) << write << false << kill << QStringLiteral("killed") << kOld << withTemp;
    QTest::newRow("read-only folder, kill at the first write") << int(ReadOnly) << write << false << kill << QStringLiteral("killed") << kOld << alone;
    QTest::newRow("writable folder, EIO at the sync") << int(Writable) << sync << false << eio << createFailure() << kOld << alone;
    QTest::newRow("read-only folder, EIO at the sync") << int(ReadOnly) << sync << false << eio << createFailure() << kOld << alone;
    QTest::newRow("writable folder, kill at the rename") << int(Writable) << rename << false << kill << QStringLiteral("killed") << kOld << withTemp;
    // In place there is no rename: past its one write the new bytes are there.
    QTest::newRow("read-only folder, kill at the sync") << int(ReadOnly) << sync << false << kill << QStringLiteral("killed") << kNew << alone;
    // The folder is synced before the save is reported done; past the rename
    // the new bytes are in place, but the save must not claim to be durable.
    QTest::newRow("writable folder, EIO at the folder's sync") << int(Writable) << QStringList{QStringLiteral("fsync")} << false << eio << createFailure() << kNew << alone;
}

void TestIniSave::faultLeavesFileWhole()
{
    QFETCH(int, folder);
    QFETCH(QStringList, syscalls);
    QFETCH(bool, byName);
    QFETCH(QString, fault);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, files);
    TKL_NEEDS_STRACE();
    if (folder == ReadOnly && ::geteuid() != 0)
        QSKIP("needs root to run the save as another user");
    TKL_WORK_DIR(dir);
    TKL_CHECKED(prepare(dir, Folder(folder), kOld));

    const int before = constructorCalls(Folder(folder), syscalls, byName);
    QVERIFY2(before >= 0, "the constructor failed under strace");
    QStringList strace{QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                       QStringLiteral("inject=%1:%2:when=%3").arg(syscalls.join(QLatin1Char(',')), fault).arg(before + 1)};
    if (byName)
        strace << QStringLiteral("-P") << kName;
    QCOMPARE(run(Folder(folder), strace, kWrite), outcome);
    QVERIFY2(readFile(kName) == bytes, readFile(kName).constData());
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
// an attribute: the file is written in place instead, and keeps them.
void TestIniSave::metadataRefusedWritesInPlace_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("mode cannot be set") << QStringLiteral("fchmod:error=EPERM");
    QTest::newRow("owner and group cannot be set") << QStringLiteral("fchown:error=EPERM");
    QTest::newRow("attribute cannot be copied") << QStringLiteral("fsetxattr:error=EOPNOTSUPP");
}

void TestIniSave::metadataRefusedWritesInPlace()
{
    QFETCH(QString, fault);
    TKL_NEEDS_STRACE();
    if (::geteuid() != 0)
        QSKIP("needs root to give the file to another user");
    TKL_WORK_DIR(dir);
    TKL_CHECKED(prepare(dir, Writable, kOld));
    const QByteArray file = QFile::encodeName(kName);
    // Someone else's, so that root's replacement must be given away.
    QVERIFY(::chown(file.constData(), 65534, 65534) == 0 && ::chmod(file.constData(), 0640) == 0);
    if (::setxattr(file.constData(), "user.note", "keep me", 7, 0) != 0)
        QSKIP("no user attributes on this file system");
    struct stat before;
    QVERIFY(::stat(file.constData(), &before) == 0);

    const QStringList strace{QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                             QStringLiteral("inject=%1:when=1").arg(fault)};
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

// One save held up (1 s) at its last step, a second save of another
// section started meanwhile: the second waits, so both sections stay, and
// the first's temporary file is not cleaned away under it.
void TestIniSave::waitsForSaveInProgress_data()
{
    QTest::addColumn<int>("folder");
    QTest::addColumn<QStringList>("syscalls");
    QTest::newRow("writable folder, rename held up") << int(Writable) << QStringList{QStringLiteral("rename"), QStringLiteral("renameat"), QStringLiteral("renameat2")};
    QTest::newRow("read-only folder, write held up") << int(ReadOnly) << QStringList{QStringLiteral("pwrite64")};
}

void TestIniSave::waitsForSaveInProgress()
{
    QFETCH(int, folder);
    QFETCH(QStringList, syscalls);
    TKL_NEEDS_STRACE();
    if (folder == ReadOnly && ::geteuid() != 0)
        QSKIP("needs root to run the save as another user");
    TKL_WORK_DIR(dir);
    TKL_CHECKED(prepare(dir, Folder(folder), kOld));

    const int before = constructorCalls(Folder(folder), syscalls, false);
    QVERIFY2(before >= 0, "the constructor failed under strace");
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

    QProcess second;
    start(second, Folder(folder), {}, {QStringLiteral("second"), QStringLiteral("k"), QStringLiteral("2")});
    QCOMPARE(outcomeOf(first), QStringLiteral("ok"));
    QCOMPARE(outcomeOf(second), QStringLiteral("ok"));
    const QByteArray both = kOld + "\r\n[first]\r\nk=1\r\n\r\n[second]\r\nk=2\r\n";
    QVERIFY2(readFile(kName) == both, readFile(kName).constData());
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
// pick) but are not a killed save's leftover stay; the leftover goes, even
// while someone has it open.
void TestIniSave::removesOnlyItsOwnLeftover()
{
    if (::geteuid() != 0)
        QSKIP("needs root to give a file to another user");
    TKL_WORK_DIR(dir);
    TKL_CHECKED(dir.write(kName, kOld));
    const QString prefix = QStringLiteral(".ov.cfg.tkl-save.");
    const QString leftover = prefix + QStringLiteral("LeftByAKilledRun");
    const QString heldOpen = prefix + QStringLiteral("HeldOpenByAChild");
    const QString locked = prefix + QStringLiteral("LockedWithLockf1");
    const QString nobodys = prefix + QStringLiteral("OwnedByNobody000");
    const QString linked = prefix + QStringLiteral("HasTwoHardLinks0");
    const QString symlink = prefix + QStringLiteral("IsASymbolicLink0");
    const QString backup = QStringLiteral("ov.cfg.tkl-save.backup");
    const QStringList plain{leftover, heldOpen, locked, nobodys, linked, backup, QStringLiteral("link.target")};
    for (const QString &name : plain)
        TKL_CHECKED(dir.write(name, "[TKL]\r\n" + name.toLatin1() + "\r\n"));
    QVERIFY(::chown(QFile::encodeName(nobodys).constData(), 65534, 65534) == 0);
    QVERIFY(::link(QFile::encodeName(linked).constData(), "hard.link") == 0);
    QVERIFY(::symlink("link.target", QFile::encodeName(symlink).constData()) == 0);

    QProcess holder; // open, with no lock
    holder.setStandardInputFile(heldOpen);
    holder.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(holder.waitForStarted());
    const int lockedFd = ::open(QFile::encodeName(locked).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(lockedFd >= 0);
    QCOMPARE(::lockf(lockedFd, F_LOCK, 0), 0);

    const QString outcome = run(Writable, {}, kWrite);
    ::close(lockedFd);
    holder.kill();
    holder.waitForFinished();

    QCOMPARE(outcome, QStringLiteral("ok"));
    QVERIFY2(readFile(kName) == kNew, readFile(kName).constData());
    QStringList expected = plain;
    expected.removeOne(leftover);
    expected.removeOne(heldOpen);
    expected << kName << symlink << QStringLiteral("hard.link");
    expected.sort();
    QCOMPARE(entriesOf(QDir::currentPath()), expected);
    for (const QString &name : plain) {
        if (expected.contains(name))
            QCOMPARE(readFile(name), "[TKL]\r\n" + name.toLatin1() + "\r\n");
    }
    char target[64] = {};
    QCOMPARE(::readlink(QFile::encodeName(symlink).constData(), target, sizeof target - 1), ssize_t(11));
    QCOMPARE(target, "link.target");
}

TKL_TEST_MAIN(TestIniSave)
#include "tst_inisave.moc"
