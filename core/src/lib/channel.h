// A channel the page passed as a command argument: ordered messages from the core to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>

namespace pel {

class Channel {
 public:
  virtual ~Channel() = default;
  // Each send keeps its order; false means the page behind the channel is gone.
  virtual bool send(const nlohmann::ordered_json& message) = 0;
  virtual bool send_bytes(std::span<const std::uint8_t> bytes) = 0;
  // A message already written as one JSON value, for senders whose text form is fixed to the
  // character (number formats). The text is trusted to be valid JSON. By default it is parsed
  // and sent as a value.
  virtual bool send_json_text(const std::string& text);
  // The end marker: the owner has nothing more to say (a terminal, transfer, watch or run ended).
  virtual void end() = 0;
  // Runs `callback` once when the page behind the channel goes away (at once if already gone).
  virtual void on_closed(std::function<void()> callback) = 0;
};

using ChannelPtr = std::shared_ptr<Channel>;

}  // namespace pel
