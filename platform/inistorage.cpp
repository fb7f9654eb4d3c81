#include "inistorage.h"

#include "uniquefd.h"

#include <QByteArrayList>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <new>
#include <optional>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using IniStorage::Result;

// A save takes milliseconds; this much covers a slow disk without letting a
// stopped process freeze the window.
constexpr long kLockWaitMs = 3000;

// File system types that linux/magic.h does not name.
constexpr long kSmb2Magic = 0xfe534d42;
constexpr long kCifsMagic = 0xff534d42;
constexpr long kZfsMagic = 0x2fc12fc1;
constexpr long kBcachefsMagic = 0xca451a4e;
constexpr long kFuseMagic = 0x65735546;

bool onNetwork(const struct statfs &fs)
{
    return fs.f_type == NFS_SUPER_MAGIC || fs.f_type == kSmb2Magic || fs.f_type == kCifsMagic;
}

long nowMs()
{
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void sleepMs(long ms)
{
    const struct timespec t = {ms / 1000, (ms % 1000) * 1000000};
    ::nanosleep(&t, nullptr);
}

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A folder is opened for reading so that it can be synced; one we may only
// search through is still usable for the *at calls. `name` is one name, or
// "." or "/": a link is never followed here.
UniqueFd openFolder(int at, const char *name)
{
    int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return UniqueFd(fd);
}

bool canSync(int folder) { return (::fcntl(folder, F_GETFL) & O_PATH) == 0; }

// The file, found once: its folder as a descriptor and its name there. Every
// later step works from these, so no link changed meanwhile can redirect it.
struct Target {
    UniqueFd folder;
    QByteArray name;
    bool viaLink = false;
};

enum class Found { File, Missing, Folder, Unusable };

void splitPath(const QByteArray &path, QByteArray &folder, QByteArray &name)
{
    const qsizetype slash = path.lastIndexOf('/');
    folder = slash < 0 ? QByteArray() : slash == 0 ? QByteArray("/") : path.left(slash);
    name = path.mid(slash + 1);
}

// As many links as the kernel follows for one path.
constexpr int kMaxLinks = 40;

// A small file of /proc, whole; false when it cannot be read. Not readAll():
// a sysctl file gives its number only to a read from its start, so the
// first read must be big enough for all of it.
bool readProcFile(const char *path, QByteArray &text)
{
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    text.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buffer, n);
    }
}

// Whether `uid` may stand for an owner this user namespace does not map:
// the kernel shows every such owner as the overflow id, so there that id
// names nobody in particular. Where every id is mapped (always outside a
// namespace) it is a real user's. What cannot be told counts as nobody's.
bool isOverflowOwner(uid_t uid)
{
    QByteArray text;
    bool ok = false;
    uint overflow = readProcFile("/proc/sys/kernel/overflowuid", text) ? text.trimmed().toUInt(&ok) : 0;
    if (!ok)
        overflow = 65534; // the kernel's default
    if (uid != overflow)
        return false;
    if (!readProcFile("/proc/self/uid_map", text))
        return true;
    // Ranges never overlap, so they cover every id only when their lengths
    // add up to all of them: the last field of each "inside outside count".
    qulonglong mapped = 0;
    for (const QByteArray &line : text.split('\n')) {
        const QByteArrayList fields = line.simplified().split(' ');
        if (fields.size() == 3)
            mapped += fields[2].toULongLong();
    }
    return mapped < 0xffffffffULL;
}

// A sticky folder that everyone may write to (/tmp): anyone may have put a
// name there, a link or a second name of a file, and only the name's owner
// or the folder's may take it away.
bool isSharedSticky(const struct stat &folder)
{
    const mode_t shared = S_ISVTX | S_IWOTH;
    return (folder.st_mode & shared) == shared;
}

// The text of the link `name` in `folder`, when it may be followed. Anyone
// can plant a link in a sticky folder that everyone may write to (/tmp), so
// there only this user's links and the folder owner's are followed, as the
// kernel does under fs.protected_symlinks but whatever that says, and for
// every link on the way, where the kernel judges only a path's last one.
bool follow(int folder, const char *name, const struct stat &link, int &links, QByteArray &text)
{
    struct stat dir;
    if (++links > kMaxLinks || ::fstat(folder, &dir) != 0)
        return false;
    if (isSharedSticky(dir)
        && ((link.st_uid != ::geteuid() && link.st_uid != dir.st_uid) || isOverflowOwner(link.st_uid)))
        return false;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlinkat(folder, name, buffer, sizeof buffer);
    if (n <= 0 || size_t(n) == sizeof buffer)
        return false;
    text = QByteArray(buffer, n);
    return true;
}

// Walks `path` from the folder `from` one name at a time, so that every
// link on the way is judged by follow() and not left to the kernel's setting.
UniqueFd walkFolder(UniqueFd from, const QByteArray &path, int &links)
{
    UniqueFd folder = std::move(from);
    QByteArrayList rest; // the next name last
    const auto enter = [&folder, &rest](const QByteArray &text) {
        if (text.startsWith('/'))
            folder = openFolder(AT_FDCWD, "/");
        const QByteArrayList names = text.split('/');
        rest.append(QByteArrayList(names.rbegin(), names.rend()));
    };
    enter(path);
    while (folder && !rest.isEmpty()) {
        const QByteArray name = rest.takeLast();
        if (name.isEmpty() || name == ".")
            continue;
        struct stat st;
        if (::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return UniqueFd();
        if (!S_ISLNK(st.st_mode)) {
            folder = openFolder(folder.get(), name.constData());
            continue;
        }
        QByteArray text;
        if (!follow(folder.get(), name.constData(), st, links, text))
            return UniqueFd();
        enter(text);
    }
    return folder;
}

// Follows a chain of links to the final name. Only "no such file" for the
// name itself means missing; a dangling link is not a missing file.
Found resolve(const QByteArray &path, Target &target)
{
    int links = 0;
    QByteArray folder;
    QByteArray name;
    splitPath(path, folder, name);
    target.folder = walkFolder(openFolder(AT_FDCWD, "."), folder, links);
    for (bool viaLink = false; target.folder; viaLink = true) {
        if (name.isEmpty() || name == "." || name == "..")
            return Found::Folder;
        target.name = name;
        target.viaLink = viaLink;
        struct stat st;
        if (::fstatat(target.folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT && !viaLink ? Found::Missing : Found::Unusable;
        if (!S_ISLNK(st.st_mode)) {
            return S_ISDIR(st.st_mode) ? Found::Folder : S_ISREG(st.st_mode) ? Found::File : Found::Unusable;
        }
        QByteArray text;
        if (!follow(target.folder.get(), name.constData(), st, links, text))
            return Found::Unusable;
        splitPath(text, folder, name);
        if (!folder.isEmpty())
            target.folder = walkFolder(std::move(target.folder), folder, links);
    }
    return Found::Unusable;
}

enum class Locked { Yes, Unsupported, Busy };

// An open file description's own lock: unlike a process's record locks it
// survives other descriptors of the file being closed, and unlike flock it
// also holds on NFS.
Locked lockFile(int fd, short type, long deadline)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    long pause = 1;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
            return Locked::Yes;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EACCES)
            return Locked::Unsupported;
        const long left = deadline - nowMs();
        if (left <= 0)
            return Locked::Busy;
        sleepMs(std::min(pause, left));
        pause = std::min(pause * 2, 32L);
    }
}

// False as well for a file too big to hold in memory: anyone who may write
// the folder can plant one, and it is no more readable than a locked one.
bool readAll(int fd, qsizetype sizeHint, QByteArray &content)
{
    try {
        QByteArray data;
        // One byte over the size lets the end show without growing the
        // buffer; a size with no room for it cannot be held anyway.
        data.resize(sizeHint < std::numeric_limits<qsizetype>::max() ? sizeHint + 1 : sizeHint);
        qsizetype have = 0;
        for (;;) {
            if (have == data.size())
                data.resize(have + std::max<qsizetype>(have / 2, 4096));
            const ssize_t n = ::pread(fd, data.data() + have, size_t(data.size() - have), off_t(have));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (n == 0)
                break;
            have += n;
        }
        data.resize(have);
        content = std::move(data);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The file, opened and locked for this job, and still the one its name
// leads to once the lock is held: a save of another launcher may have
// renamed a new file over it while this one waited.
struct OpenFile {
    UniqueFd fd;
    struct stat st = {};
    bool locked = false;
    bool created = false;
};

enum class Access { Read, Write };
enum class Presence { Exists, Missing };

bool mayRead(int folder, const char *name)
{
    UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    return bool(fd);
}

Result openLocked(Target &target, Access access, Presence presence, OpenFile &file)
{
    const bool forWriting = access == Access::Write;
    bool missing = presence == Presence::Missing;
    const long deadline = nowMs() + kLockWaitMs;
    const int dir = target.folder.get();
    const char *name = target.name.constData();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // O_NONBLOCK: the name may have become a FIFO, or be under a lease.
        const int flags = (forWriting ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
        file.created = false;
        int fd = -1;
        if (missing) {
            fd = ::openat(dir, name, flags | O_CREAT | O_EXCL, 0666);
            file.created = fd >= 0;
            if (fd < 0 && errno != EEXIST)
                return Result::CreateFailed;
        }
        if (fd < 0)
            fd = ::openat(dir, name, flags);
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT && !target.viaLink) {
                missing = true; // gone since it was looked at: make it anew
                continue;
            }
            if ((error == EAGAIN || error == EWOULDBLOCK) && nowMs() < deadline) {
                sleepMs(5);
                continue;
            }
            if (error == EISDIR)
                return Result::CreateFailed;
            if (forWriting && (error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY))
                return mayRead(dir, name) ? Result::CreateFailed : Result::OpenFailed;
            return Result::OpenFailed;
        }
        file.fd.reset(fd);
        missing = false;
        if (::fstat(fd, &file.st) != 0 || !S_ISREG(file.st.st_mode))
            return Result::OpenFailed;
        // There a second name may be anyone's, given to another file of this
        // user: refused as the kernel does under fs.protected_hardlinks, but
        // whatever that says. A file with one name needs no look at the folder.
        struct stat folder;
        if (file.st.st_nlink > 1 && (::fstat(dir, &folder) != 0 || isSharedSticky(folder)))
            return Result::OpenFailed;

        const Locked locked = lockFile(fd, forWriting ? F_WRLCK : F_RDLCK, deadline);
        if (locked == Locked::Busy)
            return Result::OpenFailed;
        file.locked = locked == Locked::Yes;
        struct stat named;
        if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0) {
            if (sameFile(named, file.st)) {
                // Its size may have changed while the lock was awaited.
                return ::fstat(fd, &file.st) == 0 ? Result::Ok : Result::OpenFailed;
            }
        } else if (errno != ENOENT) {
            return Result::OpenFailed;
        }
        // Another file has the name now, or none: look again.
        file.fd.reset();
        if (nowMs() >= deadline)
            return Result::OpenFailed;
    }
    return Result::OpenFailed;
}

// A temporary file is "." + the file's name + ".tkl-save." + 16 letters or
// digits: a name nobody would choose, so that only the launcher's own
// leftovers fit.
constexpr char kTempMark[] = ".tkl-save.";
constexpr int kTempLetters = 16;

bool isAsciiAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// `prefix` is "." + the file's name + kTempMark.
bool isTempName(const char *entry, const QByteArray &prefix)
{
    const size_t length = std::strlen(entry);
    if (length != size_t(prefix.size() + kTempLetters) || std::memcmp(entry, prefix.constData(), size_t(prefix.size())) != 0)
        return false;
    // Not isalnum: the locale would decide.
    return std::all_of(entry + prefix.size(), entry + length, isAsciiAlnum);
}

QByteArray newTempName(const QByteArray &name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temp = '.' + name + kTempMark;
    for (int i = 0; i < kTempLetters; ++i)
        temp += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
    return temp;
}

// Whether anyone holds a lock on the file, an fcntl lock or a flock. Works
// on a read-only descriptor, NFS included, never waits, and unlike a lease
// never makes this process the target of a signal someone else can cause.
// When it is free, the flock taken to find out is held until `fd` closes.
bool isLocked(int fd)
{
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return false;
    // A network file system may refuse an exclusive flock on a read-only
    // descriptor: there a flock is a byte-range lock on the server, which
    // the probe above has already seen.
    struct statfs fs;
    return errno == EWOULDBLOCK || ::fstatfs(fd, &fs) != 0 || !onNetwork(fs);
}

// Anyone who may write the folder can fill it with names of a leftover's
// shape, and each costs a look at its inode: a save looks at no more than
// this many, so that such names cost it little more than listing them.
constexpr int kLeftoverLooks = 16;

// The names of a leftover's shape that this save looks at: all of them, or
// where there are more, kLeftoverLooks picked at random, each as likely as
// any other, so that a leftover among many is reached by a later save.
QByteArrayList leftoverNames(int folder, const QByteArray &name)
{
    QByteArrayList picked;
    DIR *dir = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return picked;
    const QByteArray prefix = '.' + name + kTempMark;
    std::optional<QRandomGenerator> random;
    quint64 seen = 0;
    while (const struct dirent *entry = ::readdir(dir)) {
        // A kind the listing tells needs no look of its own.
        if ((entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) || !isTempName(entry->d_name, prefix))
            continue;
        if (picked.size() < kLeftoverLooks) {
            picked << entry->d_name;
        } else {
            if (!random)
                random.emplace(QRandomGenerator::global()->generate());
            const quint64 slot = random->bounded(seen + 1);
            if (slot < quint64(kLeftoverLooks))
                picked[qsizetype(slot)] = entry->d_name;
        }
        ++seen;
    }
    ::closedir(dir);
    return picked;
}

// Runs under the file's lock, so no save of another launcher is under way:
// a live temporary file is locked by its save from its creation until it
// is renamed or removed, so an unlocked one was left by a save that was
// killed. Only what is plainly such a leftover goes: a plain file of that
// name with one link, owned by this user, with no lock on it. Nothing else
// is opened. Someone who merely has it open keeps what they read.
void removeLeftovers(int folder, const QByteArray &name)
{
    const QByteArrayList names = leftoverNames(folder, name);
    if (names.isEmpty())
        return;
    const uid_t me = ::geteuid();
    const auto isLeftover = [me](const struct stat &st) {
        return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == me;
    };
    for (const QByteArray &temp : names) {
        struct stat looked, held, named;
        if (::fstatat(folder, temp.constData(), &looked, AT_SYMLINK_NOFOLLOW) != 0 || !isLeftover(looked))
            continue;
        UniqueFd fd(::openat(folder, temp.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fd && ::fstat(fd.get(), &held) == 0 && isLeftover(held) && !isLocked(fd.get())
            && ::fstatat(folder, temp.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, held)) {
            ::unlinkat(folder, temp.constData(), 0);
        }
    }
}

bool listXattrs(int fd, QByteArrayList &names)
{
    names.clear();
    for (int attempt = 0; attempt < 10; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        QByteArray list(size, '\0');
        const ssize_t got = size ? ::flistxattr(fd, list.data(), size_t(size)) : 0;
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return false;
        list.truncate(got);
        for (const QByteArray &item : list.split('\0')) {
            if (!item.isEmpty())
                names << item;
        }
        return true;
    }
    return false;
}

bool readXattr(int fd, const QByteArray &name, QByteArray &value)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name.constData(), nullptr, 0);
        if (size < 0)
            return false;
        value.resize(size);
        const ssize_t got = size ? ::fgetxattr(fd, name.constData(), value.data(), size_t(size)) : 0;
        if (got >= 0) {
            value.truncate(got);
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

// The replacement ends with exactly the old file's extended attributes, its
// ACL among them: the folder's default ACL may have given it others.
bool copyXattrs(int from, int to)
{
    QByteArrayList wanted, present;
    if (!listXattrs(from, wanted) || !listXattrs(to, present))
        return false;
    for (const QByteArray &name : present) {
        if (!wanted.contains(name) && ::fremovexattr(to, name.constData()) != 0)
            return false;
    }
    for (const QByteArray &name : wanted) {
        QByteArray value, current;
        if (!readXattr(from, name, value))
            return false;
        if (present.contains(name) && readXattr(to, name, current) && current == value)
            continue;
        if (::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
            return false;
    }
    return true;
}

// Inode flags that chattr sets and a replacement would otherwise lose or
// gain from its folder: no-dump, no-atime, no copy-on-write, compression and
// the like. Immutable and append-only are not among them: a file with either
// cannot be opened for writing.
constexpr int kCarriedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL
                              | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_DIRSYNC_FL | FS_TOPDIR_FL
                              | FS_NOCOW_FL | FS_DAX_FL | FS_PROJINHERIT_FL;

bool noFlagsHere(int error) { return error == ENOTTY || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL; }

// Called while the replacement is empty: no copy-on-write can be set only then.
bool copyFlags(int from, int to)
{
    int want = 0;
    int have = 0;
    if (::ioctl(from, FS_IOC_GETFLAGS, &want) != 0)
        return noFlagsHere(errno);
    if (::ioctl(to, FS_IOC_GETFLAGS, &have) != 0)
        return false;
    if ((have & kCarriedFlags) == (want & kCarriedFlags))
        return true;
    int next = (have & ~kCarriedFlags) | (want & kCarriedFlags);
    return ::ioctl(to, FS_IOC_SETFLAGS, &next) == 0 && ::ioctl(to, FS_IOC_GETFLAGS, &have) == 0
           && (have & kCarriedFlags) == (want & kCarriedFlags);
}

// Gives the replacement the old file's group, attributes, inode flags and
// mode, and its owner where this user may give a file away. False when any
// of them cannot be carried over: then the file is written in place instead
// of changed.
bool carryMetadata(int old, const struct stat &was, int fd)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    const bool root = ::geteuid() == 0;
    if ((root && now.st_uid != was.st_uid) || now.st_gid != was.st_gid) {
        // Before the mode: a change of owner clears the set-id bits.
        if (::fchown(fd, root ? was.st_uid : uid_t(-1), was.st_gid) != 0)
            return false;
    }
    // Before the mode as well: setting an ACL sets the group bits.
    if (!copyXattrs(old, fd) || !copyFlags(old, fd))
        return false;
    if (::fchmod(fd, was.st_mode & 07777) != 0 || ::fstat(fd, &now) != 0)
        return false;
    // The kernel drops a set-group-id bit it will not grant instead of failing.
    return (now.st_mode & 07777) == (was.st_mode & 07777) && now.st_gid == was.st_gid
           && (!root || now.st_uid == was.st_uid);
}

// With SIGXFSZ ignored a write past the size limit fails with EFBIG like
// any other; a short write is followed by the one that reports the error.
// A write that takes nothing (some FUSE drivers) would never end: it fails.
bool writeAll(int fd, const char *data, qsizetype size, off_t at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= n;
        at += n;
    }
    return true;
}

enum class Replaced { Done, Failed, WriteInPlace };

// A temporary file in the target's own folder (a rename works only within
// one file system), synced and renamed over the target, then the folder
// synced: a failure or a kill at any point leaves the old file whole.
//
// Only a file that a replacement leaves as it was is replaced. One that a
// writer other than its owner or root saves would become the writer's,
// locking the owner out; a second name for it would keep the old bytes.
Replaced replace(const Target &target, const OpenFile &current, const QByteArray &bytes)
{
    const int dir = target.folder.get();
    const uid_t me = ::geteuid();
    if (!canSync(dir) || (me != 0 && me != current.st.st_uid) || current.st.st_nlink > 1)
        return Replaced::WriteInPlace;
    // Without the lock another launcher's live temporary file would look
    // like a leftover.
    if (current.locked)
        removeLeftovers(dir, target.name);

    QByteArray temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = newTempName(target.name);
        fd.reset(::openat(dir, temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
        if (!fd && errno != EEXIST) {
            const int error = errno;
            // A folder that holds no more names may still let the file be rewritten.
            const bool folderRefuses = error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG
                                       || error == ENOSPC || error == EDQUOT;
            return folderRefuses ? Replaced::WriteInPlace : Replaced::Failed;
        }
    }
    if (!fd)
        return Replaced::Failed;
    // New and unnamed to others, so it is never busy: no waiting.
    lockFile(fd.get(), F_WRLCK, nowMs());

    Replaced result = Replaced::Failed;
    if (!carryMetadata(current.fd.get(), current.st, fd.get())) {
        result = Replaced::WriteInPlace;
    } else if (!writeAll(fd.get(), bytes.constData(), bytes.size(), 0)) {
        // The file itself needs no more room when written in place.
        result = errno == ENOSPC || errno == EDQUOT ? Replaced::WriteInPlace : Replaced::Failed;
    } else if (::fdatasync(fd.get()) != 0) {
        result = Replaced::Failed;
    } else if (::renameat(dir, temp.constData(), dir, target.name.constData()) != 0) {
        // A sticky folder, or a file mounted on that name, keeps its place.
        result = errno == EPERM || errno == EACCES || errno == EBUSY || errno == EXDEV ? Replaced::WriteInPlace
                                                                                       : Replaced::Failed;
    } else {
        // Synced before anyone is told: otherwise a power cut could bring
        // the old file back after the new one was shown.
        return ::fsync(dir) == 0 ? Replaced::Done : Replaced::Failed;
    }
    ::unlinkat(dir, temp.constData(), 0);
    return result;
}

// File systems that may need fresh blocks for every overwrite, so that
// blocks reserved with fallocate do not cover rewriting the old ones:
// copy-on-write and log-structured ones, and those where a server or a
// daemon decides.
bool copiesOnWrite(const struct statfs &fs)
{
    switch (fs.f_type) {
    case BTRFS_SUPER_MAGIC:
    case kZfsMagic:
    case kBcachefsMagic:
    case F2FS_SUPER_MAGIC:
    case kFuseMagic:
        return true;
    default:
        return onNetwork(fs);
    }
}

// Free space for `bytes` more, as far as the file system tells; one that
// reports no size at all (ramfs) is taken at its word.
bool hasRoom(const struct statfs &fs, qsizetype bytes)
{
    if (bytes == 0 || fs.f_blocks == 0)
        return true;
    const unsigned long long unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    const unsigned long long blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return blocks * unit >= (unsigned long long)bytes + unit;
}

bool withinSizeLimit(qsizetype size)
{
    struct rlimit limit;
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
           || rlim_t(size) <= limit.rlim_cur;
}

int fallocateRetrying(int fd, int flags, off_t length)
{
    int result;
    do
        result = ::fallocate(fd, flags, 0, length);
    while (result != 0 && errno == EINTR);
    return result;
}

// Every block of the new content, or the free space for it where blocks
// cannot be reserved. False when there is no room. Rewriting blocks the file
// has needs no room, except where every overwrite takes fresh blocks.
bool reserve(int fd, qsizetype size, const struct stat &st)
{
    struct statfs fs;
    if (size == 0 || ::fstatfs(fd, &fs) != 0)
        return size == 0;
    // On XFS the old blocks may be shared with a reflinked copy.
    if (fs.f_type == XFS_SUPER_MAGIC && fallocateRetrying(fd, FALLOC_FL_KEEP_SIZE | FALLOC_FL_UNSHARE_RANGE, size) == 0)
        return true;
    if (fallocateRetrying(fd, FALLOC_FL_KEEP_SIZE, size) == 0)
        return !copiesOnWrite(fs) || hasRoom(fs, size);
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        return false;
    const qsizetype allocated = qsizetype(st.st_blocks) * 512;
    return hasRoom(fs, copiesOnWrite(fs) ? size : std::max<qsizetype>(size - allocated, 0));
}

// Blocks reserved past the end of the file by a save that failed go back
// to the file system. ext4 frees them on a cut to the same size; others
// need them punched out. A file that holds no more blocks than before is
// left alone, its times included.
void giveBack(int fd, const struct stat &before, off_t reservedEnd)
{
    struct stat now;
    if (reservedEnd <= before.st_size || ::fstat(fd, &now) != 0 || now.st_blocks <= before.st_blocks)
        return;
    [[maybe_unused]] const int cut = ::ftruncate(fd, before.st_size);
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, before.st_size, reservedEnd - before.st_size);
}

// Writes `bytes` over a file of `oldSize` bytes from the start in one call,
// then cuts it. Up to the cut, blanks stand over the old tail: after the
// last line they make an empty line, which every reader skips, so a kill
// there leaves the new settings and not old lines behind them.
bool overwrite(int fd, const QByteArray &bytes, qsizetype oldSize)
{
    QByteArray padded = bytes;
    if (padded.size() < oldSize)
        padded.append(oldSize - padded.size(), ' ');
    return writeAll(fd, padded.constData(), padded.size(), 0)
           && (bytes.size() >= oldSize || ::ftruncate(fd, off_t(bytes.size())) == 0) && ::fdatasync(fd) == 0;
}

// For a folder that cannot hold a replacement. Everything that can fail for
// lack of room is settled before the first old byte is overwritten, and
// nothing is cut before the new content is complete; should the disk fail
// anyway, the old bytes are written back.
bool saveInPlace(const OpenFile &file, const QByteArray &oldBytes, const QByteArray &bytes)
{
    const int fd = file.fd.get();
    if (!withinSizeLimit(std::max(bytes.size(), oldBytes.size())))
        return false;
    if (!reserve(fd, bytes.size(), file.st)) {
        giveBack(fd, file.st, off_t(bytes.size()));
        return false;
    }
    if (overwrite(fd, bytes, oldBytes.size()))
        return true;
    struct stat now;
    if (::fstat(fd, &now) == 0)
        overwrite(fd, oldBytes, qsizetype(now.st_size));
    giveBack(fd, file.st, off_t(bytes.size()));
    return false;
}

Result find(const QByteArray &path, Target &target, Presence &presence)
{
    switch (resolve(path, target)) {
    case Found::File:
        presence = Presence::Exists;
        return Result::Ok;
    case Found::Missing:
        presence = Presence::Missing;
        return Result::Ok;
    case Found::Folder:
        // Reading it is pointless and replacing it impossible.
        return Result::CreateFailed;
    case Found::Unusable:
        break;
    }
    return Result::OpenFailed;
}

// The first steps of a load and of a save: the file found, opened, locked
// and read.
Result openAndRead(const QByteArray &path, Access access, Target &target, OpenFile &file, QByteArray &content)
{
    Presence presence = Presence::Exists;
    Result result = find(path, target, presence);
    if (result == Result::Ok)
        result = openLocked(target, access, presence, file);
    if (result == Result::Ok && !readAll(file.fd.get(), qsizetype(file.st.st_size), content))
        result = Result::OpenFailed;
    return result;
}

} // namespace

namespace IniStorage {

Result load(const QByteArray &path, QByteArray &content)
{
    Target target;
    OpenFile file;
    return openAndRead(path, Access::Read, target, file, content);
}

Result update(const QByteArray &path, const Change &change, QByteArray &saved)
{
    Target target;
    OpenFile file;
    QByteArray oldBytes;
    const Result result = openAndRead(path, Access::Write, target, file, oldBytes);
    if (result != Result::Ok)
        return result;

    QByteArray next = change(oldBytes);
    const Replaced replaced = replace(target, file, next);
    const bool written = replaced == Replaced::Done
                         || (replaced == Replaced::WriteInPlace && saveInPlace(file, oldBytes, next));
    if (!written) {
        // A file made for this save goes again: it was not there before.
        struct stat named;
        if (file.created && ::fstatat(target.folder.get(), target.name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && sameFile(named, file.st))
            ::unlinkat(target.folder.get(), target.name.constData(), 0);
        return Result::CreateFailed;
    }
    saved = std::move(next);
    return Result::Ok;
}

} // namespace IniStorage
