/*
 * Implements the helpers declared in testsupport.h. Most are scope guards: the constructor
 * installs one piece of process-wide state (the current folder, the dialog seam, the ini write
 * observer or the effective user) and the destructor puts it back. Because each hook is set in the
 * constructor and cleared in the destructor, only one guard of a kind should be alive at a time.
 * The free functions take a file lock, list folders and child processes, and build and drive the
 * main window and its pages.
 */
#include "testsupport.h"

#include "tinifile.h"
#include "tklmain/tklmain.h"
#include "tktitle/tktitle.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// previous_ is read in the initializer, before the folder changes. chmod widens QTemporaryDir's
// owner-only mode so the user AsNobody switches to can enter the folder. entered_ becomes true
// only after both checks pass; a failed QVERIFY2 returns from the constructor early, which leaves
// isValid() false for TKL_WORK_DIR.
WorkDir::WorkDir() : previous_(QDir::currentPath())
{
    QVERIFY2(dir_.isValid(), qPrintable(dir_.errorString()));
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    QVERIFY2(QDir::setCurrent(dir_.path()), qPrintable(dir_.path()));
    entered_ = true;
}

// This body runs before dir_'s own destructor removes the folder, so the old folder is current
// again by the time the temporary one is deleted.
WorkDir::~WorkDir()
{
    QDir::setCurrent(previous_);
    // Let the owner clean up whatever a test locked down.
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
}

void WorkDir::write(const QString &name, const QByteArray &bytes) const
{
    QFile f(file(name));
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(name));
    f.write(bytes);
}

// A missing or unreadable file gives an empty array, the same as an empty file.
QByteArray WorkDir::read(const QString &name) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// The lambda captures this, so the recorder must outlive every dialog the program shows. Answers
// are used first in, first out; once the queue is empty, Ok is returned. For example, after
// queue(Cancel), the first box gets Cancel and the second gets Ok.
DialogRecorder::DialogRecorder()
{
    TApplication::setDialogSeam([this](const QString &caption, const QString &text, TApplication::Buttons) {
        captions.append(caption);
        texts.append(text);
        return answers_.isEmpty() ? TApplication::Answer::Ok : answers_.takeFirst();
    });
}

DialogRecorder::~DialogRecorder() { TApplication::setDialogSeam({}); }

// Nothing is done unless the process is root. The group goes first because once the effective user
// is no longer 0, setegid would be refused.
AsNobody::AsNobody()
{
    if (::geteuid() != 0)
        return;
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0)
        qFatal("cannot drop to user nobody");
}

// The real uid is checked because the effective one is now 65534. The user comes back first, since
// restoring the group needs root's privilege.
AsNobody::~AsNobody()
{
    if (::getuid() != 0)
        return;
    if (::seteuid(0) != 0 || ::setegid(0) != 0)
        qFatal("cannot return to root");
}

WriteLog::WriteLog()
{
    TIniFile::setWriteObserver([this](const QByteArray &section, const QByteArray &key, const QByteArray &value) {
        writes.append(QString::fromLatin1(section + '/' + key + '=' + value));
    });
}

WriteLog::~WriteLog() { TIniFile::setWriteObserver({}); }

QString openFailure() { return QStringLiteral("Unable to open file \"ov.cfg\""); }
QString createFailure() { return QStringLiteral("Unable to create file \"ov.cfg\""); }

// The zeroed flock, with l_len 0, covers the whole file. An OFD lock belongs to this descriptor,
// so it conflicts even with a lock taken elsewhere in this process. F_OFD_SETLK does not wait. If
// open fails, fd is already -1 and is returned as it is.
int openWriteLocked(const char *name)
{
    const int fd = ::open(name, O_RDWR | O_CLOEXEC);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QStringList entriesOf(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

QString failureDialog(const QString &message)
{
    return message + QStringLiteral("\n\nPress Ok to ignore and risk data corruption.\nPress Cancel to kill the program.");
}

// Entries that vanish between listing and opening are skipped. Cutting at the last ')' plus two
// puts state in fields[0] and ppid in fields[1]. For example, "42 (a b) S 7 ..." gives "S","7",
// and with parent 7 the result is "42 S".
QStringList childrenOf(qint64 parent)
{
    QStringList children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!numeric || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == parent)
            children.append(entry + QLatin1Char(' ') + QString::fromLatin1(fields.at(0)));
    }
    return children;
}

// Form2 is a global that is created here once and kept for the rest of the run.
std::unique_ptr<TForm1> makeMainWindow()
{
    if (!Form2)
        Form2 = new TForm2;
    auto form = std::make_unique<TForm1>();
    form->FormCreate();
    return form;
}

QList<QWidget *> pages(TForm1 &form)
{
    return {form.about, form.tk, form.km, form.tkchecker, form.extra, form.launch};
}

QString visiblePages(TForm1 &form)
{
    QStringList shown;
    for (QWidget *page : pages(form)) {
        if (!page->isHidden())
            shown << page->objectName();
    }
    return shown.join(QLatin1Char(','));
}

// All other pages are hidden first, so only one page is left visible.
bool showPage(TForm1 &form, QWidget *page)
{
    for (QWidget *other : pages(form))
        other->setVisible(other == page);
    form.show();
    return QTest::qWaitForWindowExposed(&form);
}

TCheckBox *box(TForm1 &form, const QString &name)
{
    auto *found = form.findChild<TCheckBox *>(name);
    if (!found)
        qFatal("no check box %s", qPrintable(name));
    return found;
}

// Any missing name makes qFatal end the whole test run, not just the current test.
void clickAll(TForm1 &form, const QStringList &names)
{
    for (const QString &name : names) {
        auto *button = form.findChild<QAbstractButton *>(name);
        if (!button)
            qFatal("no button or box %s", qPrintable(name));
        button->click();
    }
}
