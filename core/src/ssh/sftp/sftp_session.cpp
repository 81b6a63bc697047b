#include "ssh/sftp/sftp_session.h"

#include "ssh/session/connection_actor.h"
#include "ssh/sftp/sftp_channel.h"

namespace pel {

asio::awaitable<std::shared_ptr<sftp::SftpClient>> sftp_session(SshState& state,
                                                                std::uint32_t session_id) {
  const SshSession session = state.lookup_session(session_id);
  auto cell = session.sftp;
  // A client whose channel the server ended can never work again; a time-out alone does not
  // count. Holders of the old client keep their failing one, the next caller gets a new one.
  if (auto current = cell->get(); current && current->is_closed()) cell->reset_if(current);
  const SftpTimings timings = state.sftp_timings();
  auto connection = session.connection;
  auto open = [&]() -> asio::awaitable<std::shared_ptr<sftp::SftpClient>> {
    return sftp::open_sftp(connection, timings);
  };
  co_return co_await cell->get_or_fill(open);
}

asio::awaitable<std::shared_ptr<sftp::SftpClient>> sftp_own_channel(SshState& state,
                                                                    std::uint32_t session_id) {
  const SshSession session = state.lookup_session(session_id);
  auto opening = sftp::open_sftp(session.connection, state.sftp_timings());
  co_return co_await std::move(opening);
}

}  // namespace pel
