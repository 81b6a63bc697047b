// The rules a new sync password must pass: a length in bytes and in characters, and a strength
// estimate that penalises passwords made from the account's own name and address.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pel {

class ApiClient;

// The signed-in user's email, name and nickname, in that order, without the empty ones; none
// when nobody is signed in. The user id is never used.
std::vector<std::string> password_user_inputs(const ApiClient& api);

// 0 to 4 by the number of guesses an attacker needs (2 to the power of the estimator's bits).
int password_score_for_guesses(double guesses);
// The estimator's score of the password's first 100 characters, with `user_inputs` as words an
// attacker tries first.
int password_score(std::string_view password, const std::vector<std::string>& user_inputs);
// weakPassword "the password is too weak" when the password is over 1024 bytes, under 8
// characters, or scores below 3.
void check_password_strength(std::string_view password,
                             const std::vector<std::string>& user_inputs);

}  // namespace pel
