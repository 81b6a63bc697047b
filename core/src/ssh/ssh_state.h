// The managed state of the SSH sessions.
#pragma once

namespace pel {

struct SshState {};

}  // namespace pel
