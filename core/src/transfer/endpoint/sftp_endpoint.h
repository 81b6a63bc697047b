// The SFTP side of an SSH session as one side of a transfer. File data moves through the
// client's pipelined reads and writes, several MiB in flight, so throughput is not bound by
// one round trip per buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ssh/sftp/sftp_client.h"
#include "transfer/endpoint/endpoint.h"

namespace pel {

// Opens a client on another channel of the same connection, for spreading a large file's
// writes; a failure (a server that allows no more sessions) only means that files go over
// `client` alone.
using SftpChannelOpener = std::function<asio::awaitable<std::shared_ptr<sftp::SftpClient>>()>;

EndpointPtr make_sftp_endpoint(std::shared_ptr<sftp::SftpClient> client, std::uint32_t session_id,
                               SftpChannelOpener more_channels = {});

}  // namespace pel
