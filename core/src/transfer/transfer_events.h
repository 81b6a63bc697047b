// The messages a transfer sends on its channel (scanned, progress, done, failed) and the
// running counters behind the progress messages, which are sent at most once per 100 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/channel.h"
#include "util/app_error.h"
#include "util/cancel_flag.h"

namespace pel {

struct TransferProgress {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  TransferProgress(ChannelPtr channel, CancelFlag cancel,
                   Clock clock = std::chrono::steady_clock::now);

  std::string current;
  std::chrono::steady_clock::time_point last_emitted;
  ChannelPtr channel;
  CancelFlag cancel;
  Clock clock;
  std::uint64_t done_bytes = 0;
  std::uint64_t done_files = 0;
  std::uint64_t skipped = 0;
};

inline constexpr std::chrono::milliseconds kProgressInterval{100};

// Sends a progress message unless one went out less than 100 ms ago (forced: always).
void emit_progress(TransferProgress& progress, bool forced);

// Each gives whether the send worked; callers ignore a failed send.
bool send_scanned(Channel& channel, std::uint64_t total_bytes, std::uint64_t total_files);
bool send_done(Channel& channel, const std::vector<std::string>& created, std::uint64_t skipped);
bool send_failed(Channel& channel, const AppError& error);

}  // namespace pel
