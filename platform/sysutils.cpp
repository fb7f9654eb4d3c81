/*
 * Uses stat, which follows symbolic links, so a link to a directory counts as absent.
 */
#include "sysutils.h"

#include <QFile>

#include <sys/stat.h>

bool FileExists(const QString &fileName)
{
    struct stat st;
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return false;
    return !S_ISDIR(st.st_mode);
}
