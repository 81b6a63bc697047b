// Before the test process exits, its connection threads (dropped at the end of a test and
// disconnecting in the background) are given time to finish.
#include <gtest/gtest.h>

#include "ssh/session/connection_actor.h"

namespace pel::test {
namespace {

class ConnectionThreadsEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { ConnectionThreads::wait_all_ended(std::chrono::seconds(30)); }
};

// gtest takes ownership of registered environments.
const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new ConnectionThreadsEnvironment);

}  // namespace
}  // namespace pel::test
