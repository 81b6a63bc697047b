// Small hand-made documents the sync kernel's tests share.
#pragma once

#include <string>

namespace pel::test {

// Recognised as an OpenSSH private key by its armour; never parsed further by these tests.
inline const std::string kPrivateKeyText =
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
    "-----END OPENSSH PRIVATE KEY-----\n";

// Two Host blocks: room for a change at the top and one at the bottom with unchanged lines
// between them.
inline const std::string kTwoHostConfig =
    "Host web\n"
    "  HostName web.example.org\n"
    "  User deploy\n"
    "\n"
    "Host db\n"
    "  HostName db.example.org\n"
    "  Port 5432\n";

}  // namespace pel::test
