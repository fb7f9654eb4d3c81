#pragma once

// Reads the log of the stand-in for the engine's programs (tests/standin.c,
// target tkl_standin, path in TKL_STANDIN for every test executable).

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

struct StandinRecord {
    qint64 pid = 0;
    qint64 sid = 0;
    QString exe;
    QString cwd;
    QList<int> fds;
    QByteArray blockedSignals; // hex, as in /proc/<pid>/status
    QByteArray ignoredSignals;
    QStringList args;
};

// Finished records only: one still being written has no "end" yet.
inline QList<StandinRecord> readStandinLog(const QString &path)
{
    QList<StandinRecord> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    StandinRecord current;
    const auto bracketed = [](const QByteArray &value) {
        return QFile::decodeName(value.startsWith('[') && value.endsWith(']') ? value.mid(1, value.size() - 2)
                                                                              : value);
    };
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        const QByteArray key = blank < 0 ? line : line.left(blank);
        const QByteArray value = blank < 0 ? QByteArray() : line.mid(blank + 1);
        if (key == "run") {
            current = StandinRecord();
        } else if (key == "pid") {
            current.pid = value.toLongLong();
        } else if (key == "sid") {
            current.sid = value.toLongLong();
        } else if (key == "exe") {
            current.exe = bracketed(value);
        } else if (key == "cwd") {
            current.cwd = bracketed(value);
        } else if (key == "fds") {
            for (const QByteArray &fd : value.split(' '))
                if (!fd.isEmpty())
                    current.fds.append(fd.toInt());
        } else if (key == "sigblk") {
            current.blockedSignals = value;
        } else if (key == "sigign") {
            current.ignoredSignals = value;
        } else if (key == "arg") {
            current.args.append(bracketed(value));
        } else if (key == "end") {
            records.append(current);
        }
    }
    return records;
}

// Whether the process still runs; a zombie has ended.
inline bool standinRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < line.size() ? line.at(close + 2) : 'X';
    return state != 'Z' && state != 'X' && state != 'x';
}

#ifdef TKL_STANDIN
// Puts the stand-in into a folder under a program's name.
inline bool installStandin(const QString &dir, const QString &name,
                           QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                            | QFile::ExeOther)
{
    const QString target = dir + QLatin1Char('/') + name;
    QFile::remove(target);
    return QFile::copy(QStringLiteral(TKL_STANDIN), target) && QFile::setPermissions(target, permissions);
}
#endif

// While it lives, stand-ins started by this process log to `path` and, if
// sleepSeconds > 0, keep running that long. At its end it kills every logged
// stand-in still running and puts the environment back.
class StandinLog {
public:
    explicit StandinLog(const QString &path, int sleepSeconds = 0)
        : path_(path),
          oldLog_(qgetenv("TKL_STANDIN_LOG")),
          oldSleep_(qgetenv("TKL_STANDIN_SLEEP")),
          hadLog_(qEnvironmentVariableIsSet("TKL_STANDIN_LOG")),
          hadSleep_(qEnvironmentVariableIsSet("TKL_STANDIN_SLEEP"))
    {
        qputenv("TKL_STANDIN_LOG", QFile::encodeName(path));
        setSleep(sleepSeconds);
    }

    ~StandinLog()
    {
        for (const StandinRecord &r : records()) {
            // The session check keeps a recycled pid safe.
            if (standinRunning(r.pid) && ::getsid(pid_t(r.pid)) == pid_t(r.sid))
                ::kill(pid_t(r.pid), SIGKILL);
        }
        restore("TKL_STANDIN_LOG", hadLog_, oldLog_);
        restore("TKL_STANDIN_SLEEP", hadSleep_, oldSleep_);
    }

    StandinLog(const StandinLog &) = delete;
    StandinLog &operator=(const StandinLog &) = delete;

    void setSleep(int seconds)
    {
        if (seconds > 0)
            qputenv("TKL_STANDIN_SLEEP", QByteArray::number(seconds));
        else
            qunsetenv("TKL_STANDIN_SLEEP");
    }

    QString path() const { return path_; }
    QList<StandinRecord> records() const { return readStandinLog(path_); }

private:
    static void restore(const char *name, bool had, const QByteArray &value)
    {
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    }

    QString path_;
    QByteArray oldLog_;
    QByteArray oldSleep_;
    bool hadLog_;
    bool hadSleep_;
};
