// The real programs some tests talk to (sshd, ssh-keygen, sftp-server, puttygen...). A test whose
// peer is missing is skipped on a developer's machine but fails under CI (the variable CI set),
// so a build image that lost a package can never pass by skipping.
#pragma once

#include <gtest/gtest.h>

namespace pel::test {

// Whether the environment variable CI is set.
bool peers_required();

}  // namespace pel::test

// Use in a test body or SetUp: `PEL_NEED_PEER(have_ssh_keygen(), "ssh-keygen");`
#define PEL_NEED_PEER(installed, what)                                          \
  do {                                                                          \
    if (!(installed)) {                                                         \
      if (::pel::test::peers_required())                                        \
        GTEST_FAIL() << (what) << " is not installed, and CI needs every peer"; \
      GTEST_SKIP() << (what) << " is not installed";                            \
    }                                                                           \
  } while (false)
