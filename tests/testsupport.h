#pragma once

#include "tapplication.h"
#include "tklstartup.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// QVERIFY and QCOMPARE in a helper end only the helper. Called through this,
// a helper that failed ends the calling test too, so that it never goes on
// half set up (in the wrong folder, with a window not shown).
#define TKL_CHECKED(call)                   \
    do {                                    \
        call;                               \
        if (QTest::currentTestFailed())     \
            return;                         \
    } while (false)

// A fresh working directory for one test, open to others so that AsNobody's
// user can reach it; the previous one comes back after. Declare it with
// TKL_WORK_DIR, which ends the test when the folder could not be made.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    bool isValid() const { return entered_; }
    QString path() const { return dir_.path(); }
    QString file(const QString &name) const { return dir_.filePath(name); }
    // Fails the test when the file cannot be written: call it through TKL_CHECKED.
    void write(const QString &name, const QByteArray &bytes) const;
    QByteArray read(const QString &name) const;

private:
    QTemporaryDir dir_;
    QString previous_;
    bool entered_ = false;
};

#define TKL_WORK_DIR(name) \
    WorkDir name;          \
    if (!name.isValid())   \
        return

// Answers the program's message boxes in place of a person and keeps what
// they said. Unqueued boxes are answered OK.
class DialogRecorder {
public:
    DialogRecorder();
    ~DialogRecorder();
    void queue(TApplication::Answer answer) { answers_.append(answer); }

    QStringList captions;
    QStringList texts;

private:
    QList<TApplication::Answer> answers_;
};

// While it lives, file access is checked as for the unprivileged user
// "nobody" (tests run as root, who may write anything). It opens no folder:
// a WorkDir is open to that user already.
class AsNobody {
public:
    AsNobody();
    ~AsNobody();
    AsNobody(const AsNobody &) = delete;
    AsNobody &operator=(const AsNobody &) = delete;
};

// Records every write of the configuration file once it has reached the
// disk, as "section/key=value", in order.
class WriteLog {
public:
    WriteLog();
    ~WriteLog();
    QStringList writes;
};

// The two messages of a refused read or write of ov.cfg, without the
// dialog's full stop.
QString openFailure();
QString createFailure();

// Every entry of the folder, hidden ones included, sorted.
QStringList entriesOf(const QString &folder);

// The file opened for writing with the write lock a launcher's save takes
// on it, held until the descriptor is closed; -1 when it could not be had.
int openWriteLocked(const char *name);

// The error dialog's text for a failure's message (which brings its own
// full stop).
QString failureDialog(const QString &message);

// "<pid> <state>" for each process whose parent is `parent`.
QStringList childrenOf(qint64 parent);

class TCheckBox;
class TForm1;
// The main window as start-up makes it in the current folder: built from its
// layout, then FormCreate. The chooser window exists too (made once).
std::unique_ptr<TForm1> makeMainWindow();

// The six pages in the order navigation sets them: about, tk, km, tkchecker,
// extra, launch.
QList<QWidget *> pages(TForm1 &form);
// The object names of the pages not hidden, joined by commas.
QString visiblePages(TForm1 &form);
// The window on screen with only `page` up, so that a mouse click lands as a
// person's would; false when the window did not show.
[[nodiscard]] bool showPage(TForm1 &form, QWidget *page);

// The main window's check box of that name; a name it lacks ends the run.
TCheckBox *box(TForm1 &form, const QString &name);
// Clicks the buttons or boxes of these names in order.
void clickAll(TForm1 &form, const QStringList &names);

#define TKL_TEST_MAIN(TestClass)                                \
    int main(int argc, char **argv)                             \
    {                                                           \
        QApplication app(argc, argv);                           \
        tklInitApplication(app);                                \
        TestClass tc;                                           \
        return QTest::qExec(&tc, argc, argv);                   \
    }
