/*
 * Converts the account record between JSON text and structs. Reading goes from the text through
 * AccountFile::from_json, which has AccountUser::from_json read the nested user; writing takes the
 * same path back through the two to_json methods and ends in the store's document writer. The key
 * names must stay the same in both directions, or a written value is not found at the next read.
 */
#include "api/account_file.h"

#include "fs/json_store.h"

namespace pel {

AccountUser AccountUser::from_json(const JsonValue& value) {
  RecordFields fields(value, {"id", "email", "name", "nickname"});
  AccountUser user;
  // A missing id becomes empty text, not an error, so callers must test for it; the sign-in
  // refuses a user whose id is empty.
  user.id = fields.get_or<std::string>("id", "");
  user.email = fields.get_or<std::string>("email", "");
  user.name = fields.get_or<std::string>("name", "");
  user.nickname = fields.get_or<std::string>("nickname", "");
  return user;
}

ojson AccountUser::to_json() const {
  return ojson{{"id", id}, {"email", email}, {"name", name}, {"nickname", nickname}};
}

AccountFile AccountFile::from_json(const JsonValue& value) {
  RecordFields fields(value, {"version", "server", "deviceId", "user", "sessionId"});
  AccountFile record;
  record.version = fields.get_or<std::uint32_t>("version", 0);
  record.server = fields.get_or<std::optional<std::string>>("server", std::nullopt);
  record.device_id = fields.get_or<std::string>("deviceId", "");
  record.user = fields.get_or<std::optional<AccountUser>>("user", std::nullopt);
  record.session_id = fields.get_or<std::optional<std::string>>("sessionId", std::nullopt);
  return record;
}

ojson AccountFile::to_json() const {
  ojson out;
  out["version"] = version;
  out["server"] = server ? ojson(*server) : ojson(nullptr);
  out["deviceId"] = device_id;
  out["user"] = user ? user->to_json() : ojson(nullptr);
  out["sessionId"] = session_id ? ojson(*session_id) : ojson(nullptr);
  return out;
}

AccountFile account_file_read(std::string_view text) {
  return read_json_text<AccountFile>(text);
}

void account_file_write(const std::filesystem::path& path, const AccountFile& record) {
  write_store_document(path, record.to_json());
}

}  // namespace pel
