// A run context for the parts of a diagnostics run that can be driven directly: an in-memory
// host and channel, a registered run, and an application data folder of the test's own.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "diag/run_frame.h"
#include "lib/memory_host.h"
#include "support/temp_dir.h"

namespace pel::test {

class DiagFixture {
 public:
  explicit DiagFixture(NotifyOptions notify = {},
                       DiagTarget target = {"example.test", "example.test", 22});

  // The context of the registered run, its wake-up made and watched as spawn_run does.
  RunContext& context() { return *context_; }

  std::shared_ptr<Diag> diag = std::make_shared<Diag>();
  std::shared_ptr<MemoryHost> host = std::make_shared<MemoryHost>();
  std::shared_ptr<MemoryChannel> channel;
  std::shared_ptr<DiagRun> run;
  TempDir data_dir;
  // Places whose data folder is `data_dir`.
  Places places() const;

  // The messages sent so far, as JSON values.
  std::vector<nlohmann::json> messages() const;

 private:
  std::optional<RunContext> context_;
};

// The JSON values of a memory channel's messages.
std::vector<nlohmann::json> channel_messages(const MemoryChannel& channel);

// The messages of one type.
std::vector<nlohmann::json> of_type(const std::vector<nlohmann::json>& messages,
                                    const std::string& type);
// The type of each message; a state event as "state:up" or "state:down".
std::vector<std::string> event_types(const std::vector<nlohmann::json>& messages);

// Waits until a message of that type has arrived; false when the time passed first.
bool wait_for_event(const MemoryChannel& channel, const std::string& type,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace pel::test
