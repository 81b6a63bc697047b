#include "lib/local_changes.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/captured_stderr.h"

namespace pel {
namespace {

TEST(LocalChanges, AReceiverThatFailsLeavesALineAndTheReporterGoesOn) {
  LocalChanges changes;
  changes.changed();  // nobody connected: nothing happens

  int heard = 0;
  changes.connect([&] {
    ++heard;
    throw std::runtime_error("wake channel closed");
  });
  test::CapturedStderr log;
  EXPECT_NO_THROW(changes.changed());
  EXPECT_EQ(heard, 1);
  EXPECT_NE(log.text().find("pellmora-WARNING"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("a local change was not reported: wake channel closed"),
            std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace pel
