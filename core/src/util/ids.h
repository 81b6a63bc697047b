// Identifiers: the per-run IPC key (Z85 text), random version-4 and name-based version-5 UUIDs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pel {

// Z85 (ZeroMQ RFC 32) of a byte string whose length is a multiple of 4.
std::string z85_encode(std::span<const std::uint8_t> bytes);
// 16 bytes of the operating system's secure random generator, Z85-encoded: 20 characters.
std::string new_ipc_key();

// A new random version-4 UUID, lower-case and hyphenated.
std::string new_uuid_v4();
// The name-based version-5 UUID (SHA-1) of `name`'s bytes under `namespace_uuid` (hyphenated
// text), lower-case and hyphenated: the same name always gives the same UUID.
std::string uuid_v5(std::string_view namespace_uuid, std::string_view name);
// 32 hex digits; the hyphenated form (hyphens after 8, 12, 16, 20 digits); that form in braces;
// or "urn:uuid:" before the hyphenated form. Either letter case.
bool is_uuid_text(std::string_view text);

}  // namespace pel
