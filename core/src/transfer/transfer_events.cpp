/*
 * Builds the JSON messages of a transfer and hands them to its channel. The counters in
 * TransferProgress are filled by the copying code, and emit_progress only reads them and thins out
 * the messages by the clock; the other three senders have no such limit.
 */
#include "transfer/transfer_events.h"

#include "util/json_write.h"

namespace pel {

// Starting from the present time, an unforced message is held back during the first 100 ms. The
// body sets it because last_emitted is declared before clock, so an initialiser would run too
// early.
TransferProgress::TransferProgress(ChannelPtr channel_in, CancelFlag cancel_in, Clock clock_in)
    : channel(std::move(channel_in)), cancel(std::move(cancel_in)), clock(std::move(clock_in)) {
  last_emitted = clock();
}

void emit_progress(TransferProgress& progress, bool forced) {
  auto now = progress.clock();
  // With the last message at 0 ms, a call at 99 ms is dropped and one at 100 ms goes out.
  if (!forced && now - progress.last_emitted < kProgressInterval) return;
  progress.last_emitted = now;
  ojson message;
  message["type"] = "progress";
  message["doneBytes"] = progress.done_bytes;
  message["doneFiles"] = progress.done_files;
  message["current"] = lossy_utf8(progress.current);
  progress.channel->send(message);
}

bool send_scanned(Channel& channel, std::uint64_t total_bytes, std::uint64_t total_files) {
  ojson message;
  message["type"] = "scanned";
  message["totalBytes"] = total_bytes;
  message["totalFiles"] = total_files;
  return channel.send(message);
}

bool send_done(Channel& channel, const std::vector<std::string>& created, std::uint64_t skipped) {
  ojson message;
  message["type"] = "done";
  ojson paths = ojson::array();
  for (const auto& path : created) paths.push_back(lossy_utf8(path));
  message["created"] = std::move(paths);
  message["skipped"] = skipped;
  return channel.send(message);
}

bool send_failed(Channel& channel, const AppError& error) {
  ojson message;
  message["type"] = "failed";
  message["error"] = error.to_json();
  return channel.send(message);
}

}  // namespace pel
