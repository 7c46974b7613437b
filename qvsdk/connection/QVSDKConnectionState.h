#pragma once

#include <cstdint>
#include <optional>

namespace qvsdk {

/// The state of a control connection.
enum class QVSDKConnectionState : std::int64_t {
    notConnected = 0,    ///< new; no Connect sent yet
    connecting = 1,      ///< Connect sent, no reply yet
    connected = 2,       ///< Connect accepted, not logged in
    loggingIn = 3,       ///< LogIn sent (or about to be)
    loggedIn = 4,        ///< log-in complete, session usable
    disconnecting = 5,   ///< Disconnect sent
    disconnected = 6,    ///< session ended or refused
    connectionLost = 7,  ///< the network or the server lost the session
};

/// The state of value 0 to 7; none for any other integer.
inline std::optional<QVSDKConnectionState> QVSDKConnectionStateFromRawValue(std::int64_t value) {
    if (value < 0 || value > 7) {
        return std::nullopt;
    }
    return static_cast<QVSDKConnectionState>(value);
}

/// The integer value of a state (as `updateState` passes it).
inline std::int64_t rawValue(QVSDKConnectionState state) { return static_cast<std::int64_t>(state); }

}  // namespace qvsdk
