// Moving one file's bytes from a reader to a writer. The reader runs ahead of the writer by a
// bounded amount, so reading and writing overlap without the file ever being held whole.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>

#include "transfer/endpoint/endpoint.h"

namespace pel {

// Enough to keep the writer busy while the reader waits on its side; the sides keep their own
// requests in flight, so more would only hold memory.
inline constexpr std::uint64_t kReadAheadBytes = 2 * 1024 * 1024;

// Copies everything `reader` gives into `writer`. `stop` is asked before each chunk is asked
// for on either side; `on_written` learns each chunk handed to the writer. On a failure both
// sides are drained first; a write failure is reported before a read failure (the writer only
// ever holds bytes below the point where reading failed). Stopping early is no failure: the
// caller checks its own reason for stopping.
asio::awaitable<void> stream_file(ByteReader& reader, ByteWriter& writer, StopCheck stop,
                                  std::function<void(std::uint64_t)> on_written,
                                  std::uint64_t read_ahead = kReadAheadBytes);

}  // namespace pel
