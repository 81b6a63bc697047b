// One libssh session together with the TCP socket lent to it. libssh 0.10 closes a lent socket
// itself on some paths (a socket error, ssh_silent_disconnect, ssh_free) but not after
// ssh_disconnect, so whether we still have to close it is decided here, in one place, from
// whether libssh still holds it.
#pragma once

#include <chrono>

#include "ssh/session/ssh_handles.h"
#include "util/unique_fd.h"

namespace pel {

class SshTransport {
 public:
  SshTransport(SshSessionHandle session, UniqueFd socket)
      : session_(std::move(session)), socket_(std::move(socket)) {}
  SshTransport(SshTransport&&) = default;
  SshTransport& operator=(SshTransport&&) = delete;
  ~SshTransport();

  ssh_session session() const { return session_.get(); }
  int socket() const { return socket_.get(); }

  // Sends the disconnect message when the connection still stands (libssh's text is its own,
  // reason 11), then lets the socket go. Safe to call more than once.
  void disconnect();

  // Blocks until the socket is readable or `limit` passes (capped to keep the loop lively).
  void wait_readable(std::chrono::milliseconds limit) const;

 private:
  SshSessionHandle session_;
  UniqueFd socket_;
};

}  // namespace pel
