#pragma once

#include "qvsdk/QVSDKExport.h"

#include <functional>

namespace qvsdk {

/// Runs `task` on a thread of its own, away from the main loop: a thread whose earlier task has
/// ended and that is waiting for the next (for ten seconds at most), or else a new one. Returns
/// false, without running the task, when no thread could be started or the process is exiting.
///
/// The process waits for such threads when it exits, before it destroys anything they may use (the
/// main loop, the console, the TLS settings and sessions): from then on `backgroundTasksShouldEnd()`
/// is true, and a task ends as soon as it can, touching nothing process-wide on its way out.
QVSDK_EXPORT bool performInBackground(std::function<void()> task);

/// True once the process has begun to exit. Safe from any thread, at any time.
QVSDK_EXPORT bool backgroundTasksShouldEnd();

/// For a background task: runs `task` on the main loop and waits until it has run; true when it
/// did. Called on the main loop's own thread, runs it at once. Once the process is exiting it stops waiting and returns false: the task may then never run
/// (or run later), so it must hold whatever it uses rather than refer to the caller's variables.
QVSDK_EXPORT bool performOnMainLoopAndWait(std::function<void()> task);

}  // namespace qvsdk
