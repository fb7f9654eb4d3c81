#include "testsupport.h"

#include "tinifile.h"
#include "tklmain/tklmain.h"
#include "tktitle/tktitle.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

WorkDir::WorkDir() : previous_(QDir::currentPath())
{
    QVERIFY2(dir_.isValid(), "no temporary folder");
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    QDir::setCurrent(dir_.path());
}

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

QByteArray WorkDir::read(const QString &name) const
{
    QFile f(file(name));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

DialogRecorder::DialogRecorder()
{
    TApplication::setDialogSeam([this](const QString &caption, const QString &text, TApplication::Buttons) {
        captions.append(caption);
        texts.append(text);
        return answers_.isEmpty() ? TApplication::Answer::Ok : answers_.takeFirst();
    });
}

DialogRecorder::~DialogRecorder() { TApplication::setDialogSeam({}); }

AsNobody::AsNobody()
{
    if (::geteuid() != 0)
        return;
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0)
        qFatal("cannot drop to user nobody");
}

AsNobody::~AsNobody()
{
    if (::getuid() != 0)
        return;
    if (::seteuid(0) != 0 || ::setegid(0) != 0)
        qFatal("cannot return to root");
}

void initTestApplication(QApplication &app)
{
    Q_INIT_RESOURCE(artwork);
    TApplication::setTitle(QStringLiteral("TK Launcher"));
    TApplication::Initialize(app);
}

WriteLog::WriteLog()
{
    TIniFile::setWriteObserver([this](const QByteArray &section, const QByteArray &key, const QByteArray &value) {
        writes.append(QString::fromLatin1(section + '/' + key + '=' + value));
    });
}

WriteLog::~WriteLog() { TIniFile::setWriteObserver({}); }

std::unique_ptr<TForm1> makeMainWindow()
{
    if (!Form2)
        Form2 = new TForm2;
    auto form = std::make_unique<TForm1>();
    form->FormCreate();
    return form;
}
