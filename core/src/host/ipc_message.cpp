#include "host/ipc_message.h"

#include <sodium.h>

namespace pel {

namespace {

constexpr const char* channel_key = "__channel__";
constexpr const char* generation_key = "__generation__";

bool keys_equal(std::string_view presented, std::string_view expected) {
  return presented.size() == expected.size() && !expected.empty() &&
         sodium_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

bool is_page_channel(const nlohmann::json& value) {
  // A reference the page tagged itself is retagged, so only the host decides the generation.
  return value.is_object() && value.size() <= 2 && value.contains(channel_key) &&
         value[channel_key].is_number_unsigned();
}

std::vector<std::uint8_t> base64_decode(const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw IpcRefusal("invalid IPC message: bytes are not Base64");
  }
  out.resize(length);
  return out;
}

}  // namespace

IpcCall read_ipc_call(std::string_view message, std::string_view ipc_key,
                      std::uint64_t generation) {
  nlohmann::json envelope = nlohmann::json::parse(message, nullptr, false);
  if (!envelope.is_object()) throw IpcRefusal(std::string(wrong_ipc_key_text));
  auto key = envelope.find("key");
  if (key == envelope.end() || !key->is_string() ||
      !keys_equal(key->get_ref<const std::string&>(), ipc_key)) {
    throw IpcRefusal(std::string(wrong_ipc_key_text));
  }
  auto command = envelope.find("command");
  if (command == envelope.end() || !command->is_string()) {
    throw IpcRefusal("invalid IPC message: no command name");
  }
  IpcCall call;
  call.command = command->get<std::string>();
  if (auto bytes = envelope.find("bytes"); bytes != envelope.end()) {
    if (!bytes->is_string()) throw IpcRefusal("invalid IPC message: bytes are not Base64");
    call.payload.is_bytes = true;
    call.payload.json = nlohmann::json::binary(base64_decode(bytes->get<std::string>()));
    return call;
  }
  auto args = envelope.find("args");
  call.payload.json = args == envelope.end() ? nlohmann::json::object() : std::move(*args);
  if (call.payload.json.is_object()) {
    for (auto& [name, value] : call.payload.json.items()) {
      if (is_page_channel(value)) value[generation_key] = generation;
    }
  }
  return call;
}

std::optional<ChannelReference> channel_reference(const nlohmann::json& value) {
  if (!value.is_object() || value.size() != 2) return std::nullopt;
  auto id = value.find(channel_key);
  auto generation = value.find(generation_key);
  if (id == value.end() || generation == value.end() || !id->is_number_unsigned() ||
      !generation->is_number_unsigned()) {
    return std::nullopt;
  }
  return ChannelReference{id->get<std::uint64_t>(), generation->get<std::uint64_t>()};
}

std::string ipc_reply_ok(const ojson& value) {
  ojson reply;
  reply["ok"] = value;
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ipc_reply_error(const nlohmann::json& record) {
  nlohmann::json reply;
  reply["error"] = record;
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ipc_reply_rejected(const std::string& text) {
  nlohmann::json reply;
  reply["rejected"] = text;
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pel
