/*
 * Creates PTZ presets through `shared_ptr`, describes a preset by its address, identifier and
 * display name, and orders presets by display name without regard to ASCII case. A missing name
 * compares as an empty one, so it sorts first.
 */
#include "qvsdk/video/QVSDKCameraPTZPreset.h"

#include <algorithm>
#include <cstdio>

namespace qvsdk {

namespace {

unsigned char foldedCase(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Compares as unsigned bytes, so bytes above 0x7F sort after all ASCII.
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

std::shared_ptr<QVSDKCameraPTZPreset> QVSDKCameraPTZPreset::create() {
    return std::shared_ptr<QVSDKCameraPTZPreset>(new QVSDKCameraPTZPreset());
}

std::string QVSDKCameraPTZPreset::description() const {
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(this));
    return std::string("QVSDKCameraPTZPreset <") + address + "> ID: " + identifier_.value_or("(null)") +
           " name: " + displayName_.value_or("(null)");
}

// The ordering is weak because "Abc" and "abc" are equivalent without being equal.
std::weak_ordering QVSDKCameraPTZPreset::compare(const QVSDKCameraPTZPreset& other) const {
    const std::string mine = displayName_.value_or("");
    const std::string theirs = other.displayName_.value_or("");
    return std::lexicographical_compare_three_way(
        mine.begin(), mine.end(), theirs.begin(), theirs.end(),
        [](char a, char b) -> std::weak_ordering { return foldedCase(a) <=> foldedCase(b); });
}

}  // namespace qvsdk
