/*
 * Holds the table of sessions and the time limits for connections and SFTP. A session whose
 * connection has closed stays filed until the next register_session or a remove_session, so
 * find_open_session and lookup_session test is_closed themselves, while session_count includes
 * such entries. Both sets of timings are copied in and out under one mutex, so a reader gets a
 * whole set and never a half-written one.
 */
#include "ssh/ssh_state.h"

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
  return sessions_.find_id_if([&](const SshSession& session) {
    return session.alias == alias && !session.connection->is_closed();
  });
}

std::uint32_t SshState::register_session(std::string alias,
                                         std::shared_ptr<SshConnection> connection) {
  const std::uint32_t session_id = sessions_.next_id();
  // The connection learns its id before the entry is filed, so a session found in the table
  // already has its id set.
  connection->set_session_id(session_id);
  // Released here, outside the registry's lock: dropping the last reference to a connection
  // may wait for its thread to let go of the session.
  auto ended =
      sessions_.take_if([](const SshSession& session) { return session.connection->is_closed(); });
  sessions_.insert(session_id, SshSession{std::move(alias), std::move(connection)});
  return session_id;
}

std::optional<SshSession> SshState::remove_session(std::uint32_t session_id) {
  return sessions_.take(session_id);
}

SshSession SshState::lookup_session(std::uint32_t session_id) const {
  auto session = sessions_.find(session_id);
  // A closed connection that is still filed gives the same error as an unknown id.
  if (!session || session->connection->is_closed()) throw AppError::not_connected(session_id);
  return *session;
}

std::size_t SshState::session_count() const {
  return sessions_.size();
}

}  // namespace pel
