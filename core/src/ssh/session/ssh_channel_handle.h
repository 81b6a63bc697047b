// Owner of a libssh channel. A channel belongs to its session's thread: the handle must be
// released there, before the session itself is freed.
#pragma once

#include <libssh/libssh.h>

#include <memory>

namespace pel {

struct SshChannelFree {
  void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};

using SshChannelHandle = std::unique_ptr<ssh_channel_struct, SshChannelFree>;

}  // namespace pel
