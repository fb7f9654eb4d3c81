#pragma once

#include <QString>

// True only when an entry of exactly this name (relative to the working
// directory, no path added, no case changed) exists and is not a directory.
// Any failure of the query counts as absent.
bool FileExists(const QString &fileName);
