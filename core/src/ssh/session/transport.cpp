#include "ssh/session/transport.h"

#include <poll.h>

namespace pel {

SshTransport::~SshTransport() {
  if (session_) disconnect();
}

void SshTransport::disconnect() {
  if (!socket_.valid()) return;
  if (ssh_get_fd(session_.get()) == socket_.get()) {
    ssh_disconnect(session_.get());
    // ssh_disconnect lets go of a lent socket without closing it.
    if (ssh_get_fd(session_.get()) == socket_.get()) {
      // Still held: ssh_free will close it.
      socket_.release();
      return;
    }
    socket_.reset();
  } else {
    // libssh closed it already; its number may belong to someone else by now.
    socket_.release();
  }
}

void SshTransport::wait_readable(std::chrono::milliseconds limit) const {
  if (!socket_.valid() || ssh_get_fd(session_.get()) != socket_.get()) return;
  pollfd waiting{socket_.get(), POLLIN, 0};
  ::poll(&waiting, 1, static_cast<int>(limit.count()));
}

}  // namespace pel
