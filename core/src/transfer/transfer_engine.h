// The body of one transfer: check the destination and the sources, then either rename within
// one side or scan and copy item by item, clean up what a failed source left, and end with the
// last message after removing the transfer from the registry.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/channel.h"
#include "transfer/endpoint/endpoint.h"
#include "transfer/transfer_events.h"
#include "transfer/transfer_request.h"
#include "transfer/transfers.h"
#include "util/cancel_flag.h"

namespace pel {

struct TransferJob {
  EndpointPtr from;
  EndpointPtr to;
  std::vector<std::string> sources;
  std::string dest_dir;
  TransferMode mode = TransferMode::copy;
  ChannelPtr channel;
  CancelFlag cancel;
  std::shared_ptr<Transfers> transfers;
  std::uint32_t id = 0;
  TransferProgress::Clock clock = std::chrono::steady_clock::now;
};

// Runs the transfer to its end; the outcome is the last message on the job's channel.
asio::awaitable<void> transfer_task(TransferJob job);

// Scans every source, then copies each under a free name in `destination`; with `move`, a
// source whose copy is complete (and in which nothing was skipped) is removed. Gives the
// destination roots created.
asio::awaitable<std::vector<std::string>> copy_sources(const std::vector<std::string>& sources,
                                                       const std::string& destination,
                                                       Endpoint& from, Endpoint& to,
                                                       TransferProgress& progress, bool move);

}  // namespace pel
