// Whether a text holds private-key material: what sync asks of every file before it may travel,
// be replaced or be removed as a config file. A key is known by what its armoured blocks decode
// to through OpenSSL's own PEM reader and key decoders, whatever their labels say, and by the
// headers of the key formats OpenSSL does not read.
#pragma once

#include <cstddef>
#include <string_view>

namespace pel::ssh {

// The most a text is searched through. Past it a text is not read and counts as a key: no
// config file is larger (the config reader's own limit).
inline constexpr std::size_t kKeyMaterialScanBytes = 1024 * 1024;

// True when the text holds a private key:
// - any armoured block (a "-----BEGIN <label>-----" line where OpenSSL's PEM reader starts one,
//   a byte-order mark allowed before it) whose body decodes to a private key (PKCS#1, SEC1,
//   PKCS#8 plain or encrypted, any key OpenSSL's decoders load, an OpenSSH key), or whose
//   header carries PEM encryption;
// - a block at the start of a line whose label names a private key, whatever its body;
// - a PuTTY or SSH2 private-key header, or OpenSSL's "Private-Key:" text-dump heading, at the
//   start of a line (blanks before it allowed);
// - a text the key list takes for a key file (detect_key_format);
// - a text longer than kKeyMaterialScanBytes, which is not searched, or one with more block
//   bodies to decode than any config file has (a thousand), which are not all tried.
// Words in a comment or in the middle of a line make no key.
bool holds_private_key_material(std::string_view text);

}  // namespace pel::ssh
