// The embedded interface files: the table of brotli streams compiled into the program, and the
// resolver that turns a request path into the decoded bytes, their type and, for HTML, the
// Content-Security-Policy header.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/content_policy.h"

namespace pel {

struct AssetTable {
  // Path (always starting with "/") → the file as one brotli stream.
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> entries;
  // HTML path → the CSP hashes of that page's inline scripts.
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;
  // The CSP hashes of every script file, added to the policy of every page.
  std::vector<std::string> script_file_hashes;
};

struct ResolvedAsset {
  std::string path;  // the entry that answered
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
  std::optional<std::string> content_security_policy;  // HTML answers only
};

// The entry a request path selects: the path without one trailing "/", percent-decoded, is
// tried as is, with ".html", with "/index.html", and finally the start page.
std::optional<std::string> asset_path_for_request(const AssetTable& table,
                                                  std::string_view request_path);

// Decodes the selected entry afresh (nothing is cached). Nothing when no entry answers; a stream
// that does not decode throws AppError.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path,
                                           const CspDirectives& policy);

// "%41" → "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The type from the bytes' signature where they have one, else from the path's extension.
std::string mime_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace pel
