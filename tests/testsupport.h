#pragma once

#include "tapplication.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// A fresh working directory for one test; the previous one comes back after.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    QString path() const { return dir_.path(); }
    QString file(const QString &name) const { return dir_.filePath(name); }
    void write(const QString &name, const QByteArray &bytes) const;
    QByteArray read(const QString &name) const;

private:
    QTemporaryDir dir_;
    QString previous_;
};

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
// "nobody" (tests run as root, who may write anything). The working
// directory is opened to others so that the user can reach it.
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

class TForm1;
// The main window as start-up makes it in the current folder: built from its
// layout, then FormCreate. The chooser window exists too (made once).
std::unique_ptr<TForm1> makeMainWindow();

// Sets up the application the way tkl does (title, style, font, icon).
void initTestApplication(QApplication &app);

#define TKL_TEST_MAIN(TestClass)                                \
    int main(int argc, char **argv)                             \
    {                                                           \
        QApplication app(argc, argv);                           \
        initTestApplication(app);                               \
        TestClass tc;                                           \
        return QTest::qExec(&tc, argc, argv);                   \
    }
