/*
 * Decides whether a new password is strong enough. password_user_inputs collects the account's own
 * words, password_score hands them with the password to zxcvbn, and the estimated bits become a
 * score from 0 to 4 that check_password_strength compares with the required one.
 */
#include "sync/crypto/password_rules.h"

#include <zxcvbn.h>

#include <cmath>

#include "api/api_client.h"
#include "util/app_error.h"
#include "util/secret_bytes.h"
#include "util/text_checks.h"

namespace pel {

namespace {

constexpr std::size_t kMaxPasswordBytes = 1024;
constexpr std::size_t kMinPasswordChars = 8;
constexpr std::size_t kEstimatedChars = 100;
constexpr int kRequiredScore = 3;

}  // namespace

std::vector<std::string> password_user_inputs(const ApiClient& api) {
  std::vector<std::string> inputs;
  auto user = api.account().user;
  if (!user) return inputs;
  for (const std::string* text : {&user->email, &user->name, &user->nickname}) {
    if (!text->empty()) inputs.push_back(*text);
  }
  return inputs;
}

int password_score_for_guesses(double guesses) {
  if (guesses < 1005) return 0;
  if (guesses < 1000005) return 1;
  if (guesses < 100000005) return 2;
  if (guesses < 10000000005.0) return 3;
  return 4;
}

int password_score(std::string_view password, const std::vector<std::string>& user_inputs) {
  // The estimator takes C strings: the password is copied once, with room for the terminator,
  // and wiped after.
  std::string estimated(first_chars(password, kEstimatedChars));
  std::vector<const char*> dictionary;
  dictionary.reserve(user_inputs.size() + 1);
  // These pointers borrow the text of user_inputs, which must stay unchanged until the match is
  // done. The null pointer added last marks the end of the list.
  for (const auto& input : user_inputs) dictionary.push_back(input.c_str());
  dictionary.push_back(nullptr);
  double bits = ZxcvbnMatch(estimated.c_str(), dictionary.data(), nullptr);
  wipe_text(estimated);
  // For example, 26 bits are 67108864 guesses and score 2, while 27 bits are 134217728 and score
  // 3, the lowest score accepted.
  return password_score_for_guesses(std::exp2(bits));
}

void check_password_strength(std::string_view password,
                             const std::vector<std::string>& user_inputs) {
  // The byte limit comes first, so an overlong password is refused before its characters are
  // counted or its strength is estimated.
  if (password.size() > kMaxPasswordBytes || char_count(password) < kMinPasswordChars ||
      password_score(password, user_inputs) < kRequiredScore) {
    throw AppError::weak_password();
  }
}

}  // namespace pel
