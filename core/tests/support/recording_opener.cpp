/*
 * Replaces the system's link opener in tests. A refusing opener is installed during static
 * initialisation; a ScopedRecordingOpener swaps in a recorder and puts back what was there before.
 * The recorder guards its state with one mutex, so opens and checks may come from different
 * threads.
 */
#include "support/recording_opener.h"

#include "util/app_error.h"

namespace pel::test {

namespace {

class NeverLaunchOpener final : public platform::ExternalOpener {
 public:
  void open_uri(const std::string&, platform::OnOpenFailed) override {
    throw AppError::other("tests never hand links to the system");
  }
};

// Installed before any test runs.
const bool never_launch_installed = [] {
  platform::set_external_opener(std::make_shared<NeverLaunchOpener>());
  return true;
}();

}  // namespace

void RecordingOpener::open_uri(const std::string& uri, platform::OnOpenFailed on_failed) {
  std::lock_guard lock(lock_);
  // Recorded before the failure check, so refused opens count too; their callback is not kept.
  opened_.push_back(uri);
  if (failure_) throw AppError::other(*failure_);
  last_on_failed_ = std::move(on_failed);
}

bool RecordingOpener::end_last_in_failure(std::string text) {
  platform::OnOpenFailed on_failed;
  {
    std::lock_guard lock(lock_);
    // Taken out under the lock, so each callback runs at most once, but called after the lock is
    // released, so it may use this opener again without deadlock.
    on_failed = std::exchange(last_on_failed_, nullptr);
  }
  if (!on_failed) return false;
  on_failed(AppError::other(std::move(text)));
  return true;
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(lock_);
  return opened_;
}

void RecordingOpener::fail_with(std::string system_error) {
  std::lock_guard lock(lock_);
  failure_ = std::move(system_error);
}

ScopedRecordingOpener::ScopedRecordingOpener()
    : opener_(std::make_shared<RecordingOpener>()),
      previous_(platform::set_external_opener(opener_)) {}

// Nested scopes must end in reverse order, or an older opener would be put back too early.
ScopedRecordingOpener::~ScopedRecordingOpener() {
  platform::set_external_opener(previous_);
}

}  // namespace pel::test
