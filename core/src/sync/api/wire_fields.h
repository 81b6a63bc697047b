// Pieces shared by the readers and writers of the vault service's records.
#pragma once

#include <string_view>

#include "util/json_read.h"
#include "util/secret_bytes.h"

namespace pel {

// A byte field of a service record: absent or null reads as empty; a text must be standard
// base64 with "=" padding, else the whole record is unreadable.
inline Bytes bytes_member(const JsonValue& object, std::string_view key) {
  auto member = object.member(key);
  return member ? member->as_base64() : Bytes{};
}

// The outcome of a write the service refused because the record changed after the revision
// the writer based it on.
struct WriteConflict {
  bool operator==(const WriteConflict&) const = default;
};

}  // namespace pel
