#include "tprocess.h"

#include "tklerror.h"

// Placeholder until the real start lands.
void TProcess::Execute() { throw EPlatformError(QStringLiteral("Failed to execute %1 : %2").arg(CommandLine).arg(38)); }
