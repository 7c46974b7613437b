/*
 * Reports the running library's version from the version macros compiled into it.
 */
#include "qvsdk/QVSDKVersion.h"

namespace qvsdk {

const char* versionString() noexcept { return QVSDK_VERSION_STRING; }

int versionNumber() noexcept { return QVSDK_VERSION; }

}  // namespace qvsdk
