#include "host/asset_pack.h"

#include <brotli/encode.h>
#include <sodium.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/base64.h"
#include "util/text_checks.h"

namespace pel {

namespace {

bool is_script_file(std::string_view path) {
  return path.ends_with(".js") || path.ends_with(".mjs");
}

// Whether an opening tag's attribute text names a src attribute.
bool has_src_attribute(std::string_view attributes) {
  std::string text = ascii_lower(attributes);
  for (std::size_t at = text.find("src"); at != std::string::npos; at = text.find("src", at + 1)) {
    bool starts_word = at == 0 || std::isspace(static_cast<unsigned char>(text[at - 1]));
    std::size_t after = at + 3;
    while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
    if (starts_word &&
        (after == text.size() || text[after] == '=' || text[after] == '/' || text[after] == '>' ||
         std::isspace(static_cast<unsigned char>(text[after])))) {
      return true;
    }
  }
  return false;
}

std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::vector<std::uint8_t> brotli_encode(std::string_view bytes, int quality) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 1024);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             out.data())) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string csp_sha256(std::string_view text) {
  return "'sha256-" + sha256_base64(text) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::string folded = ascii_lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    std::size_t name_end = at + 7;
    if (name_end < folded.size() && folded[name_end] != '>' &&
        !std::isspace(static_cast<unsigned char>(folded[name_end]))) {
      at = name_end;
      continue;
    }
    std::size_t open_end = folded.find('>', name_end);
    if (open_end == std::string::npos) break;
    std::size_t close = folded.find("</script", open_end + 1);
    if (close == std::string::npos) break;
    if (!has_src_attribute(std::string_view(html).substr(name_end, open_end - name_end))) {
      scripts.emplace_back(html.substr(open_end + 1, close - open_end - 1));
    }
    at = close + 8;
  }
  return scripts;
}

PackedAssets pack_assets(const std::map<std::string, std::string>& files, int quality) {
  PackedAssets packed;
  for (const auto& [path, bytes] : files) {
    packed.compressed[path] = brotli_encode(bytes, quality);
    if (path.ends_with(".html")) {
      std::vector<std::string> hashes;
      for (const auto& script : inline_scripts(bytes)) hashes.push_back(csp_sha256(script));
      if (!hashes.empty()) packed.page_script_hashes[path] = std::move(hashes);
    } else if (is_script_file(path)) {
      packed.script_file_hashes.push_back(csp_sha256(bytes));
    }
  }
  return packed;
}

PackedAssets pack_asset_folder(const std::filesystem::path& folder, int quality) {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + item.path().string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files["/" + item.path().lexically_relative(folder).generic_string()] = bytes.str();
  }
  return pack_assets(files, quality);
}

AssetTable PackedAssets::table() const {
  AssetTable table;
  for (const auto& [path, stream] : compressed) table.entries.emplace(path, stream);
  for (const auto& [path, hashes] : page_script_hashes)
    table.page_script_hashes.emplace(path, hashes);
  table.script_file_hashes = script_file_hashes;
  return table;
}

std::string asset_table_source(const PackedAssets& packed) {
  std::ostringstream out;
  out << "// Generated from the interface files at build time; do not edit.\n"
      << "#include \"host/embedded_assets.h\"\n\nnamespace pel {\n\nnamespace {\n\n";
  std::size_t index = 0;
  for (const auto& [path, stream] : packed.compressed) {
    out << "// " << path << "\nconst std::uint8_t asset_" << index++ << "[] = {";
    for (std::size_t i = 0; i < stream.size(); ++i) {
      if (i % 24 == 0) out << "\n ";
      out << ' ' << static_cast<unsigned>(stream[i]) << ',';
    }
    out << "\n};\n\n";
  }
  out << "}  // namespace\n\nAssetTable embedded_asset_table() {\n  AssetTable table;\n";
  index = 0;
  for (const auto& [path, stream] : packed.compressed) {
    out << "  table.entries.emplace(" << cpp_string_literal(path)
        << ", std::span<const std::uint8_t>(asset_" << index++ << "));\n";
  }
  for (const auto& [path, hashes] : packed.page_script_hashes) {
    out << "  table.page_script_hashes[" << cpp_string_literal(path) << "] = {";
    for (const auto& hash : hashes) out << cpp_string_literal(hash) << ", ";
    out << "};\n";
  }
  for (const auto& hash : packed.script_file_hashes) {
    out << "  table.script_file_hashes.push_back(" << cpp_string_literal(hash) << ");\n";
  }
  out << "  return table;\n}\n\n}  // namespace pel\n";
  return out.str();
}

}  // namespace pel
