#pragma once

// Which commands may reach the server twice. Internal to the library: not installed.

#include <string_view>

namespace qvsdk::detail {

/// True for a command that may go out once more, on a new connection, when the kept-open connection
/// it was written on ended before any byte of its reply arrived: the live message and the reads that
/// list views, cameras, outputs and events, and alarms. Every other command (log-in, PIN, stream
/// requests and steering, camera moves, activations, acknowledgements, Connect, Disconnect) changes
/// something on the server, or may, and fails instead.
bool isRepeatableCommand(std::string_view commandName);

}  // namespace qvsdk::detail
