// Owners of libssh's C handles, so every path releases them exactly once.
#pragma once

#include <libssh/libssh.h>

#include <memory>

namespace pel {

struct SshSessionFree {
  void operator()(ssh_session session) const { ssh_free(session); }
};
struct SshKeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
struct SshEventFree {
  void operator()(ssh_event event) const { ssh_event_free(event); }
};

using SshSessionHandle = std::unique_ptr<ssh_session_struct, SshSessionFree>;
using SshKeyHandle = std::unique_ptr<ssh_key_struct, SshKeyFree>;
using SshEventHandle = std::unique_ptr<ssh_event_struct, SshEventFree>;

}  // namespace pel
