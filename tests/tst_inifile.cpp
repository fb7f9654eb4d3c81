/*
 * Tests TIniFile, the reader and writer of ov.cfg. The tests cover how ReadString parses sections,
 * keys, quotes and line ends, and how WriteString rewrites the whole file as CR LF lines while
 * keeping comments, other sections and lines added by other programs. They also cover how a save
 * behaves when the file, its folder or its links are awkward or hostile. Each test runs in its own
 * work folder from TKL_WORK_DIR and names the file relative to it. Helpers prepare setups
 * (prepare, Mount, links, modes) and capture state before and after (snapshot, xattrsOf,
 * inodeFlags, entriesOf). runInChild and its wrappers run a job in a forked child as another user,
 * inside a user namespace or under resource limits, and failureOf turns a thrown EPlatformError
 * into the message compared. Root-only cases skip themselves otherwise, and cleanup clears the
 * write observer after every test.
 */
#include "testsupport.h"

#include "tinifile.h"
#include "tklerror.h"

#include "tktitle/tktitle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <functional>
#include <grp.h>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <vector>
#include <unistd.h>

namespace {

// The one file name every test uses, always relative to the current folder.
const QString kName = QStringLiteral("ov.cfg");
// Passed to ReadString as the default, so getting it back means the key was not found.
const QByteArray kDefault = "<default>";

// Byte strings with NULs in them.
template <std::size_t N>
QByteArray bytes(const char (&s)[N])
{
    // N - 1 drops only the literal's closing NUL and keeps embedded ones: bytes("a\x00b") is 3
    // bytes.
    return QByteArray(s, qsizetype(N - 1));
}


// Runs f and returns the message of an EPlatformError it throws, or "(no error)"; any other
// exception passes through to the caller.
template <typename F>
QString failureOf(F f)
{
    try {
        f();
    } catch (const EPlatformError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// What a refused operation must leave alone: kind, mode, inode, link and
// bytes; for a file too big to compare, its size, blocks and change time,
// which any write moves.
QByteArray snapshot(const QString &name)
{
    const QByteArray path = QFile::encodeName(name);
    struct stat st;
    // lstat, so a link is described as itself rather than as its target; a missing name gives
    // "missing".
    if (::lstat(path.constData(), &st) != 0)
        return "missing";
    // Mode in octal, then inode number; a changed inode shows the file was replaced rather than
    // rewritten.
    QByteArray s = QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(qulonglong(st.st_ino));
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target);
        s += " -> " + QByteArray(target, n < 0 ? 0 : qsizetype(n));
    } else if (S_ISREG(st.st_mode) && st.st_size > (1 << 20)) {
        s += ' ' + QByteArray::number(qlonglong(st.st_size)) + ' ' + QByteArray::number(qlonglong(st.st_blocks)) + ' '
             + QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.' + QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
    } else if (S_ISREG(st.st_mode)) {
        QFile f(name);
        if (f.open(QIODevice::ReadOnly))
            s += ' ' + f.readAll().toHex();
    }
    return s;
}

// setMode, must, makeLink and prepare fail the test: call them through
// TKL_CHECKED, so that it does not go on half set up.
void setMode(const QString &name, mode_t mode) { QCOMPARE(::chmod(QFile::encodeName(name).constData(), mode), 0); }

void must(bool ok) { QVERIFY(ok); }

// The link text is used exactly as given, so a relative target is resolved from the link's own
// folder.
void makeLink(const QString &target, const QString &name)
{
    TKL_CHECKED(must(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(name).constData()) == 0));
}

// The caller checks the answer, as st is unset when it is false.
[[nodiscard]] bool statOf(const QString &name, struct stat &st)
{
    // stat follows links, so for a link this gives its target's inode and owner.
    return ::stat(QFile::encodeName(name).constData(), &st) == 0;
}

// One WriteString call of a data row; a row's writes are applied in list order.
struct Write {
    QByteArray section;
    QByteArray key;
    QByteArray value;
};
using Writes = QList<Write>;

// About 10 MB of "[big]" keys in LF lines, one value changed and one key
// added; the expected file is built alongside, independent of the writer.
void addTenMegabyteRow()
{
    // Each line is about 40 bytes, so 250,000 lines pass 10 MB (checked below); the key at index
    // 125,000 is the one changed.
    const int lines = 250000;
    const int changed = lines / 2;
    QByteArray in;
    QByteArray out;
    in.reserve(11 << 20);
    out.reserve(11 << 20);
    in += "[big]\n";
    out += "[big]\r\n";
    for (int i = 0; i < lines; ++i) {
        const QByteArray key = "key" + QByteArray::number(i);
        const QByteArray line = key + "=value of the key number " + QByteArray::number(i);
        in += line + '\n';
        out += (i == changed ? key + "=changed" : line) + "\r\n";
    }
    in += "[TKL]\ntkfullscreen=0\n";
    out += "\r\n[TKL]\r\ntkfullscreen=0\r\nadded=1\r\n";
    QVERIFY(in.size() > 10'000'000);
    QTest::newRow("10 MB file") << in
                                << Writes{{"big", "key" + QByteArray::number(changed), "changed"}, {"TKL", "added", "1"}}
                                << out;
}

// Ways to make the file or its folder unusable, applied by prepare to a file that already exists
// with content.
enum Setup {
    Folder,
    LinkToFolder,
    Unreadable,
    ReadOnly,
    ReadOnlyInWritableFolder,
    MissingInReadOnlyFolder,
    Fifo,
    Device,
    DanglingLink,
    TooBig, // a sparse file far bigger than the memory the reader may use
};

// Whether a check on this setup must run as "nobody": root could read or
// write the file anyway.
bool checkedAsNobody(Setup setup)
{
    // Only the permission setups need a non-root user; the other setups refuse even root because
    // of the file's kind or size.
    switch (setup) {
    case Unreadable:
    case ReadOnly:
    case ReadOnlyInWritableFolder:
    case MissingInReadOnlyFolder:
        return true;
    case Folder:
    case LinkToFolder:
    case Fifo:
    case Device:
    case DanglingLink:
    case TooBig:
        return false;
    }
    // Reached only for a value outside the enum.
    return false;
}

// Runs inside a WorkDir.
void prepare(Setup setup)
{
    // Setups that replace the name remove the file first; the others change the mode of the
    // existing file or folder.
    const QByteArray name = QFile::encodeName(kName);
    switch (setup) {
    case Folder:
        QFile::remove(kName);
        TKL_CHECKED(must(QDir().mkdir(kName)));
        return;
    case LinkToFolder:
        QFile::remove(kName);
        TKL_CHECKED(must(QDir().mkdir(QStringLiteral("folder"))));
        TKL_CHECKED(makeLink(QStringLiteral("folder"), kName));
        return;
    case Unreadable:
        TKL_CHECKED(setMode(kName, 0000));
        return;
    case ReadOnly:
        TKL_CHECKED(setMode(kName, 0444));
        return;
    case ReadOnlyInWritableFolder:
        TKL_CHECKED(setMode(kName, 0444));
        // The folder lets anyone create names, so only the file's own mode stands in the way.
        TKL_CHECKED(setMode(QDir::currentPath(), 0777));
        return;
    case MissingInReadOnlyFolder:
        QFile::remove(kName);
        // Without the file and without write access to the folder, nothing can be created.
        TKL_CHECKED(setMode(QDir::currentPath(), 0555));
        return;
    case Fifo:
        QFile::remove(kName);
        TKL_CHECKED(must(::mkfifo(name.constData(), 0666) == 0));
        return;
    case Device:
        QFile::remove(kName);
        TKL_CHECKED(makeLink(QStringLiteral("/dev/zero"), kName));
        return;
    case DanglingLink:
        QFile::remove(kName);
        TKL_CHECKED(makeLink(QStringLiteral("nowhere/ov.cfg"), kName));
        return;
    case TooBig:
        // off_t(64) << 30 is 68,719,476,736 bytes, made by truncate so the file is sparse and
        // takes no blocks.
        TKL_CHECKED(must(::truncate(name.constData(), off_t(64) << 30) == 0));
        return;
    }
}

// A FIFO opened for reading would block until a writer comes; the alarm
// turns such a hang into a failed run instead of a stuck one.
template <typename F>
QString guardedFailureOf(bool asNobody, F f)
{
    // The AsNobody lives in the optional until the function returns, so only this call is
    // affected.
    std::optional<AsNobody> nobody;
    if (asNobody)
        nobody.emplace();
    ::alarm(10);
    const QString message = failureOf(f);
    ::alarm(0);
    return message;
}

// A settings file, far bigger than a page, from which start-up restores
// "tkfullscreen" and so writes it. Given in LF lines, it grows to this.
QByteArray restoredFile()
{
    // About 40 bytes per filler line, so 2000 lines make roughly 80 KB.
    QByteArray bytes = "[TKL]\r\nsaveoptions=1\r\ntkfullscreen=1\r\n\r\n[filler]\r\n";
    for (int i = 0; i < 2000; ++i)
        bytes += "key" + QByteArray::number(i) + "=a value that only fills the file\r\n";
    return bytes;
}

struct ProbeRun {
    // Stays -1 when the run times out or ends by a signal.
    int exitCode = -1; // -1: killed or timed out
    QString out;
};

// The launcher's real start-up in the current folder, as user nobody, under
// a file-size limit (0: none).
ProbeRun runProbeAsNobody(rlim_t sizeLimit)
{
    // The build folder may lie where that user cannot reach it.
    const QString copy = QDir::current().filePath(QStringLiteral("tkl_probe"));
    // The copy lies in the work folder, which user 65534 can reach.
    QFile::copy(QStringLiteral(TKL_PROBE), copy);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Added on top of the test's own environment.
    env.insert(QStringLiteral("TKL_PROBE_QUIT"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    // The probe's stderr goes straight to the test's stderr; only stdout is collected into out.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child between fork and exec, so the size limit applies to setpriv and, inherited
    // across exec, to the probe, never to the test; 0 sets no limit.
    p.setChildProcessModifier([sizeLimit] {
        const struct rlimit limit = {sizeLimit, sizeLimit};
        if (sizeLimit)
            ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    // setpriv switches the real and effective ids to 65534 and clears the supplementary groups, so
    // root's groups cannot grant access.
    p.start(QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), copy});
    ProbeRun run;
    // After 60 s the probe is killed, and exitCode stays -1.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    QFile::remove(copy);
    // An abnormal exit keeps -1, so callers that expect 0 or 217 fail.
    if (p.exitStatus() == QProcess::NormalExit)
        run.exitCode = p.exitCode();
    run.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    return run;
}

QByteArrayList namesHere()
{
    QByteArrayList names;
    // Works on raw bytes via readdir, so names that are not UTF-8 come back unchanged; a folder
    // that cannot be opened gives an empty list.
    DIR *dir = ::opendir(".");
    while (const struct dirent *entry = dir ? ::readdir(dir) : nullptr) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << entry->d_name;
    }
    if (dir)
        ::closedir(dir);
    return names;
}

// Files named as bytes in the current folder, which Qt's own names cannot
// reach when the folder's name is no UTF-8.
QByteArray readHere(const char *name)
{
    QByteArray bytes;
    // A missing or unreadable file yields empty bytes, as an empty file does; reads go in 4 KiB
    // pieces until EOF.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    if (fd >= 0)
        ::close(fd);
    return bytes;
}


// Runs `job` in a child process once `enter` has set that child up (an
// empty answer) and gives the job's failure message, "(no error)",
// "(died)", or what `enter` answered. The child shares the current folder.
QString runInChild(const std::function<QByteArray()> &enter, const std::function<void()> &job)
{
    // One pipe carries the child's message to the parent.
    int out[2];
    if (::pipe(out) != 0)
        return QStringLiteral("(no pipe)");
    const pid_t child = ::fork();
    // The child is a copy of the whole test process; it reports through the pipe and ends with
    // _exit, which skips the destructors and exit handlers of the copied Qt test state.
    if (child == 0) {
        ::close(out[0]);
        QByteArray message = enter();
        // The job runs only when enter answered empty; otherwise enter's answer is the message.
        if (message.isEmpty()) {
            try {
                message = failureOf(job).toUtf8();
            } catch (...) {
                // Escaping, it would run the remaining tests again in this copy.
                message = "(other exception)";
            }
        }
        [[maybe_unused]] const ssize_t n = ::write(out[1], message.constData(), size_t(message.size()));
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray message;
    char buffer[256];
    ssize_t n;
    // Reads until EOF, which comes only after the child's write end closes when it exits; this is
    // why the parent closed its own write end first.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        message.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives "(died)" whatever it managed to write.
    return WIFEXITED(status) ? QString::fromUtf8(message) : QStringLiteral("(died)");
}

bool become(uid_t uid, gid_t gid, const std::vector<gid_t> &groups)
{
    // Groups, then gid, then uid: setgroups and setresgid need privileges that are gone once the
    // uid changes. An empty vector clears all supplementary groups.
    return ::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(gid, gid, gid) == 0
           && ::setresuid(uid, uid, uid) == 0;
}

// As that user with those groups.
QString runAs(uid_t uid, gid_t gid, const std::vector<gid_t> &groups, const std::function<void()> &job)
{
    return runInChild([&] { return become(uid, gid, groups) ? QByteArray() : "(cannot become the user)"; }, job);
}

bool writeProcFile(const char *name, const QByteArray &text)
{
    // The whole text must go in one write; a short write counts as failure, since the map files
    // take one write each.
    const int fd = ::open(name, O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// Starts with "(no user namespace" where the system allows none.
const QByteArray kNoNamespace = "(no user namespace";

// As that user in a user namespace of its own that maps only the user
// (unshare -U --map-current-user), as a sandbox does: every other owner
// shows as the overflow id there.
QString runAsInNamespace(uid_t uid, const std::function<void()> &job)
{
    return runInChild(
        [uid] {
            // The group id is set equal to the uid, with no supplementary groups.
            if (!become(uid, uid, {}))
                return QByteArray("(cannot become the user)");
            // The new user's /proc/self would be root's, barring the maps.
            ::prctl(PR_SET_DUMPABLE, 1);
            // An error here yields a message starting with kNoNamespace, which the caller uses to
            // skip.
            if (::unshare(CLONE_NEWUSER) != 0)
                return kNoNamespace + ": " + QByteArray(std::strerror(errno)) + ')';
            // "uid uid 1" maps that single id to itself, e.g. "1001 1001 1\n"; setgroups must say
            // "deny" before an unprivileged process may write gid_map.
            const QByteArray map = QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1\n";
            if (!writeProcFile("/proc/self/uid_map", map) || !writeProcFile("/proc/self/setgroups", "deny")
                || !writeProcFile("/proc/self/gid_map", map))
                return kNoNamespace + ": cannot map the user: " + QByteArray(std::strerror(errno)) + ')';
            return QByteArray();
        },
        job);
}

// Under an address-space limit that leaves the child about a gigabyte more
// than it already uses.
QString runWithLittleMemory(const std::function<void()> &job)
{
    return runInChild(
        [] {
            QFile statm(QStringLiteral("/proc/self/statm"));
            // The first field of statm is the program's total size in pages; if statm cannot be
            // read, pages stays 0 and no limit is set.
            const qint64 pages = statm.open(QIODevice::ReadOnly) ? statm.readAll().split(' ').value(0).toLongLong() : 0;
            // For instance 50,000 pages × 4096 bytes ≈ 205 MB, plus 1 GiB, is the address-space
            // ceiling.
            const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 30);
            const struct rlimit rl = {limit, limit};
            return pages > 0 && ::setrlimit(RLIMIT_AS, &rl) == 0 ? QByteArray() : "(no address-space limit)";
        },
        job);
}

// How a job on a refused setup fails: as nobody where root would get past
// the refusal, with little memory where the file is too big to hold.
QString refusalOf(Setup setup, const std::function<void()> &job)
{
    // TooBig runs in a child under the memory limit, so holding 64 GiB must fail even for root.
    // Every other setup runs in this process under the alarm, as nobody where checkedAsNobody says
    // so.
    return setup == TooBig ? runWithLittleMemory(job) : guardedFailureOf(checkedAsNobody(setup), job);
}

// A file system of that type mounted on a new folder of that name, and
// unmounted again; needs root. ext2 and ext4 get a small image of their own
// (`kilobytes` big, no blocks kept for root) on a loop device.
class Mount {
public:
    // The path is absolute and encoded once, so the destructor unmounts the right place even after
    // the current folder changes.
    Mount(const QString &folder, const QByteArray &type, int kilobytes = 4096)
        : path_(QFile::encodeName(QDir::current().filePath(folder)))
    {
        // If the folder cannot be made, mounted_ stays false and callers skip.
        if (!QDir().mkdir(folder))
            return;
        if (!type.startsWith("ext")) {
            // A non-ext type such as ramfs or tmpfs is mounted with the type's name as its source.
            mounted_ = ::mount(type.constData(), path_.constData(), type.constData(), 0, nullptr) == 0;
            return;
        }
        const QString image = QDir::current().filePath(folder + QStringLiteral(".img"));
        QFile file(image);
        // Each step runs only if the one before succeeded: an image of kilobytes × 1024 bytes,
        // mkfs with no reserved blocks (-m 0) and no journal, then a loop mount.
        mounted_ = file.open(QIODevice::WriteOnly) && file.resize(qint64(kilobytes) * 1024)
                   && QProcess::execute(QStringLiteral("mkfs.") + QString::fromLatin1(type),
                                        {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"), QStringLiteral("0"),
                                         QStringLiteral("-O"), QStringLiteral("^has_journal"), image}) == 0
                   && QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image,
                                                                  QFile::decodeName(path_)}) == 0;
    }
    // MNT_DETACH unmounts lazily, so a mount that is still busy is detached anyway.
    ~Mount()
    {
        if (mounted_)
            ::umount2(path_.constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    QByteArray path_;
    bool mounted_ = false;
};

// Every extended attribute of the file (its ACL among them), name and value.
QByteArrayList xattrsOf(const QString &name)
{
    const QByteArray path = QFile::encodeName(name);
    // Names come back NUL-separated in a 4 KiB buffer; a failed call (size < 0) yields no names.
    QByteArray list(4096, '\0');
    const ssize_t size = ::listxattr(path.constData(), list.data(), size_t(list.size()));
    QByteArrayList result;
    for (const QByteArray &key : list.left(size < 0 ? 0 : size).split('\0')) {
        if (key.isEmpty())
            continue;
        QByteArray value(4096, '\0');
        const ssize_t n = ::getxattr(path.constData(), key.constData(), value.data(), size_t(value.size()));
        // Each entry is "name=" followed by the value in hex, read through a buffer of up to 4
        // KiB.
        result << key + '=' + value.left(n < 0 ? 0 : n).toHex();
    }
    // Sorted so the order the kernel lists attributes in does not affect comparisons.
    std::sort(result.begin(), result.end());
    return result;
}

// The file's inode flags (chattr's), or the error that kept them unread.
int inodeFlags(const QString &name, int &flags)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO; errno is returned so callers can tell
    // ENOTTY or EOPNOTSUPP apart, and flags is left untouched on error.
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

// Works on folders too; the error, or 0.
int setNoDump(const QString &name)
{
    // O_RDONLY opens a folder as well as a file, so the flag can be set on either.
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int flags = 0;
    int error = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
    // Read, OR in FS_NODUMP_FL, write back, so the other flags are kept; the write is tried only
    // after the read succeeded.
    flags |= FS_NODUMP_FL;
    if (error == 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
        error = errno;
    ::close(fd);
    return error;
}

} // namespace

// Lets Writes be used as a QTest data column.
Q_DECLARE_METATYPE(Writes)

namespace {
// One link made by followsLinkInSharedFolderOnlyIfTrusted, in list order.
struct Link {
    QString name;
    QString text; // for a hard link, the file it names again
    // The uid and gid given to a symbolic link with lchown; hard links skip the lchown.
    uint owner;
    bool hard = false; // made by root, so it is the file's owner's
};
using Links = QList<Link>;
} // namespace
Q_DECLARE_METATYPE(Links)

class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and data row, so an observer that captures a
    // test's locals cannot outlive that test.
    void cleanup() { TIniFile::setWriteObserver({}); }

    void readsValues_data();
    void readsValues();
    void writesWholeFile_data();
    void writesWholeFile();
    void createsMissingFileEmpty();
    void keepsWhatAnotherWriterAdded();
    void recreatesDeletedFile_data();
    void recreatesDeletedFile();
    void namesFileRelativeToWorkingDirectory();
    void refusesToCreate_data();
    void refusesToCreate();
    void refusesToWrite_data();
    void refusesToWrite();
    void keepsFileWhenDiskIsFull();
    void writesInPlaceInReadOnlyFolder_data();
    void writesInPlaceInReadOnlyFolder();
    void givesBackReservationOnFullDisk();
    void keepsOwner_data();
    void keepsOwner();
    void writesEveryNameOfHardLinkedFile();
    void keepsInodeFlags_data();
    void keepsInodeFlags();
    void keepsAclAndAttributes_data();
    void keepsAclAndAttributes();
    void writesInPlaceWhereRenameIsRefused_data();
    void writesInPlaceWhereRenameIsRefused();
    void waitsForAnotherSave_data();
    void waitsForAnotherSave();
    void startUpWriteUnderSizeLimit_data();
    void startUpWriteUnderSizeLimit();
    void killedSaveLeavesFileAndItsLeftoverGoes();
    void writesInFolderNamedWithAnyBytes_data();
    void writesInFolderNamedWithAnyBytes();
    void keepsSymlink_data();
    void keepsSymlink();
    void followsLinkInSharedFolderOnlyIfTrusted_data();
    void followsLinkInSharedFolderOnlyIfTrusted();
    void keepsPermissionsAndOwner_data();
    void keepsPermissionsAndOwner();
    void tellsObserverOnceOnDisk();
};

void TestIniFile::readsValues_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    // Blanks around names and values go, one pair of quotes goes, and ASCII letters in section and
    // key names compare without case.
    QTest::newRow("blanks, quotes and case") << QByteArray("[tkl]\n TKFullScreen = \"1\" \n") << QByteArray("TKL") << QByteArray("tkfullscreen") << QByteArray("1");
    QTest::newRow("blanks in brackets belong to the name") << QByteArray("[ TKL ]\nk=1\n") << QByteArray("TKL") << QByteArray("k") << kDefault;
    QTest::newRow("section named with its blanks") << QByteArray("[ TKL ]\nk=1\n") << QByteArray(" TKL ") << QByteArray("k") << QByteArray("1");
    // The first section of a name wins; a later section of the same name is never read, even for
    // keys found only there.
    QTest::newRow("first of two sections counts") << QByteArray("[TKL]\na=1\n[tkl]\na=2\nb=3\n") << QByteArray("TKL") << QByteArray("a") << QByteArray("1");
    QTest::newRow("second section of a name unseen") << QByteArray("[TKL]\na=1\n[tkl]\na=2\nb=3\n") << QByteArray("TKL") << QByteArray("b") << kDefault;
    QTest::newRow("first of two keys counts") << QByteArray("[s]\nk=1\nK=2\n") << QByteArray("s") << QByteArray("k") << QByteArray("1");
    // Folding covers a-z only; bytes above 0x7F must match exactly, in keys and in section names.
    QTest::newRow("Latin-1 letters not folded") << QByteArray("[s]\n\xE4=1\n") << QByteArray("s") << QByteArray("\xC4") << kDefault;
    QTest::newRow("Latin-1 name matches itself") << QByteArray("[s]\n\xE4=1\n") << QByteArray("S") << QByteArray("\xE4") << QByteArray("1");
    QTest::newRow("UTF-8 letters not folded") << QByteArray("[s]\n\xC3\xA4=1\n") << QByteArray("s") << QByteArray("\xC3\x84") << kDefault;
    QTest::newRow("section folds a-z only") << QByteArray("[\xE4s]\nk=1\n") << QByteArray("\xC4S") << QByteArray("k") << kDefault;
    // CR, LF and CR LF each end a line, so LF followed by CR counts as two ends with an empty line
    // between them.
    QTest::newRow("lone CR ends lines") << QByteArray("[s]\ra=1\rb=2\r") << QByteArray("s") << QByteArray("b") << QByteArray("2");
    QTest::newRow("mixed line ends") << QByteArray("[s]\r\na=1\nb=2\rc=3\n\rd=4\r\n") << QByteArray("s") << QByteArray("c") << QByteArray("3");
    QTest::newRow("last line without end") << QByteArray("[s]\r\nk=v") << QByteArray("s") << QByteArray("k") << QByteArray("v");
    // Bytes from NUL up to the space are trimmed like blanks at both ends of section lines, keys
    // and values.
    QTest::newRow("NULs and controls at line ends") << bytes("\x00 [s]\t\x00\n\x01\x02k \x00= v\x1f\x00\r\n") << QByteArray("s") << QByteArray("k") << QByteArray("v");
    QTest::newRow("DEL is no blank") << QByteArray("[s]\nk=v\x7f\n") << QByteArray("s") << QByteArray("k") << QByteArray("v\x7f");
    QTest::newRow("= inside the value") << QByteArray("[s]\nk = a=b\n") << QByteArray("s") << QByteArray("k") << QByteArray("a=b");
    QTest::newRow("empty value") << QByteArray("[s]\nk=\n") << QByteArray("s") << QByteArray("k") << QByteArray("");
    QTest::newRow("blank value") << QByteArray("[s]\nk= \t \n") << QByteArray("s") << QByteArray("k") << QByteArray("");
    QTest::newRow("quote at the start only") << QByteArray("[s]\nk=\"abc\n") << QByteArray("s") << QByteArray("k") << QByteArray("\"abc");
    QTest::newRow("quote at the end only") << QByteArray("[s]\nk=abc\"\n") << QByteArray("s") << QByteArray("k") << QByteArray("abc\"");
    QTest::newRow("lone quote") << QByteArray("[s]\nk=\"\n") << QByteArray("s") << QByteArray("k") << QByteArray("\"");
    QTest::newRow("empty quotes") << QByteArray("[s]\nk=\"\"\n") << QByteArray("s") << QByteArray("k") << QByteArray("");
    // Only the outer pair of quotes is removed, and only when the value both starts and ends with
    // a quote.
    QTest::newRow("one pair of quotes goes") << QByteArray("[s]\nk=\"\"x\"\"\n") << QByteArray("s") << QByteArray("k") << QByteArray("\"x\"");
    QTest::newRow("blanks inside quotes stay") << QByteArray("[s]\nk=\" a \"\n") << QByteArray("s") << QByteArray("k") << QByteArray(" a ");
    QTest::newRow("missing section") << QByteArray("[s]\nk=1\n") << QByteArray("t") << QByteArray("k") << kDefault;
    QTest::newRow("missing key") << QByteArray("[s]\nk=1\n") << QByteArray("s") << QByteArray("x") << kDefault;
    QTest::newRow("empty file") << QByteArray() << QByteArray("s") << QByteArray("k") << kDefault;
    // Keys above the first section belong to no section.
    QTest::newRow("key before any section") << QByteArray("k=1\n[s]\n") << QByteArray("s") << QByteArray("k") << kDefault;
    QTest::newRow("comment is no key") << QByteArray("[s]\n;k=1\n") << QByteArray("s") << QByteArray(";k") << kDefault;
    QTest::newRow("line without = is no key") << QByteArray("[s]\nk\n") << QByteArray("s") << QByteArray("k") << kDefault;
    // A line starting with '[' is a section only when it ends with ']'; otherwise it may be a key
    // whose name starts with '['.
    QTest::newRow("key named with a bracket") << QByteArray("[s]\n[t=1\n") << QByteArray("s") << QByteArray("[t") << QByteArray("1");
    QTest::newRow("bracketed line with = is a section") << QByteArray("[s]\n[t=1]\nx=2\n") << QByteArray("t=1") << QByteArray("x") << QByteArray("2");
    QTest::newRow("empty names") << QByteArray("[]\n=v\n") << QByteArray("") << QByteArray("") << QByteArray("v");
}

void TestIniFile::readsValues()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    TKL_WORK_DIR(dir);
    TKL_CHECKED(dir.write(kName, file));
    // The constructor reads the file once; ReadString answers from that copy.
    const TIniFile ini(kName);
    QCOMPARE(ini.ReadString(section, key, kDefault), expected);
}

void TestIniFile::writesWholeFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QByteArray>("expected");

    // Every line written ends in CR LF, and sections are separated by exactly one blank line.
    QTest::newRow("two writes into an empty file")
        << QByteArray() << Writes{{"TKL", "tkfullscreen", "1"}, {"ruvivizo", "heart_beep", "1"}}
        << QByteArray("[TKL]\r\ntkfullscreen=1\r\n\r\n[ruvivizo]\r\nheart_beep=1\r\n");
    // Names are matched without case but keep the file's spelling; the value is written bare.
    QTest::newRow("names keep their spelling, quotes and blanks go")
        << QByteArray("[tkl]\n TKFullScreen = \"1\" \n") << Writes{{"TKL", "tkfullscreen", "0"}}
        << QByteArray("[tkl]\r\nTKFullScreen=0\r\n");
    // A new key goes after the last line of its section, comments included, spelled as the caller
    // gave it.
    QTest::newRow("new key last in its section, after comments")
        << QByteArray("[s]\na=1\n;note\n[t]\nb=2\n") << Writes{{"S", "New", "x"}}
        << QByteArray("[s]\r\na=1\r\n;note\r\nNew=x\r\n\r\n[t]\r\nb=2\r\n");
    QTest::newRow("new section last, spelled as given")
        << QByteArray("[s]\na=1\n") << Writes{{"NewSec", "Key", "v"}}
        << QByteArray("[s]\r\na=1\r\n\r\n[NewSec]\r\nKey=v\r\n");
    // Inside sections, lines are trimmed, blank lines dropped and key lines rewritten as
    // key=value; lines above the first section are only trimmed, so x = "1" keeps its form.
    QTest::newRow("comments and loose lines stay in place")
        << QByteArray("  ; top\nloose line\nx = \"1\"\n[s]\n\n  no key  \n;c = \"1\"\na = \"q\"\n\n\n[t]\n")
        << Writes{{"t", "k", "v"}}
        << QByteArray("; top\r\nloose line\r\nx = \"1\"\r\n[s]\r\nno key\r\n;c = \"1\"\r\na=q\r\n\r\n[t]\r\nk=v\r\n");
    // No blank line is put between the lines above the first section and that section.
    QTest::newRow("lines before any section, then a new one")
        << QByteArray("; hello\n") << Writes{{"s", "k", "v"}}
        << QByteArray("; hello\r\n[s]\r\nk=v\r\n");
    QTest::newRow("only the first of two sections")
        << QByteArray("[s]\na=1\n[S]\na=2\n") << Writes{{"s", "A", "9"}}
        << QByteArray("[s]\r\na=9\r\n\r\n[S]\r\na=2\r\n");
    // A key missing from the first same-named section is added there, even though the later
    // section has it.
    QTest::newRow("key added to the first of two sections")
        << QByteArray("[s]\nx=1\n[s]\na=2\n") << Writes{{"s", "a", "9"}}
        << QByteArray("[s]\r\nx=1\r\na=9\r\n\r\n[s]\r\na=2\r\n");
    QTest::newRow("only the first of two keys")
        << QByteArray("[s]\nk=1\nK=2\n") << Writes{{"s", "k", "9"}}
        << QByteArray("[s]\r\nk=9\r\nK=2\r\n");
    // Empty sections also get their blank line, and a last line without an end gains CR LF.
    QTest::newRow("empty sections keep their blank line")
        << QByteArray("[a]\n[b]\n[c]") << Writes{{"b", "k", "v"}}
        << QByteArray("[a]\r\n\r\n[b]\r\nk=v\r\n\r\n[c]\r\n");
    QTest::newRow("bytes pass unchanged, Latin-1 not folded")
        << QByteArray("[s]\n\xE4=\xFF\xFE\n") << Writes{{"s", "\xC4", "\x80"}}
        << QByteArray("[s]\r\n\xE4=\xFF\xFE\r\n\xC4=\x80\r\n");
    // Lone CRs and NULs end lines and are trimmed like blanks: " a=1" becomes "a=1".
    QTest::newRow("lone CR and NUL line ends")
        << bytes("[s]\r\x00 a=1\x00\rb=2") << Writes{{"s", "b", "3"}}
        << QByteArray("[s]\r\na=1\r\nb=3\r\n");
    // Lines of blanks alone vanish, leaving only the new section.
    QTest::newRow("blank lines only")
        << QByteArray(" \r\n\t\n\n") << Writes{{"s", "k", "v"}}
        << QByteArray("[s]\r\nk=v\r\n");
    // Through TKL_CHECKED, since the row builder uses QVERIFY.
    TKL_CHECKED(addTenMegabyteRow());
}

void TestIniFile::writesWholeFile()
{
    QFETCH(QByteArray, file);
    QFETCH(Writes, writes);
    QFETCH(QByteArray, expected);
    TKL_WORK_DIR(dir);
    TKL_CHECKED(dir.write(kName, file));
    TIniFile ini(kName);
    for (const Write &w : writes)
        ini.WriteString(w.section, w.key, w.value);

    QVERIFY(dir.read(kName) == expected); // QCOMPARE would print megabytes
    // A fresh object reads what is on disk, so matching answers from both show the object's copy
    // and the file agree.
    const TIniFile fresh(kName);
    for (const Write &w : writes) {
        QCOMPARE(ini.ReadString(w.section, w.key, kDefault), w.value);
        QCOMPARE(fresh.ReadString(w.section, w.key, kDefault), w.value);
    }
}

void TestIniFile::createsMissingFileEmpty()
{
    TKL_WORK_DIR(dir);
    // A missing name is created as an empty regular file, and reads then give the default.
    const TIniFile ini(kName);
    const QFileInfo info(dir.file(kName));
    QVERIFY(info.isFile());
    QCOMPARE(info.size(), 0);
    QCOMPARE(ini.ReadString("TKL", "tkfullscreen", kDefault), kDefault);
}

void TestIniFile::keepsWhatAnotherWriterAdded()
{
    TKL_WORK_DIR(dir);
    TKL_CHECKED(dir.write(kName, "[TKL]\r\na=1\r\n"));
    TIniFile ini(kName);
    // Each write rereads the file before changing it, so what another program appends between
    // saves survives.
    ini.WriteString("TKL", "a", "2");
    {
        QFile other(kName);
        QVERIFY(other.open(QIODevice::Append));
        other.write("b=from editor\r\n[editor]\r\nc=3\r\n");
    }
    QCOMPARE(ini.ReadString("TKL", "b", kDefault), kDefault); // answers from its own copy

    ini.WriteString("TKL", "a", "3");
    // The editor's section is kept, with a blank line before it, and b stays in [TKL] after a.
    QCOMPARE(dir.read(kName), QByteArray("[TKL]\r\na=3\r\nb=from editor\r\n\r\n[editor]\r\nc=3\r\n"));
    QCOMPARE(ini.ReadString("TKL", "b", kDefault), QByteArray("from editor"));
    QCOMPARE(ini.ReadString("editor", "c", kDefault), QByteArray("3"));
}

void TestIniFile::recreatesDeletedFile_data()
{
    QTest::addColumn<bool>("writeFirst");
    QTest::newRow("deleted after create") << false;
    QTest::newRow("deleted after a write") << true;
}

void TestIniFile::recreatesDeletedFile()
{
    QFETCH(bool, writeFirst);
    TKL_WORK_DIR(dir);
    TKL_CHECKED(dir.write(kName, "[TKL]\r\na=1\r\n\r\n[x]\r\nb=2\r\n"));
    TIniFile ini(kName);
    if (writeFirst)
        ini.WriteString("TKL", "a", "5");
    // Removed behind the object's back, after the constructor or after a write.
    QVERIFY(QFile::remove(kName));

    ini.WriteString("TKL", "c", "3");
    // The next write starts from no file at all, not from the object's copy: a=1 and the [x]
    // section are gone.
    QCOMPARE(dir.read(kName), QByteArray("[TKL]\r\nc=3\r\n"));
    QCOMPARE(ini.ReadString("x", "b", kDefault), kDefault);
    QCOMPARE(ini.ReadString("TKL", "c", kDefault), QByteArray("3"));
}

void TestIniFile::namesFileRelativeToWorkingDirectory()
{
    TKL_WORK_DIR(first);
    TKL_CHECKED(first.write(kName, "[s]\r\nk=first\r\n"));
    TIniFile ini(kName);
    {
        TKL_WORK_DIR(second);
        TKL_CHECKED(second.write(kName, "[s]\r\nk=second\r\n"));
        // The write goes to the file in the folder current at the time of the write, not at
        // construction.
        ini.WriteString("s", "n", "1");
        QCOMPARE(second.read(kName), QByteArray("[s]\r\nk=second\r\nn=1\r\n"));
    }
    QCOMPARE(first.read(kName), QByteArray("[s]\r\nk=first\r\n"));
}

void TestIniFile::refusesToCreate_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<QString>("message");
    // createFailure for names that cannot be made into a new file; openFailure where the existing
    // name cannot be opened as a regular file.
    QTest::newRow("folder named ov.cfg") << int(Folder) << createFailure();
    QTest::newRow("link to a folder") << int(LinkToFolder) << createFailure();
    QTest::newRow("missing in a read-only folder") << int(MissingInReadOnlyFolder) << createFailure();
    QTest::newRow("unreadable file") << int(Unreadable) << openFailure();
    QTest::newRow("FIFO") << int(Fifo) << openFailure();
    QTest::newRow("link to a device") << int(Device) << openFailure();
    QTest::newRow("dangling link") << int(DanglingLink) << openFailure();
    QTest::newRow("too big to hold in memory") << int(TooBig) << openFailure();
}

void TestIniFile::refusesToCreate()
{
    QFETCH(int, setup);
    QFETCH(QString, message);
    TKL_WORK_DIR(dir);
    TKL_CHECKED(dir.write(kName, "[TKL]\r\na=1\r\n"));
    TKL_CHECKED(prepare(Setup(setup)));
    // Taken after prepare, so the comparison shows the attempt itself changed nothing; a FIFO, for
    // instance, must not be opened.
    const QByteArray before = snapshot(kName);

    // Only construction; the constructor itself must throw.
    QCOMPARE(refusalOf(Setup(setup), [] { TIniFile ini(kName); }), message);
    QCOMPARE(snapshot(kName), before);
}

void TestIniFile::refusesToWrite_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("replaced by a folder") << int(Folder) << createFailure();
    QTest::newRow("read-only file") << int(ReadOnly) << createFailure();
    QTest::newRow("read-only file in a writable folder") << int(ReadOnlyInWritableFolder) << createFailure();
    QTest::newRow("made unreadable") << int(Unreadable) << openFailure();
    QTest::newRow("replaced by a FIFO") << int(Fifo) << openFailure();
    QTest::newRow("replaced by a link to a device") << int(Device) << openFailure();
    QTest::newRow("replaced by a dangling link") << int(DanglingLink) << openFailure();
    QTest::newRow("grown too big to hold in memory") << int(TooBig) << openFailure();
}

void TestIniFile::refusesToWrite()
{
    QFETCH(int, setup);
    QFETCH(QString, message);
    TKL_WORK_DIR(dir);
    TKL_CHECKED(dir.write(kName, "[TKL]\r\na=1\r\n"));
    // Made while the file is still fine; the setup breaks it afterwards.
    TIniFile ini(kName);
    int told = 0;
    TIniFile::setWriteObserver([&](const QByteArray &, const QByteArray &, const QByteArray &) { ++told; });
    TKL_CHECKED(prepare(Setup(setup)));
    const QByteArray before = snapshot(kName);

    QCOMPARE(refusalOf(Setup(setup), [&] { ini.WriteString("TKL", "a", "2"); }), message);
    QCOMPARE(snapshot(kName), before);
    // No temporary name containing ".cfg." may be left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).filter(".cfg."), QStringList());
    // The observer must hear of no write that failed.
    QCOMPARE(told, 0);
    // The object's copy keeps the old value, since the write failed.
    QCOMPARE(ini.ReadString("TKL", "a", kDefault), QByteArray("1"));
}

void TestIniFile::keepsFileWhenDiskIsFull()
{
    TKL_WORK_DIR(dir);
    QByteArray old = "[TKL]\r\n";
    // 10 lines of 17 bytes plus 90 of 18, after "[TKL]\r\n", make 1797 bytes: readable, but more
    // than the 1024-byte limit lets any new file reach.
    for (int i = 0; i < 100; ++i)
        old += "key" + QByteArray::number(i) + "=some value\r\n";
    TKL_CHECKED(dir.write(kName, old));

    // The limit lets the old file be read but not a whole new one be written.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Exit codes: 0 for the create message, 1 if nothing was thrown, 2 for another message, 3
        // for another exception.
        int code = 1;
        try {
            TIniFile ini(kName);
            ini.WriteString("TKL", "added", QByteArray(4096, 'x'));
        } catch (const EPlatformError &e) {
            code = e.message() == createFailure() ? 0 : 2;
        } catch (...) {
            // Escaping, it would run the remaining tests again in this copy.
            code = 3;
        }
        ::_exit(code);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QVERIFY(dir.read(kName) == old);
    // No partial replacement may be left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{kName});
}

// A folder that cannot hold a second name, or whose rename could not be
// synced: the file is rewritten in place, on file systems that reserve
// blocks and on those that cannot (ramfs has neither fallocate nor a size),
// and a shorter content is cut exactly.
void TestIniFile::writesInPlaceInReadOnlyFolder_data()
{
    QTest::addColumn<QByteArray>("fileSystem"); // empty: the test's own folder
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("writerOwns"); // else root owns the file, mode 0666
    // grows is 32 bytes and grown 37; shrinks is 51 bytes and shrunk 37, so an in-place write must
    // cut 14 bytes off the end.
    const QByteArray grows = "[TKL]\r\na=1\r\n\r\n[other]\r\nkeep=me\r\n";
    const QByteArray grown = "[TKL]\r\na=1\r\nb=2\r\n\r\n[other]\r\nkeep=me\r\n";
    const QByteArray shrinks = "[TKL]\n   a   =   \"1\"   \n\n\n\n[other]\n  keep = me  \n\n\n";
    const QByteArray shrunk = "[TKL]\r\na=1\r\nb=2\r\n\r\n[other]\r\nkeep=me\r\n";
    // In these rows root owns the file with mode 0666 in a 0555 folder: nobody may write the file
    // but not add a name beside it.
    QTest::newRow("grows") << QByteArray() << grows << grown << 0555 << false;
    QTest::newRow("shrinks") << QByteArray() << shrinks << shrunk << 0555 << false;
    QTest::newRow("ramfs, grows") << QByteArray("ramfs") << grows << grown << 0555 << false;
    QTest::newRow("ramfs, shrinks") << QByteArray("ramfs") << shrinks << shrunk << 0555 << false;
    QTest::newRow("tmpfs, shrinks") << QByteArray("tmpfs") << shrinks << shrunk << 0555 << false;
    // A 4 MB ext2 image without a journal.
    QTest::newRow("ext2, grows") << QByteArray("ext2") << grows << grown << 0555 << false;
    // The writer could make and rename a replacement, but could not open
    // the folder to sync it: the rename might not last a power cut.
    QTest::newRow("own file, folder writable but not readable") << QByteArray() << grows << grown << 0733 << true;
}

void TestIniFile::writesInPlaceInReadOnlyFolder()
{
    QFETCH(QByteArray, fileSystem);
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, expected);
    QFETCH(int, folderMode);
    QFETCH(bool, writerOwns);
    if (::geteuid() != 0)
        QSKIP("needs root to write as another user");
    TKL_WORK_DIR(dir);
    std::optional<Mount> mount;
    QString folder = dir.path();
    if (!fileSystem.isEmpty()) {
        mount.emplace(QStringLiteral("mnt"), fileSystem);
        if (!mount->mounted())
            QSKIP(qPrintable(QStringLiteral("cannot mount %1 here").arg(QString::fromLatin1(fileSystem))));
        // The file goes in the mounted file system instead of the work folder.
        folder = dir.file(QStringLiteral("mnt"));
    }
    const QString file = folder + QStringLiteral("/ov.cfg");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
    f.close();
    if (writerOwns)
        QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    TKL_CHECKED(setMode(file, writerOwns ? 0644 : 0666));
    TKL_CHECKED(setMode(folder, mode_t(folderMode)));
    struct stat before;
    QVERIFY(statOf(file, before));

    QVERIFY(QDir::setCurrent(folder));
    // The child runs as 65534 with the target folder as its current folder.
    const QString message = runAs(65534, 65534, {}, [] { TIniFile(kName).WriteString("TKL", "b", "2"); });
    QVERIFY(QDir::setCurrent(dir.path()));

    QCOMPARE(message, QStringLiteral("(no error)"));
    QFile back(file);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), expected);
    struct stat after;
    QVERIFY(statOf(file, after));
    // The same inode proves the file was rewritten in place, not replaced.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_mode, before.st_mode);
    QStringList left = entriesOf(folder);
    // mkfs leaves lost+found on the ext2 image; it is not the writer's.
    left.removeOne(QStringLiteral("lost+found"));
    QCOMPARE(left, QStringList{kName});
}

// A disk too full for the new content: the write fails before any old byte
// changes, and the blocks it reserved on the way go back.
void TestIniFile::givesBackReservationOnFullDisk()
{
    if (::geteuid() != 0)
        QSKIP("needs root to mount and to write as another user");
    TKL_WORK_DIR(dir);
    // A 1 MiB ext4 image, so a few writes can fill it.
    Mount mount(QStringLiteral("mnt"), "ext4", 1024);
    if (!mount.mounted())
        QSKIP("cannot mount an ext4 image here");
    const QString folder = dir.file(QStringLiteral("mnt"));
    const QByteArray old = "[TKL]\r\na=1\r\n";
    QFile f(folder + QStringLiteral("/ov.cfg"));
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(old) == old.size());
    f.close();
    // Fill all but about 28 KB.
    QFile filler(folder + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    struct statfs fs;
    QVERIFY(::statfs(QFile::encodeName(folder).constData(), &fs) == 0);
    // Fills the free space but 28 KiB, far less than the 200 KiB value written below.
    QVERIFY(filler.write(QByteArray(qsizetype(fs.f_bavail * fs.f_bsize) - 28 * 1024, 'x')) > 0 && filler.flush());
    filler.close();
    ::sync();
    TKL_CHECKED(setMode(folder + QStringLiteral("/ov.cfg"), 0666));
    // A read-only folder makes the writer write in place, on the file itself.
    TKL_CHECKED(setMode(folder, 0555));
    QVERIFY(::statfs(QFile::encodeName(folder).constData(), &fs) == 0);
    const auto freeBefore = fs.f_bfree;

    QVERIFY(QDir::setCurrent(folder));
    const QString message = runAs(65534, 65534, {}, [] { TIniFile(kName).WriteString("TKL", "b", QByteArray(200 * 1024, 'v')); });
    QVERIFY(QDir::setCurrent(dir.path()));

    QCOMPARE(message, createFailure());
    QCOMPARE(dir.read(QStringLiteral("mnt/ov.cfg")), old);
    QVERIFY(::statfs(QFile::encodeName(folder).constData(), &fs) == 0);
    // Any block the failed write reserved must be free again.
    QCOMPARE(fs.f_bfree, freeBefore);
}

// Only root or the file's owner replaces it: a replacement made by anyone
// else would be theirs, and the owner might be locked out. Everyone else
// writes in place, leaving owner, group, mode and ACL as they were. The file
// and its folder are 1001:2000.
void TestIniFile::keepsOwner_data()
{
    QTest::addColumn<uint>("writer");
    QTest::addColumn<bool>("writerInGroup"); // 2000, the file's group
    QTest::addColumn<bool>("ownerInGroup");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<QString>("acl"); // an entry added to the file's ACL
    // A writer outside the group cannot give a replacement that group, and
    // writes in place anyway; a set-group-id folder gives it by itself.
    QTest::newRow("other user through an ACL entry") << 1002u << false << false << 02777 << 0640 << QStringLiteral("u:1002:rw");
    // The writer could replace the file, but the replacement would be the writer's, not 1001's.
    QTest::newRow("group member, owner outside the group") << 1002u << true << false << 0777 << 0660 << QString();
    QTest::newRow("group member, owner in the group") << 1002u << true << true << 0775 << 0664 << QString();
    // Only the owner's write changes the inode, as a replacement.
    QTest::newRow("owner, replaced") << 1001u << true << true << 0775 << 0664 << QString();
}

void TestIniFile::keepsOwner()
{
    QFETCH(uint, writer);
    QFETCH(bool, writerInGroup);
    QFETCH(bool, ownerInGroup);
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(QString, acl);
    if (::geteuid() != 0)
        QSKIP("needs root to set up other users");
    TKL_WORK_DIR(dir);
    TKL_CHECKED(dir.write(kName, "[TKL]\r\na=1\r\n"));
    const QByteArray here = QFile::encodeName(dir.path());
    const QByteArray file = QFile::encodeName(kName);
    // Folder and file both belong to 1001:2000 with the row's modes.
    QVERIFY(::chown(here.constData(), 1001, 2000) == 0 && ::chmod(here.constData(), mode_t(folderMode)) == 0);
    QVERIFY(::chown(file.constData(), 1001, 2000) == 0 && ::chmod(file.constData(), mode_t(fileMode)) == 0);
    if (!acl.isEmpty())
        QCOMPARE(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-m"), acl, kName}), 0);
    // Captured after setfacl, so the added ACL entry is part of what must be kept.
    const QByteArrayList attributes = xattrsOf(kName);
    struct stat before;
    QVERIFY(statOf(kName, before));
    const auto groups = [](bool member) { return member ? std::vector<gid_t>{2000} : std::vector<gid_t>{}; };

    const QString message = runAs(writer, writer, groups(writerInGroup), [] { TIniFile(kName).WriteString("TKL", "a", "2"); });

    QCOMPARE(message, QStringLiteral("(no error)"));
    QCOMPARE(dir.read(kName), QByteArray("[TKL]\r\na=2\r\n"));
    struct stat after;
    QVERIFY(statOf(kName, after));
    QCOMPARE(after.st_uid, uid_t(1001));
    QCOMPARE(after.st_gid, gid_t(2000));
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(xattrsOf(kName), attributes);
    // The inode changes exactly when the writer is the owner, 1001.
    QCOMPARE(after.st_ino != before.st_ino, writer == 1001);
    QCOMPARE(entriesOf(dir.path()), QStringList{kName});
    // The owner can still write afterwards, so the other user's write did not lock them out.
    QCOMPARE(runAs(1001, 1001, groups(ownerInGroup), [] { TIniFile(kName).WriteString("TKL", "a", "3"); }),
             QStringLiteral("(no error)"));
    QCOMPARE(dir.read(kName), QByteArray("[TKL]\r\na=3\r\n"));
}

// A replacement would leave the file's other name with the old bytes.
void TestIniFile::writesEveryNameOfHardLinkedFile()
{
    TKL_WORK_DIR(dir);
    TKL_CHECKED(dir.write(kName, "[TKL]\r\na=1\r\n"));
    const QString other = QStringLiteral("other.cfg");
    QVERIFY(::link("ov.cfg", "other.cfg") == 0);
    struct stat before;
    QVERIFY(statOf(kName, before));

    TIniFile(kName).WriteString("TKL", "a", "2");

    QCOMPARE(dir.read(kName), QByteArray("[TKL]\r\na=2\r\n"));
    QCOMPARE(dir.read(other), QByteArray("[TKL]\r\na=2\r\n"));
    struct stat after;
    QVERIFY(statOf(kName, after));
    QCOMPARE(after.st_ino, before.st_ino);
    // Still one inode with two names, so both names show the new bytes.
    QCOMPARE(after.st_nlink, nlink_t(2));
    // Sorted names: other.cfg comes before ov.cfg.
    QCOMPARE(entriesOf(dir.path()), (QStringList{other, kName}));
}

// The file keeps its own inode flags: a replacement starts without them,
// or with those its folder hands down.
void TestIniFile::keepsInodeFlags_data()
{
    QTest::addColumn<bool>("fileNoDump");
    QTest::addColumn<bool>("folderNoDump");
    QTest::newRow("file no-dump") << true << false;
    QTest::newRow("folder no-dump, file not") << false << true;
}

void TestIniFile::keepsInodeFlags()
{
    QFETCH(bool, fileNoDump);
    QFETCH(bool, folderNoDump);
    TKL_WORK_DIR(dir);
    TKL_CHECKED(dir.write(kName, "[TKL]\r\na=1\r\n"));
    int flags = 0;
    const int error = inodeFlags(kName, flags);
    // Some file systems have no inode flags at all.
    if (error == ENOTTY || error == EOPNOTSUPP)
        QSKIP("no inode flags on this file system");
    QCOMPARE(error, 0);
    if (folderNoDump)
        QCOMPARE(setNoDump(dir.path()), 0);
    if (fileNoDump)
        QCOMPARE(setNoDump(kName), 0);
    QCOMPARE(inodeFlags(kName, flags), 0);
    // Confirms the starting state before the write.
    QCOMPARE(bool(flags & FS_NODUMP_FL), fileNoDump);

    TIniFile(kName).WriteString("TKL", "a", "2");

    QCOMPARE(dir.read(kName), QByteArray("[TKL]\r\na=2\r\n"));
    QCOMPARE(inodeFlags(kName, flags), 0);
    QCOMPARE(bool(flags & FS_NODUMP_FL), fileNoDump);
    QCOMPARE(entriesOf(dir.path()), QStringList{kName});
}

// The replacement ends with the file's own attributes and ACL, not the
// folder's default ACL: neither gains nor loses one.
void TestIniFile::keepsAclAndAttributes_data()
{
    QTest::addColumn<bool>("own"); // an ACL entry and a user attribute, else none
    QTest::newRow("own ACL and attribute") << true;
    QTest::newRow("none") << false;
}

void TestIniFile::keepsAclAndAttributes()
{
    QFETCH(bool, own);
    if (::geteuid() != 0)
        QSKIP("needs root");
    TKL_WORK_DIR(dir);
    TKL_CHECKED(dir.write(kName, "[TKL]\r\na=1\r\n"));
    const QByteArray file = QFile::encodeName(kName);
    if (own) {
        // Seven bytes, the length of "keep me".
        if (::setxattr(file.constData(), "user.note", "keep me", 7, 0) != 0)
            QSKIP("no user attributes on this file system");
        QCOMPARE(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-m"), QStringLiteral("u:nobody:rw"), kName}), 0);
    }
    // A default ACL on the folder, which a file newly made inside would inherit.
    QCOMPARE(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-d"), QStringLiteral("-m"), QStringLiteral("u:daemon:r"), dir.path()}), 0);
    const QByteArrayList before = xattrsOf(kName);
    // With "own", the two attributes are user.note and the ACL stored as an attribute; without it,
    // none.
    QVERIFY2(before.size() == (own ? 2 : 0), before.join(", ").constData());
    struct stat was;
    QVERIFY(statOf(kName, was));

    TIniFile(kName).WriteString("TKL", "a", "2");

    QCOMPARE(dir.read(kName), QByteArray("[TKL]\r\na=2\r\n"));
    QCOMPARE(xattrsOf(kName), before);
    struct stat now;
    QVERIFY(statOf(kName, now));
    // The mode is compared too, since an ACL change would show in the group bits.
    QCOMPARE(now.st_mode, was.st_mode);
}

// Where the folder or a mount refuses the rename, the file is written in
// place instead.
void TestIniFile::writesInPlaceWhereRenameIsRefused_data()
{
    QTest::addColumn<bool>("mounted"); // false: a sticky folder
    QTest::newRow("sticky folder, someone else's file") << false;
    QTest::newRow("file mounted on the name") << true;
}

void TestIniFile::writesInPlaceWhereRenameIsRefused()
{
    QFETCH(bool, mounted);
    if (::geteuid() != 0)
        QSKIP("needs root");
    TKL_WORK_DIR(dir);
    QString file = dir.file(kName);
    TKL_CHECKED(dir.write(kName, "[TKL]\r\na=1\r\n"));
    std::optional<QTemporaryDir> elsewhere;
    bool bound = false;
    if (mounted) {
        elsewhere.emplace();
        // The real file lies elsewhere, and ov.cfg is a bind mount of it, which cannot be renamed
        // over.
        file = elsewhere->filePath(kName);
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("[TKL]\r\na=1\r\n") > 0);
        f.close();
        bound = ::mount(QFile::encodeName(file).constData(), QFile::encodeName(kName).constData(), nullptr, MS_BIND, nullptr) == 0;
        if (!bound)
            QSKIP("cannot bind-mount here");
    } else {
        // In a sticky folder, user 65534 may write this 0666 file of 1001's but may not rename
        // over it.
        QVERIFY(::chown(QFile::encodeName(kName).constData(), 1001, 1001) == 0);
        TKL_CHECKED(setMode(kName, 0666));
        TKL_CHECKED(setMode(dir.path(), 01777));
    }
    // Detaches the bind mount even when a failed check returns early; it names "ov.cfg" relative
    // to the current folder.
    struct Unmount {
        bool bound;
        ~Unmount()
        {
            if (bound)
                ::umount2("ov.cfg", MNT_DETACH);
        }
    } unmount{bound};
    struct stat before;
    QVERIFY(statOf(file, before));

    // The mounted case writes as root, in this process.
    const QString message = mounted ? failureOf([] { TIniFile(kName).WriteString("TKL", "b", "2"); })
                                    : runAs(65534, 65534, {}, [] { TIniFile(kName).WriteString("TKL", "b", "2"); });

    QCOMPARE(message, QStringLiteral("(no error)"));
    QFile back(file);
    QVERIFY(back.open(QIODevice::ReadOnly));
    // Read at the real file, so in the mounted case the bytes must have gone through the mount.
    QCOMPARE(back.readAll(), QByteArray("[TKL]\r\na=1\r\nb=2\r\n"));
    struct stat after;
    QVERIFY(statOf(file, after));
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(entriesOf(dir.path()), QStringList{kName});
}

// Another launcher's save holds the file's lock: it is waited for, but one
// that never ends fails the write after a few seconds, changing nothing.
void TestIniFile::waitsForAnotherSave_data()
{
    QTest::addColumn<bool>("construct"); // else a write
    QTest::addColumn<int>("holdMs");     // -1: until the call gives up
    QTest::newRow("write, save of 300 ms") << false << 300;
    QTest::newRow("write, lock never let go") << false << -1;
    QTest::newRow("create, save of 300 ms") << true << 300;
    QTest::newRow("create, lock never let go") << true << -1;
}

void TestIniFile::waitsForAnotherSave()
{
    QFETCH(bool, construct);
    QFETCH(int, holdMs);
    TKL_WORK_DIR(dir);
    const QByteArray old = "[TKL]\r\na=1\r\n";
    TKL_CHECKED(dir.write(kName, old));
    std::optional<TIniFile> ini;
    // For a write the object exists before the lock is taken, so only the write waits.
    if (!construct)
        ini.emplace(kName);

    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t holder = ::fork();
    QVERIFY(holder >= 0);
    if (holder == 0) {
        // openWriteLocked takes the file's lock in the holder child, which then reports 'y' or 'n'
        // through the pipe.
        const bool locked = openWriteLocked("ov.cfg") >= 0;
        [[maybe_unused]] const ssize_t n = ::write(ready[1], locked ? "y" : "n", 1);
        ::usleep(holdMs < 0 ? 10'000'000 : useconds_t(holdMs) * 1000);
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    QCOMPARE(::read(ready[0], &answer, 1), ssize_t(1));
    ::close(ready[0]);
    // Timing starts only once the lock is surely held.
    QCOMPARE(answer, 'y');

    QElapsedTimer timer;
    timer.start();
    const QString message = construct ? failureOf([] { TIniFile ini(kName); })
                                      : failureOf([&] { ini->WriteString("TKL", "a", "2"); });
    const qint64 waited = timer.elapsed();
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    if (holdMs >= 0) {
        QCOMPARE(message, QStringLiteral("(no error)"));
        // 50 ms of slack on the 300 ms hold.
        QVERIFY2(waited >= holdMs - 50, qPrintable(QString::number(waited)));
        // Creating never writes, so the file stays old in that case.
        QCOMPARE(dir.read(kName), construct ? old : QByteArray("[TKL]\r\na=2\r\n"));
    } else {
        QCOMPARE(message, openFailure());
        // A lock never released must fail the call after 2 to 6 s, with the open message and the
        // file unchanged.
        QVERIFY2(waited >= 2000 && waited < 6000, qPrintable(QString::number(waited)));
        QCOMPARE(dir.read(kName), old);
    }
    QCOMPARE(entriesOf(dir.path()), QStringList{kName});
}

// Start-up's restore writes, as an ordinary user; past the limit the launcher shows the error and ends with
// 217 instead of dying, and the file keeps every old byte.
void TestIniFile::startUpWriteUnderSizeLimit_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::addColumn<bool>("pastLimit");
    QTest::newRow("read-only folder, fits") << true << false;
    QTest::newRow("read-only folder, past the size limit") << true << true;
    QTest::newRow("writable folder, past the size limit") << false << true;
}

void TestIniFile::startUpWriteUnderSizeLimit()
{
    QFETCH(bool, readOnlyFolder);
    QFETCH(bool, pastLimit);
    if (::geteuid() != 0)
        QSKIP("needs root to run the launcher as another user");
    TKL_WORK_DIR(dir);
    const QByteArray written = restoredFile();
    // The same settings with LF line ends: 2005 lines, so the CR LF version the start-up writes is
    // 2005 bytes longer.
    const QByteArray old = QByteArray(written).replace("\r\n", "\n");
    TKL_CHECKED(dir.write(kName, old));
    TKL_CHECKED(setMode(kName, 0666));
    struct stat before;
    QVERIFY(statOf(kName, before));
    TKL_CHECKED(setMode(dir.path(), readOnlyFolder ? 0555 : 0777));

    // The old file fits under the limit, the new one (CR LF) does not.
    const ProbeRun run = runProbeAsNobody(pastLimit ? rlim_t(old.size() + 1000) : 0);
    QVERIFY2(pastLimit || run.exitCode == 0, qPrintable(run.out));
    QVERIFY2(!pastLimit || run.exitCode == 217, qPrintable(run.out));
    // The probe prints the dialog on stdout; it must appear only past the limit.
    QCOMPARE(run.out.contains(QLatin1String("[dialog] TK Launcher\nUnable to create file \"ov.cfg\".")), pastLimit);
    // Past the limit the file keeps its LF bytes; otherwise it holds the CR LF rewrite.
    QVERIFY(dir.read(kName) == (pastLimit ? old : written));
    if (readOnlyFolder) {
        struct stat after;
        QVERIFY(statOf(kName, after));
        // In a read-only folder the save is done in place, keeping the inode.
        QCOMPARE(after.st_ino, before.st_ino);
    }
    QCOMPARE(entriesOf(dir.path()), QStringList{kName});
}

// A save killed while it writes: SIGXFSZ left at its default kills the child
// at the limit, halfway through its temporary file. The next write removes
// that leftover and nothing else.
void TestIniFile::killedSaveLeavesFileAndItsLeftoverGoes()
{
    TKL_WORK_DIR(dir);
    QByteArray old = "[TKL]\r\n";
    for (int i = 0; i < 100; ++i)
        old += "key" + QByteArray::number(i) + "=some value\r\n";
    TKL_CHECKED(dir.write(kName, old));

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        const struct rlimit limit = {1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            TIniFile ini(kName);
            ini.WriteString("TKL", "added", "1");
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    QVERIFY(dir.read(kName) == old);
    const QStringList leftovers = entriesOf(dir.path()).filter(QStringLiteral(".ov.cfg.tkl-save."));
    // Exactly one temporary file is left, cut at the limit.
    QCOMPARE(leftovers.size(), 1);
    QCOMPARE(QFileInfo(dir.file(leftovers.first())).size(), 1024);

    // Names close to a temporary file's that are not one all stay, locked
    // or not, links or not (tst_inisave has those of exactly its shape).
    const QStringList foreign{QStringLiteral(".ov.cfg.tkl-save.Held01"), QStringLiteral("ov.cfg.tkl-save.AbCdEfGh12345678"),
                              QStringLiteral(".ov.cfg.tkl-save.AbCdEfGh123456789"), QStringLiteral(".ov.cfg.tkl-save.AbCdEfGh1234567-"),
                              QStringLiteral(".ov.cfg.tkl-save.Link0123456789ab"), QStringLiteral(".other.tkl-save.AbCdEfGh12345678")};
    for (const QString &name : foreign)
        TKL_CHECKED(dir.write(name, "not the launcher's"));
    // foreign[4] becomes a symlink to foreign[3], so removing the leftovers must not follow it.
    QFile::remove(foreign[4]);
    TKL_CHECKED(makeLink(foreign[3], foreign[4]));
    const int held = ::open(QFile::encodeName(foreign[0]).constData(), O_RDONLY | O_CLOEXEC);
    // An exclusive flock on foreign[0] held during the save.
    QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0);

    TIniFile ini(kName);
    ini.WriteString("TKL", "added", "1");
    ::close(held);

    // The write started from the untouched old file.
    QVERIFY(dir.read(kName) == old + "added=1\r\n");
    QStringList expected = foreign;
    expected << kName;
    expected.sort();
    QCOMPARE(entriesOf(dir.path()), expected);
    // The link's target keeps its bytes.
    QCOMPARE(dir.read(foreign[3]), QByteArray("not the launcher's"));
}

// The working folder's name is never decoded: no part of a save is built
// from it. Qt cannot name such a folder, so it is made and left by bytes.
void TestIniFile::writesInFolderNamedWithAnyBytes_data()
{
    QTest::addColumn<QByteArray>("folder");
    QTest::newRow("not UTF-8") << QByteArray("caf\xE9");
    QTest::newRow("blanks, newline, shell characters") << QByteArray(" a\nb $(x) 'c';*");
}

void TestIniFile::writesInFolderNamedWithAnyBytes()
{
    QFETCH(QByteArray, folder);
    TKL_WORK_DIR(dir);
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    QVERIFY(::chdir(folder.constData()) == 0);
    // Removes the file and the byte-named folder even when a check returns early.
    struct Leave {
        QByteArray folder;
        ~Leave()
        {
            ::unlink("ov.cfg");
            if (::chdir("..") == 0)
                ::rmdir(folder.constData());
        }
    } leave{folder};

    DialogRecorder dialogs;
    std::optional<TIniFile> ini;
    QCOMPARE(failureOf([&] { ini.emplace(kName); }), QStringLiteral("(no error)"));
    QCOMPARE(readHere("ov.cfg"), QByteArray(""));
    // A mode the later saves must keep.
    QVERIFY(::chmod("ov.cfg", 0640) == 0);
    QCOMPARE(failureOf([&] { ini->WriteString("TKL", "tkfullscreen", "1"); }), QStringLiteral("(no error)"));
    TForm2 chooser;
    // The chooser's Button2 saves too; the result must show ruvivizo/title=1 added.
    chooser.Button2->click();

    QCOMPARE(dialogs.texts, QStringList());
    QCOMPARE(readHere("ov.cfg"), QByteArray("[TKL]\r\ntkfullscreen=1\r\n\r\n[ruvivizo]\r\ntitle=1\r\n"));
    struct stat st;
    QVERIFY(::stat("ov.cfg", &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    // Read by bytes: only ov.cfg, with no leftover temporary file.
    QCOMPARE(namesHere(), QByteArrayList{"ov.cfg"});
}

void TestIniFile::keepsSymlink_data()
{
    QTest::addColumn<QStringList>("links"); // ov.cfg first, each pointing to the next
    QTest::addColumn<QString>("target");
    QTest::newRow("beside it") << QStringList{kName} << QStringLiteral("real.cfg");
    QTest::newRow("in a subfolder") << QStringList{kName} << QStringLiteral("sub/real.cfg");
    QTest::newRow("chain of links") << QStringList{kName, QStringLiteral("sub/mid.cfg")} << QStringLiteral("sub/real.cfg");
}

void TestIniFile::keepsSymlink()
{
    QFETCH(QStringList, links);
    QFETCH(QString, target);
    TKL_WORK_DIR(dir);
    QDir().mkdir(QStringLiteral("sub"));
    TKL_CHECKED(dir.write(target, "[TKL]\r\na=1\r\n"));
    for (qsizetype i = 0; i < links.size(); ++i) {
        // Each link points to the next link in the list, and the last one points to the target.
        const QString next = i + 1 < links.size() ? links[i + 1] : target;
        // Link text is relative to the link's own folder.
        TKL_CHECKED(makeLink(QFileInfo(links[i]).dir().relativeFilePath(QFileInfo(next).absoluteFilePath()), links[i]));
    }
    QByteArrayList before;
    for (const QString &link : links)
        before << snapshot(link);

    TIniFile ini(kName);
    ini.WriteString("TKL", "a", "2");

    // Each link is still the same link with the same text, not replaced by a regular file.
    for (qsizetype i = 0; i < links.size(); ++i)
        QCOMPARE(snapshot(links[i]), before[i]);
    // The new bytes reach the final target through the whole chain.
    QCOMPARE(dir.read(target), QByteArray("[TKL]\r\na=2\r\n"));
}

// Anyone may plant a link in a sticky folder that everyone may write to, so
// there a link leads on only when it is the writer's or the folder owner's.
// The folder is root's; the links lead to a file of the writer in the
// writer's folder (1001's when root writes).
void TestIniFile::followsLinkInSharedFolderOnlyIfTrusted_data()
{
    QTest::addColumn<Links>("links"); // made in this order, ov.cfg first
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<uint>("writer");
    QTest::addColumn<bool>("namespaced"); // in a user namespace that maps the writer alone
    QTest::addColumn<bool>("followed");
    const QString target = QStringLiteral("home/notes.txt");
    QTest::newRow("another user's link, as the file's owner") << Links{{kName, target, 1003}} << 01777 << 1001u << false << false;
    QTest::newRow("another user's link, as root") << Links{{kName, target, 1003}} << 01777 << 0u << false << false;
    QTest::newRow("the writer's own link") << Links{{kName, target, 1001}} << 01777 << 1001u << false << true;
    QTest::newRow("the folder owner's link") << Links{{kName, target, 0}} << 01777 << 1001u << false << true;
    QTest::newRow("chain through another user's link")
        << Links{{kName, QStringLiteral("mid.cfg"), 1001}, {QStringLiteral("mid.cfg"), target, 1003}} << 01777 << 1001u
        << false << false;
    QTest::newRow("folder reached through another user's link")
        << Links{{kName, QStringLiteral("shared/notes.txt"), 1001}, {QStringLiteral("shared"), QStringLiteral("home"), 1003}}
        << 01777 << 1001u << false << false;
    QTest::newRow("another user's link, folder not sticky") << Links{{kName, target, 1003}} << 0777 << 1001u << false << true;
    // Outside a namespace the overflow id is a user like any other.
    QTest::newRow("nobody's own link") << Links{{kName, target, 65534}} << 01777 << 65534u << false << true;
    // There 1003 and the folder's owner, root, both show as the overflow id.
    QTest::newRow("another user's link, in a namespace") << Links{{kName, target, 1003}} << 01777 << 1001u << true << false;
    QTest::newRow("the folder owner's link, in a namespace") << Links{{kName, target, 0}} << 01777 << 1001u << true << false;
    QTest::newRow("the writer's own link, in a namespace") << Links{{kName, target, 1001}} << 01777 << 1001u << true << true;
    // Where anyone may have made it, whatever fs.protected_hardlinks says.
    QTest::newRow("a second name of the owner's private file") << Links{{kName, target, 0, true}} << 01777 << 1001u << false << false;
    QTest::newRow("a second name of a private file, as root") << Links{{kName, target, 0, true}} << 01777 << 0u << false << false;
    QTest::newRow("a second name, folder not sticky") << Links{{kName, target, 0, true}} << 0777 << 1001u << false << true;
}

void TestIniFile::followsLinkInSharedFolderOnlyIfTrusted()
{
    QFETCH(Links, links);
    QFETCH(int, folderMode);
    QFETCH(uint, writer);
    QFETCH(bool, namespaced);
    QFETCH(bool, followed);
    if (::geteuid() != 0)
        QSKIP("needs root to set up other users");
    TKL_WORK_DIR(dir);
    const QString home = QStringLiteral("home");
    const QString target = QStringLiteral("home/notes.txt");
    const QByteArray old = "[TKL]\r\na=1\r\n";
    QVERIFY(QDir().mkdir(home));
    TKL_CHECKED(dir.write(target, old));
    // When root writes, home and its file belong to 1001.
    const uid_t owner = writer == 0 ? 1001 : writer;
    QVERIFY(::chown("home", owner, owner) == 0 && ::chmod("home", 0700) == 0);
    QVERIFY(::chown("home/notes.txt", owner, owner) == 0);
    // The current folder is root's and takes the row's mode, sticky or not.
    QVERIFY(::chmod(".", mode_t(folderMode)) == 0);
    // Made while ov.cfg is still a plain file, to save through the links later.
    TKL_CHECKED(dir.write(kName, old));
    // Made while ov.cfg is a plain file, then the name is replaced by the links, so both a new
    // object and this object's write must go through them.
    TIniFile ini(kName);
    QVERIFY(QFile::remove(kName));
    QByteArrayList linksBefore;
    for (const Link &link : links) {
        const QByteArray name = QFile::encodeName(link.name);
        if (link.hard)
            QVERIFY(::link(QFile::encodeName(link.text).constData(), name.constData()) == 0);
        else
            TKL_CHECKED(makeLink(link.text, link.name));
        // Symbolic links get the row's owner; hard links keep the owner of the file they name.
        QVERIFY(link.hard || ::lchown(name.constData(), link.owner, link.owner) == 0);
        linksBefore << snapshot(link.name);
    }
    const QByteArray targetBefore = snapshot(target);
    const QStringList here = entriesOf(dir.path());
    const QStringList inHome = entriesOf(home);

    const auto run = [&](const std::function<void()> &job) {
        return namespaced ? runAsInNamespace(writer, job) : runAs(writer, writer, {}, job);
    };
    // Constructing as the writer; if no namespace is allowed, the case is skipped.
    const QString read = run([] { TIniFile ini(kName); });
    if (read.startsWith(QLatin1String(kNoNamespace)))
        QSKIP(qPrintable(read));
    // Runs in a forked child with its own copy of ini.
    const QString saved = run([&ini] { ini.WriteString("TKL", "a", "2"); });

    const QString expected = followed ? QStringLiteral("(no error)") : openFailure();
    QCOMPARE(read, expected);
    QCOMPARE(saved, expected);
    if (followed)
        QCOMPARE(dir.read(target), QByteArray("[TKL]\r\na=2\r\n"));
    else
        QCOMPARE(snapshot(target), targetBefore);
    for (qsizetype i = 0; i < links.size(); ++i)
        QCOMPARE(snapshot(links[i].name), links[i].hard ? snapshot(links[i].text) : linksBefore[i]);
    // Neither folder gains or loses a name.
    QCOMPARE(entriesOf(dir.path()), here);
    QCOMPARE(entriesOf(home), inHome);
}

void TestIniFile::keepsPermissionsAndOwner_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ownedByNobody");
    QTest::newRow("0640") << 0640 << false;
    QTest::newRow("0604") << 0604 << false;
    QTest::newRow("0400, written by root") << 0400 << false;
    QTest::newRow("0664, someone else's, written by root") << 0664 << true;
}

void TestIniFile::keepsPermissionsAndOwner()
{
    QFETCH(int, mode);
    QFETCH(bool, ownedByNobody);
    // Without root, only the rows the user may write as owner run.
    if (::geteuid() != 0 && (ownedByNobody || !(mode & 0200)))
        QSKIP("needs root");
    TKL_WORK_DIR(dir);
    TKL_CHECKED(dir.write(kName, "[TKL]\r\na=1\r\n"));
    TKL_CHECKED(setMode(kName, mode_t(mode)));
    if (ownedByNobody)
        QCOMPARE(::chown(QFile::encodeName(kName).constData(), 65534, 65534), 0);
    struct stat before;
    QVERIFY(statOf(kName, before));

    TIniFile ini(kName);
    ini.WriteString("TKL", "a", "2");

    QCOMPARE(dir.read(kName), QByteArray("[TKL]\r\na=2\r\n"));
    struct stat after;
    QVERIFY(statOf(kName, after));
    // Permission bits come back exact, special bits included.
    QCOMPARE(after.st_mode & 07777, mode_t(mode));
    QCOMPARE(after.st_uid, before.st_uid);
    QCOMPARE(after.st_gid, before.st_gid);
}

void TestIniFile::tellsObserverOnceOnDisk()
{
    TKL_WORK_DIR(dir);
    TIniFile ini(kName);
    QByteArrayList calls;
    TIniFile::setWriteObserver([&](const QByteArray &section, const QByteArray &key, const QByteArray &value) {
        // Each call records the file as it stands at that moment.
        calls << section + '/' + key + '=' + value + " on disk: " + dir.read(kName);
    });
    ini.WriteString("TKL", "tkfullscreen", "1");
    // One entry, already showing the new bytes: one call per write, made only once the file is on
    // disk.
    QCOMPARE(calls, QByteArrayList{"TKL/tkfullscreen=1 on disk: [TKL]\r\ntkfullscreen=1\r\n"});
}

TKL_TEST_MAIN(TestIniFile)
#include "tst_inifile.moc"
