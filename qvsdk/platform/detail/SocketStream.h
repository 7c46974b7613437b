#pragma once

#include "qvsdk/QVSDKExport.h"
#include "qvsdk/platform/QVSDKError.h"
#include "qvsdk/platform/RunLoop.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvsdk {

/// A pair of byte streams, input and output, over one TCP connection, or TLS when asked. Events are
/// delivered on the loop given at creation (by default the loop of the creating thread), never
/// inside a call of the stream's own operations; the loop never blocks on the stream. Use a stream
/// only from the thread that runs its loop.
///
/// Input: the socket is read in large pieces; each bytes-available event hands out what `read()`
/// takes, at most the size asked. As long as received bytes are left after a read, another
/// bytes-available event follows; when none are left, the socket is read again. The end of the
/// peer's data is the input's end event.
///
/// Lifetimes: pending socket operations keep only the stream's private state alive. The event
/// handler is dropped by `close()` (both directions closed) and with the stream, so a handler
/// never runs after either; a handler that holds its owner weakly does not keep it alive.
class QVSDK_EXPORT SocketStream {
public:
    /// The two directions of the stream.
    enum class Direction { input, output };
    /// What happened to a direction: opened, bytes to read, room to write, failed, ended.
    enum class Event { openCompleted, hasBytesAvailable, hasSpaceAvailable, errorOccurred, endEncountered };
    /// Receives the stream's events.
    using EventHandler = std::function<void(Direction direction, Event event)>;
    /// Decides about a TLS server whose chain did not pass the default validation for the host:
    /// given the server's own certificate (DER), true accepts it.
    using TrustOverride = std::function<bool(const std::vector<std::uint8_t>& leafCertificate)>;

    /// The most bytes taken from the socket in one kernel read.
    static constexpr std::size_t kReceiveChunkSize = 64 * 1024;

    /// A stream pair to `host` and `port`, not yet opened.
    static std::shared_ptr<SocketStream> create(std::string host, std::uint16_t port, RunLoop& loop = RunLoop::current());

    ~SocketStream();
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    /// Asks for TLS (the best version both sides speak) with the default validation of the server's
    /// chain for the host; a chain that does not validate is refused as an error, unless
    /// `trustOverride` accepts the server's certificate. Call before `open()`.
    void setSecure(TrustOverride trustOverride = {});
    /// True once `setSecure` was called.
    bool isSecure() const;

    /// Sets the receiver of the stream's events.
    void setEventHandler(EventHandler handler);

    /// Resolves, connects and (with TLS) shakes hands; then both directions report open completed
    /// and the output has space available. A failure is an error event.
    void open();
    /// Copies up to `maxLength` received bytes into `buffer`; returns their count, 0 when none are
    /// waiting, -1 when the input is not open or has failed. A read that takes nothing counts as no
    /// read for the bytes event it was made in.
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t maxLength);
    /// Queues `length` bytes for sending and returns `length`; -1 when the output is not open.
    std::ptrdiff_t write(const std::uint8_t* data, std::size_t length);
    /// Stops the input's events; the socket closes once the output is closed as well.
    void closeInput();
    /// Stops the output's events; bytes already written still go out while the input is open.
    void closeOutput();
    /// Closes both directions and the socket, and drops the event handler.
    void close();

    /// The error of the last error event.
    const std::optional<QVSDKError>& streamError() const;

    /// Where the input stands: not yet opened, opening, open, at its end (the end event was
    /// delivered), closed, or failed.
    enum class Status { notOpen, opening, open, atEnd, closed, error };
    /// The input's status.
    Status inputStatus() const;

private:
    struct State;
    explicit SocketStream(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace qvsdk
