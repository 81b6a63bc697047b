#include "support/store_app.h"

#include <gtest/gtest.h>

#include "app/language.h"

namespace pel::test {

StoreApp::StoreApp() {
  auto [sender, receiver] = make_unbounded_channel<WakeReason>();
  wakes_.emplace(std::move(receiver));
  app_.app().states().manage(std::make_shared<SyncRuntime>(std::move(sender)));
}

void StoreApp::put(const std::string& name, const std::string& text) const {
  std::filesystem::create_directories(app_.app_data());
  write_text(file(name), text);
}

std::optional<std::string> StoreApp::contents(const std::string& name) const {
  if (!std::filesystem::exists(file(name))) return std::nullopt;
  return read_text(file(name));
}

int StoreApp::take_wakes() {
  int count = 0;
  while (auto reason = wakes_->try_receive()) {
    EXPECT_EQ(*reason, WakeReason::localChange);
    ++count;
  }
  return count;
}

LanguageFlagGuard::LanguageFlagGuard() : saved_(messages_in_english()) {}
LanguageFlagGuard::~LanguageFlagGuard() {
  set_messages_in_english(saved_);
}

}  // namespace pel::test
