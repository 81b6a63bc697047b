// External openers for tests: a recording opener put in force for a test's lifetime. Outside
// such a scope the test binary's opener refuses every link, so no test ever starts a browser.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/external_opener.h"

namespace pel::test {

class RecordingOpener final : public platform::ExternalOpener {
 public:
  void open_uri(const std::string& uri, platform::OnOpenFailed on_failed) override;
  std::vector<std::string> opened() const;
  // From now on every open fails with this system error text (still recorded as attempted).
  void fail_with(std::string system_error);
  // The program started for the last link ends in failure with this text: what a browser that
  // took the link and could not run tells its opener. False when no open asked to hear of it.
  bool end_last_in_failure(std::string text);

 private:
  mutable std::mutex lock_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
  platform::OnOpenFailed last_on_failed_;
};

// Puts a fresh RecordingOpener in force and restores the previous opener at the end.
class ScopedRecordingOpener {
 public:
  ScopedRecordingOpener();
  ~ScopedRecordingOpener();
  ScopedRecordingOpener(const ScopedRecordingOpener&) = delete;
  ScopedRecordingOpener& operator=(const ScopedRecordingOpener&) = delete;
  RecordingOpener& operator*() { return *opener_; }
  RecordingOpener* operator->() { return opener_.get(); }

 private:
  std::shared_ptr<RecordingOpener> opener_;
  std::shared_ptr<platform::ExternalOpener> previous_;
};

}  // namespace pel::test
