#include "host/ipc_message.h"

#include <sodium.h>

#include <charconv>

#include "util/secret_bytes.h"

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

// The UTF-16 code unit of a "\\uXXXX" escape starting at `at`.
std::optional<std::uint16_t> utf16_unit_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  std::uint16_t unit = 0;
  const char* digits = text.data() + at + 2;
  auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
  if (error != std::errc() || end != digits + 4) return std::nullopt;
  return unit;
}

// JavaScript strings may hold a lone UTF-16 surrogate, which JSON.stringify writes as an escape
// ("\udc80") that has no UTF-8 form, so the JSON reader refuses the whole message. Such an
// escape becomes U+FFFD, as the page's own TextEncoder would make it; pairs stay as they are.
std::string replace_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\') {
      out += c;
      continue;
    }
    auto unit = utf16_unit_at(text, at);
    if (!unit) {  // another escape: copied whole, so an escaped quote or backslash stays inside
      out.append(text.substr(at, 2));
      ++at;
      continue;
    }
    std::size_t length = 6;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      auto next = utf16_unit_at(text, at + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) length = 12;
    }
    if (length == 6 && *unit >= 0xD800 && *unit <= 0xDFFF) {
      out += "\\ufffd";
    } else {
      out.append(text.substr(at, length));
    }
    at += length - 1;
  }
  return out;
}

// Overwrites every text inside a JSON value (member names are not secrets and stay).
void wipe_json_texts(nlohmann::json& value) {
  if (value.is_string()) {
    wipe_text(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) wipe_json_texts(item);
  }
}

// The message and the envelope read from it are wiped on every way out of the read.
class WipedOnExit {
 public:
  WipedOnExit(std::span<char> message, nlohmann::json& envelope)
      : message_(message), envelope_(envelope) {}
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;
  ~WipedOnExit() {
    if (!message_.empty()) sodium_memzero(message_.data(), message_.size());
    wipe_json_texts(envelope_);
  }

 private:
  std::span<char> message_;
  nlohmann::json& envelope_;
};

}  // namespace

IpcCall read_ipc_call(std::span<char> message, std::string_view ipc_key, std::uint64_t generation) {
  nlohmann::json envelope;
  WipedOnExit wiped(message, envelope);
  {
    SecretText mended(replace_lone_surrogates(std::string_view(message.data(), message.size())));
    envelope = nlohmann::json::parse(mended.str(), nullptr, false);
  }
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
    call.payload.json = nlohmann::json::binary(base64_decode(bytes->get_ref<const std::string&>()));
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

std::string ipc_reply_ok_text(std::string value_text) {
  value_text.insert(0, R"({"ok":)");
  value_text.push_back('}');
  return value_text;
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
