#pragma once

#include <QByteArray>

#include <functional>

// The INI file on disk: reading it whole, and saving a new content so that a
// failure or a kill never leaves it half written where the folder allows a
// replacement, and never shorter or emptied where it does not. POSIX only;
// the path is bytes, relative to the working folder.
//
// Every launcher takes an advisory lock on the file itself for each read and
// each save (shared, exclusive), so two of them never tear or lose each
// other's writes. A lock held for more than a few seconds makes the call fail
// rather than hang.
namespace IniStorage {

enum class Result {
    Ok,
    OpenFailed,   // exists but cannot be looked at, read or locked
    CreateFailed, // cannot be created, opened for writing or saved
};

// The whole file; a missing file is created empty first.
Result load(const QByteArray &path, QByteArray &content);

// Re-reads the file, hands its bytes to `change` and saves what comes back,
// all under the lock; `saved` is then what the file holds. A missing file is
// created.
using Change = std::function<QByteArray(const QByteArray &old)>;
Result update(const QByteArray &path, const Change &change, QByteArray &saved);

} // namespace IniStorage
