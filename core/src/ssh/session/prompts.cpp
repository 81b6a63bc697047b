/*
 * Builds the messages a connection streams while it is being made, and pairs each question with
 * its answer. The asking thread stores a one-shot sender under a fresh id, sends the message
 * carrying that id and blocks on the receiver. An answer given under the same id, from another
 * thread, takes the sender out and wakes it; a failed send or a closed channel drops the sender
 * instead.
 */
#include "ssh/session/prompts.h"

namespace pel {

PromptAnswer PromptAnswer::from_json(const JsonValue& value) {
  value.expect_object();
  // accept starts out false and is read with false as its fallback, so an object without it never
  // counts as consent.
  PromptAnswer answer;
  // Other keys are ignored: the page may send whatever its dialog collected.
  answer.accept = read_member_or<bool>(value, "accept", false);
  answer.values =
      read_member_or<std::optional<std::vector<SecretText>>>(value, "values", std::nullopt);
  return answer;
}

SessionEvent SessionEvent::stage(std::string_view stage) {
  return {ojson{{"type", "stage"}, {"stage", stage}}};
}

SessionEvent SessionEvent::host_key(std::string host, std::uint16_t port, std::string algorithm,
                                    std::string fingerprint) {
  return {ojson{{"type", "hostKey"},
                {"host", std::move(host)},
                {"port", port},
                {"algorithm", std::move(algorithm)},
                {"fingerprint", std::move(fingerprint)}}};
}

SessionEvent SessionEvent::passphrase(std::string key_path, bool retry) {
  return {ojson{{"type", "passphrase"}, {"keyPath", std::move(key_path)}, {"retry", retry}}};
}

SessionEvent SessionEvent::password(std::string user, std::string host, bool retry) {
  return {ojson{{"type", "password"},
                {"user", std::move(user)},
                {"host", std::move(host)},
                {"retry", retry}}};
}

SessionEvent SessionEvent::keyboard_interactive(std::string name, std::string instructions,
                                                const std::vector<KeyboardPrompt>& prompts) {
  ojson list = ojson::array();
  for (const auto& prompt : prompts)
    list.push_back(ojson{{"prompt", prompt.prompt}, {"echo", prompt.echo}});
  return {ojson{{"type", "keyboardInteractive"},
                {"name", std::move(name)},
                {"instructions", std::move(instructions)},
                {"prompts", std::move(list)}}};
}

ojson SessionEvent::with_prompt_id(std::uint32_t prompt_id) const {
  ojson message = ojson::object();
  bool placed = false;
  // The body is copied key by key to keep its order: type, user, host, retry with id 7 becomes
  // type, promptId 7, user, host, retry. A body without type gets no id.
  for (auto it = body.begin(); it != body.end(); ++it) {
    message[it.key()] = it.value();
    if (!placed && it.key() == "type") {
      message["promptId"] = prompt_id;
      placed = true;
    }
  }
  return message;
}

bool send_session_event(Channel& channel, const ojson& message) {
  return channel.send(message);
}

std::optional<PromptAnswer> PromptRegistry::ask_prompt(const ChannelPtr& channel,
                                                       const SessionEvent& event) {
  const std::uint32_t prompt_id = pending_.next_id();
  auto [sender, receiver] = make_one_shot<PromptAnswer>();
  // The slot must exist before the message leaves, as an answer could arrive before the send
  // returns and would find nothing to take.
  pending_.insert(prompt_id, std::move(sender));
  if (!send_session_event(*channel, event.with_prompt_id(prompt_id))) {
    withdraw(prompt_id);
    return std::nullopt;
  }
  // A page that goes away after it was shown the question can never answer it: without this the
  // connection would wait for ever.
  std::weak_ptr<PromptRegistry> registry = weak_from_this();
  // The callback holds only a weak pointer, so a channel that outlives the registry neither keeps
  // it alive nor touches it once it is gone.
  channel->on_closed([registry, prompt_id] {
    if (auto alive = registry.lock()) alive->withdraw(prompt_id);
  });
  return receiver.receive_blocking();
}

bool PromptRegistry::answer(std::uint32_t prompt_id, PromptAnswer answer) {
  // Taking the sender removes the slot, so a second answer to the same id finds none and returns
  // false.
  auto sender = pending_.take(prompt_id);
  return sender && sender->send(std::move(answer));
}

std::size_t PromptRegistry::pending_count() const {
  return pending_.size();
}

void PromptRegistry::withdraw(std::uint32_t prompt_id) {
  // The sender taken out is discarded at once, and its destruction is what ends the asker's wait
  // with no answer.
  pending_.take(prompt_id);
}

}  // namespace pel
