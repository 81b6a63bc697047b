// The SFTP channel of a connection: a session channel running the "sftp" subsystem, pumped on
// the connection's thread. It carries the bytes of one SftpClient in both directions and tells
// the client when the channel has ended.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "ssh/session/connection_actor.h"
#include "ssh/sftp/sftp_client.h"
#include "ssh/ssh_state.h"

namespace pel::sftp {

// How many bytes one read of the channel asks for. libssh widens the channel's receive window
// to the size of a read, so this is the amount of data the server may have in flight to us:
// enough to keep a long path full (a smaller window caps downloads over a few tens of
// milliseconds of round trip), and a bound on what libssh may hold for us.
inline constexpr std::size_t kChannelReadSize = 16 * 1024 * 1024;

// Opens a channel with the "sftp" subsystem on the connection and starts a client on it.
// Failures: ssh "ssh: {}" with libssh's text when the channel cannot be opened or the request
// not sent, ssh "ssh: sftp: {}" with the client's text when the start-up exchange fails, and
// notConnected when the connection has ended.
asio::awaitable<std::shared_ptr<SftpClient>> open_sftp(std::shared_ptr<SshConnection> connection,
                                                       SftpTimings timings);

}  // namespace pel::sftp
