// account.json: which server the program talks to, this device's id, the signed-in user and
// the service's session id. Secrets never go here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/json_read.h"
#include "util/json_write.h"

namespace pel {

struct AccountUser {
  std::string id, email, name, nickname;
  static AccountUser from_json(const JsonValue& value);
  ojson to_json() const;
};

struct AccountFile {
  std::uint32_t version = 0;
  std::optional<std::string> server;
  std::string device_id;
  std::optional<AccountUser> user;
  std::optional<std::string> session_id;

  // An object (any key order, unknown keys ignored, a repeated key refused) or an array of the
  // five fields in order. Throws JsonError.
  static AccountFile from_json(const JsonValue& value);
  // version, server, deviceId, user, sessionId; absent optionals as null.
  ojson to_json() const;
};

// Parses the bytes of account.json. Throws JsonError.
AccountFile account_file_read(std::string_view text);
// ensure_dir of the parent, then the atomic writer.
void account_file_write(const std::filesystem::path& path, const AccountFile& record);

}  // namespace pel
