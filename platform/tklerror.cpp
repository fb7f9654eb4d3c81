#include "tklerror.h"

#include <execinfo.h>

EPlatformError::EPlatformError(const QString &message)
    : message_(message), utf8_(message.toUtf8())
{
    void *frames[64];
    const int n = backtrace(frames, 64);
    // Frame 0 is this constructor; the report starts at the code that raised.
    if (n > 1)
        stack_.assign(frames + 1, frames + n);
}
