// Every test process talks HTTP to loopback only: other hosts are refused before any name
// lookup, so no test can send traffic off this machine.
#include <gtest/gtest.h>

#include "api/http_transport.h"

namespace pel::test {
namespace {

class LoopbackOnlyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { set_loopback_only(true); }
};

// gtest takes ownership of registered environments.
const auto* const loopback_only_registered =
    ::testing::AddGlobalTestEnvironment(new LoopbackOnlyEnvironment);

}  // namespace
}  // namespace pel::test
