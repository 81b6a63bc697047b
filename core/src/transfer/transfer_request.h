// The request a page sends to start a transfer: where the sources lie, where they go, and
// whether they are copied or moved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json_read.h"

namespace pel {

enum class TransferMode { copy, move };

// The local file system (no session), or the SFTP side of an SSH session.
struct Location {
  std::optional<std::uint32_t> session_id;
  static Location from_json(const JsonValue& value);
};

struct TransferRequest {
  Location from;
  Location to;
  std::vector<std::string> sources;
  std::string dest_dir;
  TransferMode mode = TransferMode::copy;
  static TransferRequest from_json(const JsonValue& value);
};

}  // namespace pel
