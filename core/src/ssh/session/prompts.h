// The questions a connection asks the user while it is being made: the messages streamed on the
// onEvent channel of ssh_connect, the registry of questions waiting for an answer, and the
// synchronous answering side used by ssh_answer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/channel.h"
#include "util/id_registry.h"
#include "util/json_read.h"
#include "util/json_write.h"
#include "util/one_shot.h"
#include "util/secret_bytes.h"

namespace pel {

// The `answer` argument of ssh_answer. An absent `accept` is a refusal; absent `values` is null.
// The values are what the user typed (passwords, passphrases, one-time codes).
struct PromptAnswer {
  bool accept = false;
  std::optional<std::vector<SecretText>> values;

  static constexpr std::array<std::string_view, 1> secret_fields{"values"};
  static PromptAnswer from_json(const JsonValue& value);
};

// One message on the onEvent channel: "type" first, then the variant's keys in order. Prompts
// are built without their promptId; ask_prompt puts it in second place.
struct SessionEvent {
  ojson body;

  static SessionEvent stage(std::string_view stage);
  static SessionEvent host_key(std::string host, std::uint16_t port, std::string algorithm,
                               std::string fingerprint);
  static SessionEvent passphrase(std::string key_path, bool retry);
  static SessionEvent password(std::string user, std::string host, bool retry);
  struct KeyboardPrompt {
    std::string prompt;
    bool echo = false;
  };
  static SessionEvent keyboard_interactive(std::string name, std::string instructions,
                                           const std::vector<KeyboardPrompt>& prompts);

  // The message with `promptId` placed right after "type".
  ojson with_prompt_id(std::uint32_t prompt_id) const;
};

// Whether the channel took it; callers sending a stage ignore a failure.
bool send_session_event(Channel& channel, const ojson& message);

class PromptRegistry : public std::enable_shared_from_this<PromptRegistry> {
 public:
  // Asks one question and waits, without a time limit, on the calling (connection) thread.
  // Nothing comes back when the question cannot be delivered, or when its slot is dropped:
  // the page behind the channel went away after receiving it.
  std::optional<PromptAnswer> ask_prompt(const ChannelPtr& channel, const SessionEvent& event);

  // True when the answer reached a waiting question. Never waits on anything but the lock.
  bool answer(std::uint32_t prompt_id, PromptAnswer answer);

  std::size_t pending_count() const;

 private:
  // Drops the slot of `prompt_id`, so its asker sees no answer.
  void withdraw(std::uint32_t prompt_id);

  IdRegistry<OneShotSender<PromptAnswer>> pending_;
};

}  // namespace pel
