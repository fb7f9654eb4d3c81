#include "tinifile.h"

#include "tklerror.h"

#include <QByteArrayView>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

enum class Load { Ok, Missing, Unreadable };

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
        return Load::Missing;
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

// QSaveFile copies permissions as seen by the current user (root gets rw
// on a 0400 file) and not the owner; the replacement must look like the old.
void keepOwnerAndMode(int fd, const struct stat &old)
{
    struct stat now;
    if (fd < 0 || ::fstat(fd, &now) != 0)
        return;
    if (now.st_dev == old.st_dev && now.st_ino == old.st_ino)
        return; // written in place
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        // Only root may give a file away; anyone else keeps it as their own.
        [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    }
    ::fchmod(fd, old.st_mode & 07777);
}

bool save(const QString &fileName, const QByteArray &bytes, const struct stat *old)
{
    QSaveFile file(fileName);
    // In a folder that cannot take a temporary file the engine's file is
    // still written, in place: less safe, but the setting is not lost.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (old)
        keepOwnerAndMode(file.handle(), *old);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting(); // the temporary file goes with the object
        return false;
    }
    return file.commit();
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
    const QByteArray path = QFile::encodeName(fileName_);
    // From disk, not from content_: the player and the editor write this file too.
    QByteArray old;
    struct stat info;
    bool exists = false;
    switch (load(path, old, info)) {
    case Load::Unreadable:
        throw openError(fileName_);
    case Load::Missing:
        break;
    case Load::Ok:
        exists = true;
        break;
    }
    if (exists && !mayWrite(path))
        throw createError(fileName_);

    QByteArray next = rewrite(old, section, ident, value);
    old = QByteArray();
    if (!save(fileName_, next, exists ? &info : nullptr))
        throw createError(fileName_);
    content_ = std::move(next);

    if (writeObserver())
        writeObserver()(section, ident, value);
}

void TIniFile::setWriteObserver(WriteObserver observer) { writeObserver() = std::move(observer); }
