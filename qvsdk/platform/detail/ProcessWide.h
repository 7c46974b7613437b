#pragma once

// The process-wide objects that background threads use, made ahead of the threads so that they are
// destroyed after them. Internal to the library: not installed.

namespace qvsdk::detail {

/// Makes the console's lock, its sink and the application name it prints.
void prepareConsoleForBackgroundThreads();

/// Makes the TLS client settings and the TLS sessions kept for resumption.
void prepareHttpForBackgroundThreads();

}  // namespace qvsdk::detail
