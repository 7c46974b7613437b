#pragma once

#include "qvsdk/QVSDKExport.h"

/// The version of the library these headers belong to. The build checks that it matches the
/// version in CMakeLists.txt's project(); change both together.
#define QVSDK_VERSION_MAJOR 0
#define QVSDK_VERSION_MINOR 1
#define QVSDK_VERSION_PATCH 0
#define QVSDK_VERSION_STRING "0.1.0"
/// The version as one number that grows with every release, for `#if QVSDK_VERSION >= 10200`:
/// major * 10000 + minor * 100 + patch.
#define QVSDK_VERSION (QVSDK_VERSION_MAJOR * 10000 + QVSDK_VERSION_MINOR * 100 + QVSDK_VERSION_PATCH)

namespace qvsdk {

/// The version of the library the program runs with, "major.minor.patch". The macros above give the
/// version it was compiled against; with a shared library the two can differ.
QVSDK_EXPORT const char* versionString() noexcept;

/// The version the program runs with as one number, in the form of `QVSDK_VERSION`.
QVSDK_EXPORT int versionNumber() noexcept;

}  // namespace qvsdk
