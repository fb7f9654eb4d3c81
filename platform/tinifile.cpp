#include "tinifile.h"

#include "tklerror.h"

// Placeholder until the real reader and writer land.
TIniFile::TIniFile(const QString &fileName) : fileName_(fileName) {}
QByteArray TIniFile::ReadString(const QByteArray &, const QByteArray &, const QByteArray &defaultValue) const { return defaultValue; }
void TIniFile::WriteString(const QByteArray &, const QByteArray &, const QByteArray &) {}
void TIniFile::setWriteObserver(WriteObserver) {}
