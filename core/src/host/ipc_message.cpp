#include "host/ipc_message.h"

#include <sodium.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "util/json_read.h"
#include "util/json_scan.h"
#include "util/secret_bytes.h"

namespace pel {

namespace {

constexpr const char* channel_key = "__channel__";
constexpr const char* generation_key = "__generation__";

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
// escape becomes "\ufffd" where it stands, as the page's own TextEncoder would make it; pairs
// stay as they are.
void mend_lone_surrogates(std::span<char> message) {
  const std::string_view text(message.data(), message.size());
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\') continue;
    auto unit = utf16_unit_at(text, at);
    if (!unit) {  // another escape: passed whole, so an escaped quote or backslash stays inside
      ++at;
      continue;
    }
    std::size_t length = 6;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      auto next = utf16_unit_at(text, at + 6);
      if (next && *next >= 0xDC00 && *next <= 0xDFFF) length = 12;
    }
    if (length == 6 && *unit >= 0xD800 && *unit <= 0xDFFF)
      std::memcpy(message.data() + at + 2, "fffd", 4);
    at += length - 1;
  }
}

// Overwrites every text inside a JSON value (member names are not secrets and stay). A walk
// that keeps one place per open level, not a call per level.
void wipe_json_texts(nlohmann::json& value) {
  std::vector<std::pair<nlohmann::json::iterator, nlohmann::json::iterator>> open;
  const auto visit = [&](nlohmann::json& item) {
    if (item.is_string()) {
      wipe_text(item.get_ref<std::string&>());
    } else if (item.is_structured()) {
      open.emplace_back(item.begin(), item.end());
    }
  };
  visit(value);
  while (!open.empty()) {
    auto& [next, end] = open.back();
    if (next == end) {
      open.pop_back();
      continue;
    }
    nlohmann::json& item = *next;
    ++next;
    visit(item);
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

// The key check, made as the strict reader's scan goes through the message, before anything of
// it is built: the envelope is an object whose "key" member is this run's key. The scan ends at
// the key, right or wrong, and at anything that shows the message is no such object; what follows
// the right key is read by the reader that builds the envelope (which also tells a second "key").
class KeyCheck final : public JsonScanVisitor {
 public:
  KeyCheck(std::string_view text, std::string_view ipc_key) : text_(text), ipc_key_(ipc_key) {}

  // Whether the scan reached the key and it was this run's key.
  bool passed() const { return passed_ && !failed_; }

  bool value(Kind kind, std::size_t start, std::size_t end, std::size_t decoded) override {
    if (depth_ == 0 && kind != Kind::object) return fail();
    if (std::exchange(at_key_, false)) return matches(kind, start, end, decoded) ? false : fail();
    if (kind == Kind::array || kind == Kind::object) ++depth_;
    return true;
  }
  bool key(std::size_t start, std::size_t end, std::size_t decoded) override {
    if (depth_ != 1 || decoded != 3 ||
        decode_json_string(text_.substr(start, end - start)) != "key") {
      return true;
    }
    at_key_ = true;
    return true;
  }
  bool close(std::size_t) override {
    --depth_;
    return true;
  }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  // Compared in constant time once the lengths agree; read in place unless the page escaped
  // some of it.
  bool matches(Kind kind, std::size_t start, std::size_t end, std::size_t decoded) {
    if (kind != Kind::string || decoded != ipc_key_.size() || ipc_key_.empty()) return false;
    const std::string_view token = text_.substr(start, end - start);
    std::string_view presented = token.substr(1, token.size() - 2);
    SecretText read;
    if (presented.find('\\') != std::string_view::npos) {
      read = SecretText(decode_json_string(token));
      presented = read.str();
    }
    passed_ = presented.size() == ipc_key_.size() &&
              sodium_memcmp(presented.data(), ipc_key_.data(), ipc_key_.size()) == 0;
    return passed_;
  }

  std::string_view text_;
  std::string_view ipc_key_;
  std::size_t depth_ = 0;
  bool at_key_ = false;
  bool passed_ = false;
  bool failed_ = false;
};

IpcRefusal invalid_message(std::string_view reason) {
  return IpcRefusal("invalid IPC message: " + std::string(reason));
}

}  // namespace

IpcCall read_ipc_call(std::span<char> message, std::string_view ipc_key, std::uint64_t generation) {
  JsonDocument envelope;
  WipedOnExit wiped(message, envelope.value);
  mend_lone_surrogates(message);
  const std::string_view text(message.data(), message.size());
  // The key is checked as the message is first read, within the reader's bounds and holding
  // nothing of it; only a message with the right key is read into a value, within the bound of
  // a page's call. Before the key is known, every fault is the wrong key's.
  KeyCheck key_check(text, ipc_key);
  try {
    scan_json_text(text, {kMaxJsonDepth, kMaxJsonNumberLength, kMaxJsonWhiteSpace}, key_check);
  } catch (const JsonError& fault) {
    if (!key_check.passed()) throw IpcRefusal(std::string(wrong_ipc_key_text));
    throw invalid_message(fault.what());
  }
  if (!key_check.passed()) throw IpcRefusal(std::string(wrong_ipc_key_text));
  try {
    envelope = parse_json_document(text, kMaxJsonDepth, kPageCallMemoryLimit);
  } catch (const JsonError& fault) {
    throw invalid_message(fault.what());
  }
  // A second key after the right one: which of the two counts is not the page's to choose.
  if (envelope.repeated.contains("/key")) throw IpcRefusal(std::string(wrong_ipc_key_text));

  IpcCall call;
  std::optional<JsonValue> command, bytes, args;
  try {
    const JsonValue root = envelope.root();
    command = root.member("command");
    bytes = root.member("bytes");
    args = root.member("args");
  } catch (const JsonError& fault) {
    throw invalid_message(fault.what());
  }
  if (!command || !command->raw().is_string()) throw invalid_message("no command name");
  call.command = command->raw().get<std::string>();
  if (bytes) {
    if (!bytes->raw().is_string()) throw invalid_message("bytes are not Base64");
    call.payload.is_bytes = true;
    call.payload.json =
        nlohmann::json::binary(base64_decode(bytes->raw().get_ref<const std::string&>()));
    return call;
  }
  if (args) {
    call.payload.json = std::move(envelope.value["args"]);
  } else {
    call.payload.json = nlohmann::json::object();
  }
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
