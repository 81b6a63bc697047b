// The SFTP side of an SSH session as one side of a transfer. File data moves through the
// client's pipelined reads and writes, several MiB in flight, so throughput is not bound by
// one round trip per buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "ssh/sftp/sftp_client.h"
#include "transfer/endpoint/endpoint.h"

namespace pel {

EndpointPtr make_sftp_endpoint(std::shared_ptr<sftp::SftpClient> client, std::uint32_t session_id);

// Removes a remote item; a folder depth-first, its entries in server order, one request at a
// time. The first failure ends the removal. "/" and relative paths are refused.
asio::awaitable<void> remove_remote_tree(sftp::SftpClient& client, const std::string& path);

}  // namespace pel
