/*
 * Sets up a registered TCP run with an in-memory channel, and turns what the channel received into
 * JSON values that tests can filter and compare. The constructor registers the run first and
 * builds the context from the result, so the context holds the cancel token that belongs to the
 * registered run. The helpers read the channel either as a snapshot or by waiting for a type of
 * event.
 */
#include "diag/diag_fixture.h"

namespace pel::test {

DiagFixture::DiagFixture(NotifyOptions notify, DiagTarget target) {
  channel = host->new_channel().first;
  auto registered = register_run(*diag, DiagKind::tcp, target.target, target.port, notify);
  run = registered.run;
  // The target is moved from here, so register_run above has to read it first. places() reads
  // data_dir, a member already built when this body runs.
  context_.emplace(RunContext{diag, registered.run, registered.id, std::move(registered.cancel),
                              std::make_shared<DiagSink>(host, places(), channel),
                              std::move(target), notify, std::make_shared<Wakeup>()});
  // Comes after the emplace, since the token and the wake-up both live in the context.
  context_->cancel.watch(context_->wakeup);
}

Places DiagFixture::places() const {
  Places places;
  places.data_home = data_dir.path();
  return places;
}

std::vector<nlohmann::json> DiagFixture::messages() const {
  return channel_messages(*channel);
}

std::vector<nlohmann::json> channel_messages(const MemoryChannel& channel) {
  std::vector<nlohmann::json> out;
  for (const auto& message : channel.messages())
    out.push_back(nlohmann::json::parse(message.json.dump()));
  return out;
}

std::vector<nlohmann::json> of_type(const std::vector<nlohmann::json>& messages,
                                    const std::string& type) {
  std::vector<nlohmann::json> out;
  for (const auto& message : messages)
    if (message["type"] == type) out.push_back(message);
  return out;
}

std::vector<std::string> event_types(const std::vector<nlohmann::json>& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) {
    std::string type = message["type"];
    if (type == "state") type += ":" + message["state"].get<std::string>();
    out.push_back(type);
  }
  return out;
}

bool wait_for_event(const MemoryChannel& channel, const std::string& type,
                    std::chrono::milliseconds timeout) {
  return channel.wait_until(
      [&](const std::vector<MemoryChannel::Message>& messages, bool) {
        for (const auto& message : messages) {
          // Byte messages are passed over before their JSON is looked at, and a message without a
          // type counts as having an empty one.
          if (!message.is_bytes && message.json.value("type", "") == type) return true;
        }
        return false;
      },
      timeout);
}

}  // namespace pel::test
