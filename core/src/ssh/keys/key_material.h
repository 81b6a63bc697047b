// Whether a text holds private-key material: what sync asks of every file before it may travel,
// be replaced or be removed as a config file. A key is known by what its armoured blocks decode
// to through OpenSSL's own PEM reader and key decoders, whatever their labels say, and by the
// headers of the key formats OpenSSL does not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pel::ssh {

// The most a text is searched through. Past it a text is not read and counts as a key: no
// config file is larger (the config reader's own limit).
inline constexpr std::size_t kKeyMaterialScanBytes = 1024 * 1024;

// True when the text holds a private key:
// - any armoured block as OpenSSL's PEM reader reads it (from a "-----BEGIN <label>-----" line,
//   a byte-order mark allowed before it, to the first END line after it, across other begin
//   lines; begin lines met at each line's start and at each 254-byte piece of a long line, where
//   OpenSSL's line reader starts one) whose body decodes to a private key (PKCS#1, SEC1, PKCS#8
//   plain or encrypted, any key OpenSSL's decoders load, an OpenSSH key), or whose header
//   carries PEM encryption;
// - a begin line where a block starts, as above, whose label names a private key, whatever its
//   body;
// - a PuTTY or SSH2 private-key header, or OpenSSL's "Private-Key:" text-dump heading, at the
//   start of a line (blanks before it allowed);
// - a text the key list takes for a key file (detect_key_format);
// - a text longer than kKeyMaterialScanBytes, which is not searched, or one with more block
//   bodies to decode than any config file has (a thousand), which are not all tried.
// A text is read both with and without a leading byte-order mark, which moves the pieces of its
// first line. Words in a comment or in the middle of a line make no key. Linear in the text.
bool holds_private_key_material(std::string_view text);

// How many bytes of block text this process has handed to OpenSSL's PEM reader (for tests that
// weigh the work the check does).
std::uint64_t key_material_bytes_read();

}  // namespace pel::ssh
