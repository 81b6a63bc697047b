// The page's command calls as they cross the script message handler: the envelope the bridge
// sends ({key, command, args} or {key, command, bytes}), the per-run key check that comes
// before anything else, and the reply envelope the bridge turns back into a resolved or
// rejected promise.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"

namespace pel {

// A call refused before it reaches any command; the text is the page's rejection.
class IpcRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct IpcCall {
  std::string command;
  CommandPayload payload;
};

inline constexpr std::string_view wrong_ipc_key_text = "IPC call refused: missing or wrong IPC key";

// Reads one message. Channel references among the arguments are tagged with `generation`, the
// page that made the call, so that a channel of a page that has gone is never tied to its
// successor. Throws IpcRefusal for a missing or wrong key and for a malformed envelope.
IpcCall read_ipc_call(std::string_view message, std::string_view ipc_key, std::uint64_t generation);

// A page channel reference as the host tags it: {"__channel__": id, "__generation__": g}.
struct ChannelReference {
  std::uint64_t page_id;
  std::uint64_t generation;
};
std::optional<ChannelReference> channel_reference(const nlohmann::json& value);

std::string ipc_reply_ok(const ojson& value);
// The same reply for an answer already written as compact JSON text; the text's own buffer
// becomes the reply's, so a large answer is not copied again.
std::string ipc_reply_ok_text(std::string value_text);
std::string ipc_reply_error(const nlohmann::json& record);
std::string ipc_reply_rejected(const std::string& text);

}  // namespace pel
