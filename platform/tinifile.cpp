#include "tinifile.h"

#include "tklerror.h"

#include <QByteArrayView>
#include <QFile>

#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

TIniFile::WriteObserver &writeObserver()
{
    static TIniFile::WriteObserver observer;
    return observer;
}

bool isBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

QByteArrayView trimmed(QByteArrayView v)
{
    qsizetype b = 0;
    qsizetype e = v.size();
    while (b < e && isBlank(v[b]))
        ++b;
    while (e > b && isBlank(v[e - 1]))
        --e;
    return v.sliced(b, e - b);
}

// The engine folds a-z only; Latin-1 letters are different names to it.
char foldAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool sameName(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i]))
            return false;
    }
    return true;
}

struct Line {
    enum Kind { Section, Key, Other };
    Kind kind = Other;
    QByteArrayView text;  // trimmed; comments and non-key lines are written back as this
    QByteArrayView name;
    QByteArrayView value; // trimmed and unquoted
};

// Walks the file line by line without copying it: the writer must stay
// linear and within a small multiple of the file size, even at 10 MB.
class LineReader {
public:
    explicit LineReader(QByteArrayView data) : p_(data.data()), end_(data.data() + data.size()) {}

    bool next(Line &line)
    {
        while (p_ < end_) {
            const char *begin = p_;
            const char *end = begin;
            while (end < end_ && *end != '\r' && *end != '\n')
                ++end;
            p_ = end;
            if (p_ < end_)
                p_ += (*p_ == '\r' && p_ + 1 < end_ && p_[1] == '\n') ? 2 : 1;
            const QByteArrayView text = trimmed(QByteArrayView(begin, end - begin));
            if (text.isEmpty())
                continue;
            classify(text, line);
            return true;
        }
        return false;
    }

private:
    void classify(QByteArrayView text, Line &line)
    {
        line = Line();
        line.text = text;
        if (text.front() == ';')
            return;
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
            line.kind = Line::Section;
            line.name = text.sliced(1, text.size() - 2);
            inSection_ = true;
            return;
        }
        if (!inSection_)
            return;
        const void *eq = std::memchr(text.data(), '=', size_t(text.size()));
        if (!eq)
            return;
        const qsizetype at = static_cast<const char *>(eq) - text.data();
        line.kind = Line::Key;
        line.name = trimmed(text.first(at));
        QByteArrayView value = trimmed(text.sliced(at + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.sliced(1, value.size() - 2);
        line.value = value;
    }

    const char *p_;
    const char *end_;
    bool inSection_ = false;
};

void appendLine(QByteArray &out, QByteArrayView text)
{
    out.append(text);
    out.append("\r\n", 2);
}

void appendKey(QByteArray &out, QByteArrayView name, QByteArrayView value)
{
    out.append(name);
    out.append('=');
    out.append(value);
    out.append("\r\n", 2);
}

// The whole file as it is written back with one key set. Only the first
// section and the first key of a name count; everything else is carried over.
QByteArray rewrite(QByteArrayView old, QByteArrayView section, QByteArrayView ident, QByteArrayView value)
{
    QByteArray out;
    // Line ends may grow to CR LF; one reserve covers the usual case.
    out.reserve(old.size() + old.size() / 8 + section.size() + ident.size() + value.size() + 16);
    LineReader reader(old);
    Line line;
    bool anySection = false;
    bool inTarget = false;
    bool targetSeen = false;
    bool done = false;
    while (reader.next(line)) {
        switch (line.kind) {
        case Line::Section:
            if (inTarget && !done) {
                appendKey(out, ident, value);
                done = true;
            }
            if (anySection)
                out.append("\r\n", 2);
            anySection = true;
            inTarget = !targetSeen && sameName(line.name, section);
            targetSeen = targetSeen || inTarget;
            appendLine(out, line.text);
            break;
        case Line::Key:
            if (inTarget && !done && sameName(line.name, ident)) {
                appendKey(out, line.name, value);
                done = true;
            } else {
                appendKey(out, line.name, line.value);
            }
            break;
        case Line::Other:
            appendLine(out, line.text);
            break;
        }
    }
    if (inTarget && !done)
        appendKey(out, ident, value);
    if (!targetSeen) {
        if (anySection)
            out.append("\r\n", 2);
        out.append('[');
        out.append(section);
        out.append("]\r\n", 3);
        appendKey(out, ident, value);
    }
    return out;
}

enum class Load { Ok, Missing, Directory, Unreadable };

// A directory of that name counts as missing, so creating it is what fails.
// Anything but a regular file is refused before it is opened: a FIFO would
// block the launcher, a device would never end.
Load load(const QByteArray &path, QByteArray &content, struct stat &info)
{
    if (::lstat(path.constData(), &info) != 0)
        return Load::Missing;
    if (::stat(path.constData(), &info) != 0)
        return Load::Unreadable;
    if (S_ISDIR(info.st_mode))
        return Load::Directory;
    if (!S_ISREG(info.st_mode))
        return Load::Unreadable;

    // O_NONBLOCK: the name may have become a FIFO since stat().
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return Load::Unreadable;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Load::Unreadable;
    }
    QByteArray data;
    // One byte over the size lets the end show without growing the buffer.
    data.resize(qsizetype(info.st_size) + 1);
    qsizetype have = 0;
    for (;;) {
        if (have == data.size())
            data.resize(have + qMax<qsizetype>(have / 2, 4096));
        const ssize_t n = ::read(fd, data.data() + have, size_t(data.size() - have));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return Load::Unreadable;
        }
        if (n == 0)
            break;
        have += n;
    }
    ::close(fd);
    data.resize(have);
    content = std::move(data);
    return Load::Ok;
}

bool createEmpty(const QByteArray &path)
{
    // No O_TRUNC: should the file appear meanwhile, it is not ours to empty.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return false;
    return ::close(fd) == 0;
}

// The save replaces the file, which a folder we may write to would allow
// even for a read-only file; the engine's own permission must decide.
bool mayWrite(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The file a link chain ends in, spelled relative to the working folder as
// the links are: the replacement must go there, and the link stay a link.
QByteArray finalTarget(QByteArray path)
{
    for (int hops = 0; hops < 40; ++hops) {
        char text[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), text, sizeof text);
        if (n < 0)
            return errno == EINVAL ? path : QByteArray();
        if (size_t(n) == sizeof text)
            return QByteArray();
        if (text[0] == '/')
            path = QByteArray(text, n);
        else
            path = path.left(path.lastIndexOf('/') + 1) + QByteArray(text, n);
    }
    return QByteArray();
}

// A temporary file is "<name>.tkl-save.<6 letters or digits>", locked while
// its save runs. One that is unlocked was left by a save that was killed.
constexpr char kTempMark[] = ".tkl-save.";
constexpr int kTempLetters = 6;

bool isTempName(const char *entry, const QByteArray &base)
{
    const QByteArray prefix = base + kTempMark;
    const size_t length = std::strlen(entry);
    if (length != size_t(prefix.size() + kTempLetters) || std::memcmp(entry, prefix.constData(), size_t(prefix.size())) != 0)
        return false;
    for (const char *c = entry + prefix.size(); *c; ++c) {
        // Not isalnum: the locale would decide.
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')))
            return false;
    }
    return true;
}

void removeLeftovers(const QByteArray &folder, const QByteArray &base)
{
    DIR *dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const struct dirent *entry = ::readdir(dir)) {
        if (!isTempName(entry->d_name, base))
            continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat held, named;
        // Only a plain file of that name that no running save holds, and
        // the very one that was locked.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 1
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            ::unlinkat(dirFd, entry->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// Opens a new temporary file beside `target`, locked, or -1 with errno set.
int createTemp(const QByteArray &target, mode_t mode, QByteArray &name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + kTempMark;
        for (int i = 0; i < kTempLetters; ++i)
            name += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno != EWOULDBLOCK)
            return fd; // where nothing can be locked, nothing is cleaned up either
        // Another launcher's clean-up may have taken it between open and
        // lock; then it is gone or going, and a new name is needed.
        struct stat st;
        if (locked && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// With SIGXFSZ ignored a write past the size limit fails with EFBIG like
// any other; a short write is followed by the one that reports the error.
bool writeAll(int fd, const char *data, qsizetype size, off_t at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size_t(size), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
        at += n;
    }
    return true;
}

// QSaveFile copied permissions as seen by the current user (root got rw on
// a 0400 file) and not the owner; the replacement must look like the old.
void keepOwnerAndMode(int fd, const struct stat &old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        // Only root may give a file away; anyone else keeps it as their own.
        [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    }
    ::fchmod(fd, old.st_mode & 07777);
}

enum class Saved { Ok, Failed, FolderClosed };

// Temporary file in the target's own folder (rename works only within one
// file system), synced, then renamed over the target: a failure or a kill
// at any point leaves the old file whole.
Saved saveViaTemp(const QByteArray &target, const QByteArray &bytes, const struct stat *old)
{
    const qsizetype slash = target.lastIndexOf('/');
    removeLeftovers(target.left(slash + 1), target.mid(slash + 1));
    QByteArray temp;
    // A new file gets the mode plain creation would give it (umask, ACLs).
    const int fd = createTemp(target, old ? 0600 : 0666, temp);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? Saved::FolderClosed : Saved::Failed;
    if (old)
        keepOwnerAndMode(fd, *old);
    const bool ok = writeAll(fd, bytes.constData(), bytes.size(), 0) && ::fdatasync(fd) == 0
                    && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok)
        ::unlink(temp.constData());
    // The lock holds until the rename is done, so no clean-up takes it first.
    ::close(fd);
    return ok ? Saved::Ok : Saved::Failed;
}

// File systems that overwrite a block where it lies, so that blocks reserved
// with fallocate are all a rewrite needs. Copy-on-write (btrfs, ZFS,
// bcachefs, reflinked XFS extents unless unshared), log-structured and
// network file systems need fresh space for every overwrite, which no
// reservation covers: a full disk would show halfway through.
int reserveFlags(const struct statfs &fs)
{
    switch (fs.f_type) {
    case EXT4_SUPER_MAGIC: // ext2, ext3 and ext4 share it
    case TMPFS_MAGIC:
        return FALLOC_FL_KEEP_SIZE;
    case XFS_SUPER_MAGIC:
        return FALLOC_FL_KEEP_SIZE | FALLOC_FL_UNSHARE_RANGE;
    default:
        return -1;
    }
}

bool withinSizeLimit(qsizetype size)
{
    struct rlimit limit;
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
           || rlim_t(size) <= limit.rlim_cur;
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

// For a folder that cannot hold a temporary file. Everything that can fail
// for lack of room is settled before the first old byte is overwritten:
// the size limit is checked and every block of the new content is reserved.
// Nothing is cut before the new content is complete.
bool saveInPlace(const QByteArray &target, const QByteArray &bytes)
{
    const int fd = ::open(target.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    struct statfs fs;
    QByteArray old;
    int flags = -1;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fstatfs(fd, &fs) == 0
              && (flags = reserveFlags(fs)) >= 0 && withinSizeLimit(qMax(bytes.size(), qsizetype(st.st_size)));
    if (ok) {
        // Kept to put back should the disk fail under the overwrite.
        old.resize(qsizetype(st.st_size));
        const ssize_t n = ::pread(fd, old.data(), size_t(old.size()), 0);
        ok = n == ssize_t(old.size());
    }
    while (ok && !bytes.isEmpty() && ::fallocate(fd, flags, 0, off_t(bytes.size())) != 0) {
        ok = errno == EINTR;
    }
    if (ok && !overwrite(fd, bytes, old.size())) {
        struct stat now;
        if (::fstat(fd, &now) == 0)
            overwrite(fd, old, qsizetype(now.st_size));
        ok = false;
    }
    ::close(fd);
    return ok;
}

EPlatformError openError(const QString &fileName)
{
    return EPlatformError(QStringLiteral("Unable to open file \"") + fileName + QLatin1Char('"'));
}

EPlatformError createError(const QString &fileName)
{
    return EPlatformError(QStringLiteral("Unable to create file \"") + fileName + QLatin1Char('"'));
}

} // namespace

TIniFile::TIniFile(const QString &fileName) : fileName_(fileName)
{
    const QByteArray path = QFile::encodeName(fileName_);
    struct stat info;
    switch (load(path, content_, info)) {
    case Load::Ok:
        return;
    case Load::Unreadable:
        throw openError(fileName_);
    case Load::Missing:
    case Load::Directory:
        if (!createEmpty(path))
            throw createError(fileName_);
        return;
    }
}

QByteArray TIniFile::ReadString(const QByteArray &section, const QByteArray &ident, const QByteArray &defaultValue) const
{
    LineReader reader(content_);
    Line line;
    bool inTarget = false;
    while (reader.next(line)) {
        if (line.kind == Line::Section) {
            if (inTarget)
                break; // a later section of the same name does not count
            inTarget = sameName(line.name, section);
        } else if (inTarget && line.kind == Line::Key && sameName(line.name, ident)) {
            return line.value.toByteArray();
        }
    }
    return defaultValue;
}

void TIniFile::WriteString(const QByteArray &section, const QByteArray &ident, const QByteArray &value)
{
    // Relative and as bytes: the working folder's name may be anything.
    const QByteArray path = QFile::encodeName(fileName_);
    // From disk, not from content_: the player and the editor write this file too.
    QByteArray old;
    struct stat info;
    const Load loaded = load(path, old, info);
    switch (loaded) {
    case Load::Unreadable:
        throw openError(fileName_);
    case Load::Directory:
        // A rename would replace a link to it, or fail on the folder itself.
        throw createError(fileName_);
    case Load::Missing:
        break;
    case Load::Ok:
        if (!mayWrite(path))
            throw createError(fileName_);
        break;
    }
    const bool exists = loaded == Load::Ok;

    QByteArray next = rewrite(old, section, ident, value);
    old = QByteArray();
    const QByteArray target = exists ? finalTarget(path) : path;
    if (target.isEmpty())
        throw createError(fileName_);
    Saved saved = saveViaTemp(target, next, exists ? &info : nullptr);
    if (saved == Saved::FolderClosed && exists)
        saved = saveInPlace(target, next) ? Saved::Ok : Saved::Failed;
    if (saved != Saved::Ok)
        throw createError(fileName_);
    content_ = std::move(next);

    if (writeObserver())
        writeObserver()(section, ident, value);
}

void TIniFile::setWriteObserver(WriteObserver observer) { writeObserver() = std::move(observer); }
