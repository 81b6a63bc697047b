// The one SFTP client of an SSH session, shared by every remote file command and transfer on
// it. Opened on first use; opened anew when the server has ended the channel it ran on.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "ssh/sftp/sftp_client.h"
#include "ssh/ssh_state.h"

namespace pel {

// The session's ready SFTP client. notConnected "SSH session {} is not connected" for an
// unknown id or an ended connection (checked first, without touching the network); ssh
// "ssh: {}" / "ssh: sftp: {}" when the channel or the SFTP start-up fails. Concurrent first
// callers share one opening; a failed opening is reported to its own caller only.
asio::awaitable<std::shared_ptr<sftp::SftpClient>> sftp_session(SshState& state,
                                                                std::uint32_t session_id);

// A client on a channel of its own, shared with nobody: the channel closes when the last holder
// lets it go. Same failures as sftp_session; a server that allows no further session on the
// connection (OpenSSH's MaxSessions) fails it with ssh "ssh: {}".
asio::awaitable<std::shared_ptr<sftp::SftpClient>> sftp_own_channel(SshState& state,
                                                                    std::uint32_t session_id);

}  // namespace pel
