/*
 * Fixes how passwords are scored and which of them are accepted. An estimated number of guesses is
 * mapped to a score from 0 to 4, and check_password_strength throws for a password that is too
 * weak or outside the length limits. Details of the signed-in user, collected by
 * password_user_inputs, can be passed along as a list, and they lower the score of a password
 * built from them.
 */
#include "sync/crypto/password_rules.h"

#include <gtest/gtest.h>

#include "api/api_client.h"
#include "support/failure.h"

namespace pel {
namespace {

// EXPECT_EQ does not leave the function, so a refusal with another text marks the test as failed
// and still returns false.
bool accepted(std::string_view password, const std::vector<std::string>& inputs = {}) {
  auto failure = test::failure_of([&] { check_password_strength(password, inputs); });
  if (failure == "none") return true;
  EXPECT_EQ(failure, "weakPassword: the password is too weak");
  return false;
}

TEST(PasswordRules, ScoreBoundsByGuesses) {
  // Each limit lies 5 above a power of ten: 1004 guesses still score 0 and 1005 score 1, and the
  // next steps come at 1000005, 100000005 and 10000000005.
  const std::pair<double, int> cases[] = {
      {0, 0},         {1004, 0},      {1005, 1},          {1000004, 1},       {1000005, 2},
      {100000004, 2}, {100000005, 3}, {10000000004.0, 3}, {10000000005.0, 4}, {1e30, 4},
  };
  for (auto [guesses, score] : cases) {
    EXPECT_EQ(password_score_for_guesses(guesses), score) << guesses;
  }
}

TEST(PasswordRules, WeakAndStrongPasswords) {
  // A long random-looking text; the estimator reads only its first 100 characters.
  const std::string strong = "vN7#qLp2!xR9@tWm4$kZ";
  struct Case {
    const char* label;
    std::string password;
    bool accepted;
  };
  // The row of many bytes has 14 bytes in 7 characters, so a minimum counted in bytes would let it
  // through to the estimator. The upper limit does count bytes: strong has 20, and 1004 more make
  // the accepted 1024.
  const Case cases[] = {
      {"a common word of 8 characters", "password", false},
      {"a common word with digits", "password123", false},
      {"a keyboard row", "qwertyuiop", false},
      {"one letter repeated", std::string(30, 'a'), false},
      {"7 characters", "vN7#qLp", false},
      {"7 characters of many bytes", "\xD0\x96\xE2\x98\x83\xF0\x9F\x94\x91q#9\xC3\xA9", false},
      {"random-looking", strong, true},
      {"several unrelated words", "gravel-Orchid-tundra-57-mimosa", true},
      {"1024 bytes", strong + std::string(1024 - strong.size(), 'a'), true},
      {"1025 bytes, strong start", strong + std::string(1025 - strong.size(), 'a'), false},
      {"strong only after 100 characters", std::string(100, 'a') + strong, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accepted(c.password), c.accepted) << c.label;
  }
}

TEST(PasswordRules, TheUsersOwnDetailsCountAgainstThePassword) {
  const std::string email = "kestrel.moonwhistle@example.org";
  // The address has to pass without the list, or the refusal that follows would not show the
  // effect of the inputs.
  EXPECT_TRUE(accepted(email));
  EXPECT_FALSE(accepted(email, {email, "Kestrel Moonwhistle"}));
  EXPECT_LT(password_score(email, {email}), password_score(email, {}));
}

TEST(PasswordRules, UserInputsComeFromTheSignedInAccount) {
  struct Case {
    const char* label;
    std::optional<AccountUser> user;
    std::vector<std::string> inputs;
  };
  // The id is not among the inputs, and the fields that remain keep their order.
  const Case cases[] = {
      {"signed out", std::nullopt, {}},
      {"all fields",
       AccountUser{"u-1", "ann@example.org", "Ann Lee", "annie"},
       {"ann@example.org", "Ann Lee", "annie"}},
      {"empty ones left out",
       AccountUser{"u-2", "bob@example.org", "", "bobby"},
       {"bob@example.org", "bobby"}},
      {"only an id", AccountUser{"u-3", "", "", ""}, {}},
  };
  for (const auto& c : cases) {
    AccountFile account;
    account.user = c.user;
    ApiClient api(account, std::nullopt);
    EXPECT_EQ(password_user_inputs(api), c.inputs) << c.label;
  }
}

}  // namespace
}  // namespace pel
