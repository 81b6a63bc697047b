#include "ssh/ssh_state.h"

#include <vector>

#include "ssh/session/connection_actor.h"
#include "util/app_error.h"

namespace pel {

ConnectTimings SshState::timings() const {
  std::lock_guard lock(timings_lock_);
  return timings_;
}

void SshState::set_timings(ConnectTimings timings) {
  std::lock_guard lock(timings_lock_);
  timings_ = timings;
}

SftpTimings SshState::sftp_timings() const {
  std::lock_guard lock(timings_lock_);
  return sftp_timings_;
}

void SshState::set_sftp_timings(SftpTimings timings) {
  std::lock_guard lock(timings_lock_);
  sftp_timings_ = timings;
}

std::optional<std::uint32_t> SshState::find_open_session(const std::string& alias) const {
  std::lock_guard lock(sessions_lock_);
  for (const auto& [id, session] : sessions_) {
    if (session.alias == alias && !session.connection->is_closed()) return id;
  }
  return std::nullopt;
}

std::uint32_t SshState::register_session(std::string alias,
                                         std::shared_ptr<SshConnection> connection) {
  const std::uint32_t session_id = next_session_id_.fetch_add(1);
  connection->set_session_id(session_id);
  // Ended entries are released outside the lock: dropping the last reference to a connection
  // may wait for its thread to let go of the session.
  std::vector<SshSession> ended;
  {
    std::lock_guard lock(sessions_lock_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->second.connection->is_closed()) {
        ended.push_back(std::move(it->second));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::optional<SshSession> replaced;
  {
    std::lock_guard lock(sessions_lock_);
    auto& slot = sessions_[session_id];
    if (slot.connection) replaced = std::move(slot);
    slot = SshSession{std::move(alias), std::move(connection)};
  }
  return session_id;
}

std::optional<SshSession> SshState::remove_session(std::uint32_t session_id) {
  std::lock_guard lock(sessions_lock_);
  auto found = sessions_.find(session_id);
  if (found == sessions_.end()) return std::nullopt;
  SshSession session = std::move(found->second);
  sessions_.erase(found);
  return session;
}

SshSession SshState::lookup_session(std::uint32_t session_id) const {
  std::optional<SshSession> session;
  {
    std::lock_guard lock(sessions_lock_);
    auto found = sessions_.find(session_id);
    if (found != sessions_.end()) session = found->second;
  }
  if (!session || session->connection->is_closed()) throw AppError::not_connected(session_id);
  return *session;
}

std::size_t SshState::session_count() const {
  std::lock_guard lock(sessions_lock_);
  return sessions_.size();
}

}  // namespace pel
