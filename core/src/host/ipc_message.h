// The page's command calls as they cross the script message handler: the envelope the bridge
// sends ({key, command, args} or {key, command, bytes}), the per-run key check that comes
// before anything else, and the reply envelope the bridge turns back into a resolved or
// rejected promise.
#pragma once

#include <cstdint>
#include <span>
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

// What reading one message may take in memory, as an item page of the service may. The largest
// calls a page makes (a merged known_hosts text of up to 8 MiB, a configuration written with its
// original) take a small part of it; a message whose reading would take more is refused before
// any of it is built.
inline constexpr std::size_t kPageCallMemoryLimit = 128 * 1024 * 1024;

// Reads one message. Channel references among the arguments are tagged with `generation`, the
// page that made the call, so that a channel of a page that has gone is never tied to its
// successor. Throws IpcRefusal for a missing or wrong key and for a malformed envelope.
//
// The message is the page's, of any size and shape: the key is checked as the strict reader
// first scans it (within its depth and number and white-space bounds, holding nothing of it), and
// only then is the envelope read into a value, within `kPageCallMemoryLimit`. Nothing about a
// message without the right key is told but that; a keyed one learns why it was refused. Every
// refusal is a short text.
//
// Any message may carry a secret (a password argument, a terminal's typed input), and which one
// does is known only once its command is looked up, so every message is treated as one: its
// text (in which lone surrogates are mended where they stand) is overwritten with zeros once
// read, whether accepted or refused, and so are the envelope's own texts.
// The arguments the call carries on are the dispatcher's to wipe (Invocation::wipe_secrets).
// Not wiped: the JSON reader's working buffer for the token it is reading, which it frees
// itself, and every copy outside this code (the script engine's strings and WebKit's message
// buffers, in this process and the page's).
IpcCall read_ipc_call(std::span<char> message, std::string_view ipc_key, std::uint64_t generation);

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
