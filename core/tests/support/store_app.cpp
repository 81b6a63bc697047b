/*
 * Counts reported local changes through a signal handler and reads or writes store files directly
 * in the app's data folder.
 */
#include "support/store_app.h"

#include <gtest/gtest.h>

#include "lib/language.h"

namespace pel::test {

StoreApp::StoreApp() {
  // The handler shares ownership of the counter, which therefore outlives wakes_ while app_ is
  // torn down after it.
  app_.app().local_changes().connect([wakes = wakes_] { ++*wakes; });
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
  return wakes_->exchange(0);
}

LanguageFlagGuard::LanguageFlagGuard() : saved_(messages_in_english()) {}
LanguageFlagGuard::~LanguageFlagGuard() {
  set_messages_in_english(saved_);
}

}  // namespace pel::test
