/*
 * Turns a request path into a decoded file with its type. resolve_asset has asset_path_for_request
 * pick a key of the table, unpacks that entry with brotli_decode and hands the unpacked bytes and
 * the key to mime_type_for. For an HTML entry it also builds the policy text from the caller's
 * directives and the table's script hashes. The functions share no state; the table and the policy
 * come in with the call.
 */
#include "host/asset_table.h"

#include <brotli/decode.h>

#include <memory>

#include "util/app_error.h"

namespace pel {

namespace {

// Gives -1 for a character that is no hex digit, which percent_decode tests before it combines two
// values.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A signature is a string_view made from a literal, so it would end at a zero byte inside that
// literal.
bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view signature) {
  if (bytes.size() < signature.size()) return false;
  for (std::size_t i = 0; i < signature.size(); ++i) {
    // Compared as unsigned bytes: where char is signed, '\xff' is negative and would never equal a
    // byte of 255.
    if (bytes[i] != static_cast<std::uint8_t>(signature[i])) return false;
  }
  return true;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: in "%4" the index i + 2 equals the size, so the "%" is
    // copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own step passes the "%".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::string> asset_path_for_request(const AssetTable& table,
                                                  std::string_view request_path) {
  std::string_view path = request_path;
  // Cut before decoding, so an encoded slash at the end ("%2F") stays part of the key.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string key = percent_decode(path);
  if (key.empty()) {
    key = "index.html";
  } else if (key.front() == '/') {
    // The candidates below add their own "/": "/docs/" becomes "docs" and is tried as "/docs",
    // "/docs.html" and "/docs/index.html".
    key.erase(0, 1);
  }
  for (const std::string& candidate :
       {"/" + key, "/" + key + ".html", "/" + key + "/index.html", std::string("/index.html")}) {
    if (table.entries.contains(candidate)) return candidate;
  }
  // Reached only when the table has no "/index.html"; otherwise an unknown path gets the start
  // page.
  return std::nullopt;
}

std::vector<std::uint8_t> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) throw AppError::other("brotli decoder could not be created");
  std::vector<std::uint8_t> out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                               &available_out, &next_out, nullptr);
    // The buffer is reused each round, and next_out marks how far this round filled it.
    out.insert(out.end(), buffer, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) throw AppError::other("embedded asset has bytes after its end");
      return out;
    }
    // The input position is kept in next_in and available_in, so the next round goes on where this
    // one stopped.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole stream was handed over at once, so a wish for more input means that it ends early.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      throw AppError::other("embedded asset is truncated");
    }
    throw AppError::other(std::string("embedded asset does not decode: ") +
                          BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

// The signature wins over the name: PNG bytes under "/logo.ico" give "image/png". Extensions are
// compared case-sensitively.
std::string mime_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_bytes(bytes, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a")) return "image/gif";
  if (starts_with_bytes(bytes, "wOFF") || starts_with_bytes(bytes, "wOF2")) {
    return "application/font-woff";
  }
  struct Extension {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr Extension extensions[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff", "application/font-woff"},
      {".woff2", "application/font-woff"},
      {".txt", "text/plain"},
  };
  for (const auto& extension : extensions) {
    if (ends_with(path, extension.suffix)) return std::string(extension.type);
  }
  return "application/octet-stream";
}

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path,
                                           const CspDirectives& policy) {
  auto path = asset_path_for_request(table, request_path);
  if (!path) return std::nullopt;
  ResolvedAsset asset;
  asset.path = *path;
  // The lookup cannot miss, since the path was found in this same table.
  asset.bytes = brotli_decode(table.entries.find(*path)->second);
  asset.mime_type = mime_type_for(*path, asset.bytes);
  if (ends_with(*path, ".html")) {
    std::vector<std::string> hashes;
    if (auto page = table.page_script_hashes.find(*path); page != table.page_script_hashes.end()) {
      hashes = page->second;
    }
    // Added even when the page has no inline hashes of its own.
    hashes.insert(hashes.end(), table.script_file_hashes.begin(), table.script_file_hashes.end());
    asset.content_security_policy = content_security_policy_text(policy, hashes);
  }
  return asset;
}

}  // namespace pel
