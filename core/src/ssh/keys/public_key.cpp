/*
 * Converts SSH public keys between their text line, the ".pub" file beside an identity and the
 * binary blob, and reads facts such as family and size out of them. The text readers split off
 * words, decode the Base64 and pass the blob to parse_public_key_blob, whose answer is the type
 * name the rest relies on. The strict line reader runs the lenient one and compares its input with
 * the line built from the result. Malformed keys come back as nothing; read_key_file throws
 * instead, and load_public_key_file turns that into nothing too.
 */
#include "ssh/keys/public_key.h"

#include <glib.h>

#include <cerrno>

#include "fs/capped_read.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel::ssh {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Bytes after the first count eight bits each and the shifts count the first byte's significant
// bits: 01 00 01 gives 16 + 1 = 17. The result is exact for a magnitude without leading zero
// bytes.
std::uint32_t bit_length(std::string_view magnitude) {
  if (magnitude.empty()) return 0;
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude.size() - 1) * 8;
  for (auto top = std::uint8_t(magnitude[0]); top != 0; top >>= 1) ++bits;
  return bits;
}

std::optional<std::string_view> ecdsa_curve_of(std::string_view algorithm) {
  if (algorithm == "ecdsa-sha2-nistp256") return "nistp256";
  if (algorithm == "ecdsa-sha2-nistp384") return "nistp384";
  if (algorithm == "ecdsa-sha2-nistp521") return "nistp521";
  return std::nullopt;
}

// An uncompressed point is one marker byte and two coordinates: 1 + 2 * 32 = 65, 1 + 2 * 48 = 97,
// and 1 + 2 * 66 = 133 because 521 bits need 66 bytes. Any other name falls through to 133, so
// pass only what ecdsa_curve_of returned.
std::size_t ecdsa_point_size(std::string_view curve) {
  if (curve == "nistp256") return 65;
  if (curve == "nistp384") return 97;
  return 133;
}

}  // namespace

std::optional<std::string> parse_public_key_blob(const Bytes& blob) {
  try {
    WireReader reader(blob);
    std::string algorithm(reader.string());
    if (algorithm.empty()) return std::nullopt;
    if (algorithm == "ssh-ed25519" || algorithm == kSkEd25519) {
      if (reader.string().size() != 32) return std::nullopt;
      if (algorithm == kSkEd25519) reader.string();  // application
    } else if (algorithm == "ssh-rsa") {
      reader.mpint();
      // The exponent comes before the modulus on the wire; a modulus of zero has no magnitude
      // bytes and is refused.
      if (reader.mpint().empty()) return std::nullopt;
    } else if (algorithm == "ssh-dss") {
      for (int i = 0; i < 4; ++i) reader.mpint();
    } else if (auto curve = ecdsa_curve_of(algorithm)) {
      if (reader.string() != *curve) return std::nullopt;
      auto point = reader.string();
      // The size is compared first, so an empty point is never indexed. 0x04 marks the
      // uncompressed form.
      if (point.size() != ecdsa_point_size(*curve) || point[0] != 0x04) return std::nullopt;
    } else if (algorithm == kSkEcdsaP256) {
      if (reader.string() != "nistp256") return std::nullopt;
      auto point = reader.string();
      if (point.size() != 65 || point[0] != 0x04) return std::nullopt;
      reader.string();  // application
    } else {
      // An unknown type returns before the end check, since the layout of its remaining fields is
      // not known here.
      return algorithm;
    }
    if (!reader.at_end()) return std::nullopt;
    return algorithm;
  } catch (const WireError&) {
    return std::nullopt;
  }
}

PublicKeyFacts public_key_facts(const PublicKey& key) {
  const std::string& a = key.algorithm;
  if (a == "ssh-ed25519") return {"Ed25519", a, 256};
  if (a == "ecdsa-sha2-nistp256") return {"ECDSA", a, 256};
  if (a == "ecdsa-sha2-nistp384") return {"ECDSA", a, 384};
  if (a == "ecdsa-sha2-nistp521") return {"ECDSA", a, 521};
  // DSA gets a fixed size without a look at the blob; only RSA's size is measured.
  if (a == "ssh-dss") return {"DSA", a, 1024};
  if (a == kSkEcdsaP256) return {"ECDSA-SK", a, 256};
  if (a == kSkEd25519) return {"Ed25519-SK", a, 256};
  if (a == "ssh-rsa") {
    try {
      WireReader reader(key.blob);
      reader.string();
      reader.mpint();
      return {"RSA", a, bit_length(reader.mpint())};
    } catch (const WireError&) {
      // An unreadable blob still gets its family, with the size left unknown.
      return {"RSA", a, std::nullopt};
    }
  }
  return {a, a, std::nullopt};
}

std::string sha256_fingerprint(const Bytes& blob) {
  return openssh_fingerprint(as_text(blob));
}

std::string public_key_line(const PublicKey& key) {
  std::string line = key.algorithm + " " + base64_encode(key.blob);
  if (!key.comment.empty()) line += " " + key.comment;
  return line;
}

bool is_known_key_type(std::string_view algorithm) {
  return algorithm == "ssh-ed25519" || algorithm == "ssh-rsa" || algorithm == "ssh-dss" ||
         ecdsa_curve_of(algorithm).has_value() || algorithm == kSkEd25519 ||
         algorithm == kSkEcdsaP256;
}

std::optional<PublicKey> whole_public_key_line(std::string_view text) {
  // A tab inside the comment would survive both the parser and the comparison below, so control
  // characters have to be turned away here.
  if (has_any_control_char(text)) return std::nullopt;
  auto key = parse_public_key_line(text);
  if (!key || !is_known_key_type(key->algorithm)) return std::nullopt;
  // The blob encoded again is the canonical Base64: any other spelling of it, or other space
  // between the words, differs.
  if (text != public_key_line(*key)) return std::nullopt;
  return key;
}

std::optional<PublicKey> parse_public_key_line(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size() && is_space(text[position])) ++position;
  text.remove_prefix(position);
  // Line ends count as leading white space above, so blank lines before the key are already gone
  // when the text is cut to one line.
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);

  // Takes a word and the white space after it, so two calls leave just the comment in text, inner
  // spaces intact. A missing word comes back empty.
  auto next_word = [&text]() {
    std::size_t end = 0;
    while (end < text.size() && !is_space(text[end])) ++end;
    auto word = text.substr(0, end);
    text.remove_prefix(end);
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return word;
  };
  std::string algorithm(next_word());
  auto encoded = next_word();
  if (algorithm.empty() || encoded.empty()) return std::nullopt;
  auto blob = base64_decode(encoded);
  if (!blob) return std::nullopt;
  auto blob_type = parse_public_key_blob(*blob);
  if (!blob_type || *blob_type != algorithm) return std::nullopt;
  return PublicKey{std::move(algorithm), std::move(*blob), std::string(text)};
}

std::string read_key_file(const std::filesystem::path& path) {
  auto read = read_file_capped(path, kMaxKeyFileBytes);
  if (read.status == CappedRead::Status::missing) throw AppError::io_errno(path, ENOENT);
  if (read.status == CappedRead::Status::tooLarge) {
    throw AppError::other(path_text(path) + ": larger than " +
                          std::to_string(kMaxKeyFileBytes / 1024) + " KiB");
  }
  return std::move(read.bytes);
}

std::optional<PublicKey> load_public_key_file(const std::filesystem::path& identity_file) {
  std::string text;
  try {
    text = read_key_file(identity_file.string() + ".pub");
  } catch (const AppError&) {
    return std::nullopt;
  }
  if (!is_utf8(text)) return std::nullopt;

  std::vector<std::string_view> words;
  std::string_view rest = text;
  // Two words are enough to choose the blob: "ssh-rsa AAAA me" uses "AAAA", a lone "AAAA" is used
  // itself. The written type is not compared with the blob's, unlike in parse_public_key_line.
  while (!rest.empty() && words.size() < 2) {
    std::size_t start = 0;
    while (start < rest.size() && is_space(rest[start])) ++start;
    std::size_t end = start;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    if (end > start) words.push_back(rest.substr(start, end - start));
    rest.remove_prefix(end);
  }
  if (words.empty()) return std::nullopt;
  auto blob = base64_decode(words.size() >= 2 ? words[1] : words[0]);
  if (!blob) return std::nullopt;
  auto algorithm = parse_public_key_blob(*blob);
  if (!algorithm) return std::nullopt;
  return PublicKey{std::move(*algorithm), std::move(*blob), {}};
}

bool is_certificate_key(const Bytes& blob) {
  constexpr std::string_view kSuffix = "-cert-v01@openssh.com";
  if (blob.size() < 4) return false;
  std::uint64_t length = (std::uint64_t(blob[0]) << 24) | (std::uint64_t(blob[1]) << 16) |
                         (std::uint64_t(blob[2]) << 8) | std::uint64_t(blob[3]);
  // The size is at least four here, so the subtraction cannot wrap, and an oversized length prefix
  // is refused before a view is built from it.
  if (length > blob.size() - 4) return false;
  std::string_view name(reinterpret_cast<const char*>(blob.data()) + 4, length);
  if (!is_utf8(name)) return false;
  return name.size() >= kSuffix.size() && name.ends_with(kSuffix);
}

std::size_t valid_utf8_length(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const gchar* at = text.data() + offset;
    gunichar c = g_utf8_get_char_validated(at, static_cast<gssize>(text.size() - offset));
    // GLib returns -1 for an invalid sequence and -2 for one cut off by the end of the text. Both
    // stop the scan at the start of that character, so "a" and half a character give 1.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) break;
    offset += static_cast<std::size_t>(g_utf8_next_char(at) - at);
  }
  return offset;
}

bool is_utf8(std::string_view text) {
  return valid_utf8_length(text) == text.size();
}

std::string utf8_prefix(std::string_view text) {
  return std::string(text.substr(0, valid_utf8_length(text)));
}

}  // namespace pel::ssh
