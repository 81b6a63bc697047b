// The case table and the limits the page's tests share with the core's
// (ui/tests/input-rules/cases.json, ui/src/lib/inputLimits.json): each rule's own suite runs
// its table through the core's rule, so the page's checks and the core's cannot drift apart.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/app_error.h"

namespace pel::test {

// The tables and the suites that run them: hosts_meta_test (hostTags, groupName),
// snippets_test (snippetName), diag/target_test (diagnosticsTarget), ssh/keys/key_commands_test
// (sshKeyName), fs/name_rules_test (fileName).
inline const std::vector<std::string> kSharedInputTables = {
    "hostTags", "groupName", "snippetName", "diagnosticsTarget", "sshKeyName", "fileName"};

inline nlohmann::json read_shared_rules_file(const char* relative) {
  std::ifstream in(std::filesystem::path(PELLMORA_SOURCE_DIR) / relative);
  EXPECT_TRUE(in) << relative;
  return nlohmann::json::parse(in);
}

inline const nlohmann::json& shared_input_cases() {
  static const auto table = read_shared_rules_file("ui/tests/input-rules/cases.json");
  return table;
}

// The limits the page checks with; the core must refuse exactly past them.
inline std::size_t shared_input_limit(const char* rule, const char* name) {
  static const auto limits = read_shared_rules_file("ui/src/lib/inputLimits.json");
  return limits.at(rule).at(name).get<std::size_t>();
}

// The core's rule on one input: what it keeps (true when it keeps nothing to compare), or it
// throws the AppError it refuses the input with.
using CoreInputRule = std::function<nlohmann::json(const nlohmann::json& input)>;

// The message the rule refuses the input with, or nothing when it keeps it (`kept` then holds
// what it kept).
inline std::optional<std::string> shared_rule_refusal(const CoreInputRule& rule,
                                                      const nlohmann::json& input,
                                                      nlohmann::json* kept = nullptr) {
  try {
    auto result = rule(input);
    if (kept) *kept = std::move(result);
    return std::nullopt;
  } catch (const AppError& error) {
    return error.message();
  }
}

// Every row of the table: a refused one with the core's message, an accepted one keeping what
// the table says.
inline void expect_shared_cases(const std::string& table, const CoreInputRule& rule) {
  const auto& rows = shared_input_cases().at(table);
  ASSERT_FALSE(rows.empty()) << table;
  for (const auto& row : rows) {
    SCOPED_TRACE(table + ": " + row.at("name").get<std::string>());
    nlohmann::json kept;
    const auto refusal = shared_rule_refusal(rule, row.at("input"), &kept);
    if (row.contains("refused")) {
      ASSERT_TRUE(refusal) << "kept " << kept.dump();
      EXPECT_EQ(*refusal, row.at("refused").at("core").get<std::string>());
    } else {
      ASSERT_FALSE(refusal) << *refusal;
      EXPECT_EQ(kept, row.at("accepted"));
    }
  }
}

// The rule keeps the input made for `limit` and refuses the one made for `limit + 1`.
inline void expect_refused_just_past(
    std::size_t limit, const CoreInputRule& rule,
    const std::function<nlohmann::json(std::size_t)>& input_of_size) {
  EXPECT_FALSE(shared_rule_refusal(rule, input_of_size(limit))) << "at the limit " << limit;
  EXPECT_TRUE(shared_rule_refusal(rule, input_of_size(limit + 1))) << "past the limit " << limit;
}

inline std::string repeated_text(std::size_t count, const std::string& unit) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

}  // namespace pel::test
