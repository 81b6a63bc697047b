// The managed state of the SSH sessions: the open sessions under their numeric ids, the open
// terminals, the pending prompts of connections being made, and the time limits connections and
// metrics requests use (replaceable by tests).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ssh/session/prompts.h"
#include "ssh/terminal/terminal_registry.h"
#include "util/async_mutex.h"
#include "util/id_registry.h"
#include "util/once_cell.h"

namespace pel {

class SshConnection;
namespace sftp {
class SftpClient;
}

// How long the parts of making a connection may take. Fixed in the product; tests shorten them.
struct ConnectTimings {
  // Name resolution and the TCP connection to every address tried, as a whole.
  std::chrono::milliseconds tcp_deadline{15000};
  // Identification exchange and the first key exchange.
  std::chrono::milliseconds handshake_bound{30000};
  // The keep-alive interval when the host's settings name none (or 0).
  std::chrono::milliseconds default_keepalive_interval{30000};
  // The longest the connection's thread sleeps when nothing is due: a safety net only, since
  // every piece of work wakes it. Tests lengthen it to show that nothing relies on it.
  std::chrono::milliseconds idle_wake{1000};
};

// How long SFTP requests may wait for the server: during the start-up exchange, and later.
struct SftpTimings {
  std::chrono::milliseconds start{10000};
  std::chrono::milliseconds request{30000};
};

// One open session. The connection reports whether it has ended.
struct SshSession {
  std::string alias;
  std::shared_ptr<SshConnection> connection;
  std::shared_ptr<AsyncMutex> metrics_lock = std::make_shared<AsyncMutex>();
  // The session's SFTP client, opened on first use (see sftp_session).
  std::shared_ptr<AsyncOnceCell<sftp::SftpClient>> sftp =
      std::make_shared<AsyncOnceCell<sftp::SftpClient>>();
};

class SshState {
 public:
  SshState() : prompts_(std::make_shared<PromptRegistry>()) {}

  const std::shared_ptr<PromptRegistry>& prompts() const { return prompts_; }
  const std::shared_ptr<TerminalRegistry>& terminals() const { return terminals_; }

  // How long one server-metrics request may take. Fixed in the product; tests shorten it.
  std::chrono::milliseconds metrics_time_limit() const { return metrics_time_limit_.load(); }
  void set_metrics_time_limit(std::chrono::milliseconds limit) { metrics_time_limit_ = limit; }

  ConnectTimings timings() const;
  void set_timings(ConnectTimings timings);
  SftpTimings sftp_timings() const;
  void set_sftp_timings(SftpTimings timings);

  // The id of an open session of exactly this alias (byte for byte).
  std::optional<std::uint32_t> find_open_session(const std::string& alias) const;

  // Takes the next id, purges ended sessions, then files the new one under that id.
  std::uint32_t register_session(std::string alias, std::shared_ptr<SshConnection> connection);

  // Removes the entry; nothing when the id is unknown.
  std::optional<SshSession> remove_session(std::uint32_t session_id);

  // The one rule for finding an open session: a copy of its entry (shared references), or
  // notConnected when there is none or its connection has ended. The lock is not kept.
  SshSession lookup_session(std::uint32_t session_id) const;

  std::size_t session_count() const;

 private:
  std::shared_ptr<PromptRegistry> prompts_;
  std::shared_ptr<TerminalRegistry> terminals_ = std::make_shared<TerminalRegistry>();
  std::atomic<std::chrono::milliseconds> metrics_time_limit_{std::chrono::seconds(5)};
  IdRegistry<SshSession> sessions_;
  mutable std::mutex timings_lock_;
  ConnectTimings timings_;
  SftpTimings sftp_timings_;
};

}  // namespace pel
