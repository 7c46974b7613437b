#pragma once

// The library's own reaction to a change of the machine's networks. Internal to the library: not
// installed.

namespace qvsdk {
class NotificationCenter;
}

namespace qvsdk::detail {

/// Makes the library's reaction to a change of the machine's networks the first observer of
/// `center`'s reachability notifications (`Reachability::changedNotification`, from any sender),
/// so that it runs before anything else reacts to each: the idle kept-open connections, the main
/// loop's and every upload session's, are closed, so that what is sent next (a live message, a
/// frame) opens a new connection on the current path; and every exchange under way on a connection
/// whose local address left the machine ends at once with `URLError::networkConnectionLost`. Called
/// once, for the default centre, as it is made.
void observeNetworkChanges(NotificationCenter& center);

}  // namespace qvsdk::detail
