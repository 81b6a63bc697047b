// Identifiers: the per-run IPC key (Z85 text), random version-4 and name-based version-5 UUIDs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pel {

// A UUID as its 16 bytes, in the order of its text form.
using Uuid = std::array<std::uint8_t, 16>;

// Fills `out` from the operating system's secure random generator.
void secure_random_bytes(std::span<std::uint8_t> out);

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
// The bytes of a UUID text in one of the forms `is_uuid_text` accepts; nothing otherwise.
std::optional<Uuid> parse_uuid(std::string_view text);
// Lower-case and hyphenated (8-4-4-4-12).
std::string uuid_text(const Uuid& id);

}  // namespace pel
