// Build-time packing of the interface files: every file of a folder brotli-compressed, plus the
// Content-Security-Policy hashes of the inline scripts of each HTML page and of every script
// file. The generator tool writes the result into a source file; tests use it directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/asset_table.h"

namespace pel {

struct PackedAssets {
  std::map<std::string, std::vector<std::uint8_t>> compressed;  // "/path" → brotli stream
  std::map<std::string, std::vector<std::string>> page_script_hashes;
  std::vector<std::string> script_file_hashes;  // in path order

  // A table whose entries point into this object.
  AssetTable table() const;
};

// Packs `files` ("/path" → bytes).
PackedAssets pack_assets(const std::map<std::string, std::string>& files, int quality = 11);
// Packs every regular file under `folder`, named by its path relative to it.
PackedAssets pack_asset_folder(const std::filesystem::path& folder, int quality = 11);

std::vector<std::uint8_t> brotli_encode(std::string_view bytes, int quality);

// "'sha256-<base64 of the digest>'".
std::string csp_sha256(std::string_view text);

// The exact text between the tags of every <script> element without a src attribute.
std::vector<std::string> inline_scripts(std::string_view html);

// The generated C++ source that defines embedded_asset_table().
std::string asset_table_source(const PackedAssets& packed);

}  // namespace pel
