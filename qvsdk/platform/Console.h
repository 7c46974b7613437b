#pragma once

#include "qvsdk/QVSDKExport.h"

#include <functional>
#include <string>

namespace qvsdk {

/// The platform console log: one line on standard error, "yyyy-MM-dd HH:mm:ss.SSS name[pid] message".
/// The format is printf-style; where the system's own format strings show "%@", pass "%s".
QVSDK_EXPORT void console(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Receives each console message (without the time stamp and process prefix), on the thread that
/// wrote it: the main loop's, a worker loop's for a stream made there, or an upload's.
using ConsoleSink = std::function<void(const std::string& message)>;

/// Replaces the console's output with `sink` and returns the previous sink: the host routes the
/// console lines (those of the video connections, uploads, the cipher and the reply parser) into its
/// own log, or silences them with a sink that does nothing; an empty sink restores standard error.
/// Safe from any thread.
QVSDK_EXPORT ConsoleSink setConsoleSink(ConsoleSink sink);

}  // namespace qvsdk
