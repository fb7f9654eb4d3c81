#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// The engine's INI file, shared with the player and the editor. Bytes in,
// bytes out: no character conversion anywhere. The text rules are in
// initext.h, the file on disk in inistorage.h.
//
//  - The constructor reads the whole file; a missing file is created empty
//    (0 bytes) at once.
//  - ReadString answers from the content as of creation or this object's own
//    latest write.
//  - WriteString re-reads the file from disk, changes or adds its one key,
//    and saves the whole file; every line it does not own stays.
//
// Failures raise EPlatformError with 'Unable to open file "<name>"' or
// 'Unable to create file "<name>"'.
class TIniFile {
public:
    explicit TIniFile(const QString &fileName);

    QByteArray ReadString(const QByteArray &section, const QByteArray &ident, const QByteArray &defaultValue) const;
    void WriteString(const QByteArray &section, const QByteArray &ident, const QByteArray &value);

    const QString &FileName() const { return fileName_; }

    // Test seam: told of every write once it has reached the disk, the
    // folder's entry included.
    using WriteObserver = std::function<void(const QByteArray &section, const QByteArray &ident, const QByteArray &value)>;
    static void setWriteObserver(WriteObserver observer);

private:
    QString fileName_;
    QByteArray content_;
};
