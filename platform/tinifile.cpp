/*
 * Keeps an in-memory copy of an INI file, loaded once at construction, that ReadString answers
 * from. WriteString rewrites one key against the file as currently on disk, then adopts the saved
 * bytes as the new copy. Storage failures become EPlatformError, and a process-wide observer hears
 * each completed write.
 */
#include "tinifile.h"

#include "initext.h"
#include "inistorage.h"
#include "tklerror.h"

#include <QFile>

namespace {

// A function-local static, so every TIniFile shares one observer, made on first use.
TIniFile::WriteObserver &writeObserver()
{
    static TIniFile::WriteObserver observer;
    return observer;
}

[[noreturn]] void raise(IniStorage::Result result, const QString &fileName)
{
    // Any failure other than OpenFailed is reported as "Unable to create file".
    const QString what = result == IniStorage::Result::OpenFailed ? QStringLiteral("Unable to open file \"")
                                                                  : QStringLiteral("Unable to create file \"");
    throw EPlatformError(what + fileName + QLatin1Char('"'));
}

} // namespace

TIniFile::TIniFile(const QString &fileName) : fileName_(fileName)
{
    // Relative and as bytes: the working folder's name may be anything.
    const IniStorage::Result result = IniStorage::load(QFile::encodeName(fileName_), content_);
    if (result != IniStorage::Result::Ok)
        raise(result, fileName_);
}

QByteArray TIniFile::ReadString(const QByteArray &section, const QByteArray &ident, const QByteArray &defaultValue) const
{
    return IniText::readString(content_, section, ident, defaultValue);
}

void TIniFile::WriteString(const QByteArray &section, const QByteArray &ident, const QByteArray &value)
{
    // From disk, not from content_: the player and the editor write this file too.
    QByteArray saved;
    const IniStorage::Result result = IniStorage::update(
        QFile::encodeName(fileName_),
        [&](const QByteArray &old) { return IniText::rewrite(old, section, ident, value); }, saved);
    if (result != IniStorage::Result::Ok)
        raise(result, fileName_);
    // Replaced only after a successful update, so a failed write leaves reads on the previous
    // content.
    content_ = std::move(saved);

    // Reached only once the update returned Ok; an empty observer is skipped.
    if (writeObserver())
        writeObserver()(section, ident, value);
}

void TIniFile::setWriteObserver(WriteObserver observer) { writeObserver() = std::move(observer); }
