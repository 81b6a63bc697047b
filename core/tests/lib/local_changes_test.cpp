/*
 * Checks that a failing receiver harms nobody else: an exception thrown by a connected callback
 * stays away from the code that reported the change and ends as a line on stderr. The first test
 * drives a LocalChanges object directly. The second announces through a StateRegistry, which has
 * somewhere to deliver only once an AccountChanges object has been managed in it.
 */
#include "lib/local_changes.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/account_changes.h"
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
  // The capture has to be in place before the change is reported, because the line is read back
  // from it.
  test::CapturedStderr log;
  EXPECT_NO_THROW(changes.changed());
  EXPECT_EQ(heard, 1);
  EXPECT_NE(log.text().find("pellmora-WARNING"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("a local change was not reported: wake channel closed"),
            std::string::npos)
      << log.text();
}

TEST(AccountChanges, EveryListenerHearsInOrderEvenAfterOneFails) {
  StateRegistry states;
  announce_account_change(states, AccountChange::session);  // no announcer: nothing happens

  auto changes = states.manage(std::make_shared<AccountChanges>());
  std::vector<std::string> heard;
  changes->listen([&](AccountChange change) {
    heard.push_back(change == AccountChange::session ? "first: session" : "first: server");
    throw std::runtime_error("panel gone");
  });
  changes->listen([&](AccountChange change) {
    heard.push_back(change == AccountChange::session ? "second: session" : "second: server");
  });
  test::CapturedStderr log;
  EXPECT_NO_THROW(announce_account_change(states, AccountChange::server));
  // The first listener records its entry before it throws, so finding both entries in this order
  // shows that the exception did not end the round.
  EXPECT_EQ(heard, (std::vector<std::string>{"first: server", "second: server"}));
  EXPECT_NE(log.text().find("an account change was not announced: panel gone"), std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace pel
