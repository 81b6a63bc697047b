#include "api/account_file.h"

#include "fs/json_store.h"

namespace pel {

AccountUser AccountUser::from_json(const JsonValue& value) {
  value.expect_object();
  AccountUser user;
  user.id = read_member_or<std::string>(value, "id", "");
  user.email = read_member_or<std::string>(value, "email", "");
  user.name = read_member_or<std::string>(value, "name", "");
  user.nickname = read_member_or<std::string>(value, "nickname", "");
  return user;
}

ojson AccountUser::to_json() const {
  return ojson{{"id", id}, {"email", email}, {"name", name}, {"nickname", nickname}};
}

AccountFile AccountFile::from_json(const JsonValue& value) {
  AccountFile record;
  if (value.raw().is_array()) {
    auto fields = value.elements();
    if (fields.size() > 5)
      throw JsonError("invalid length " + std::to_string(fields.size()) + ", expected 5 elements");
    if (fields.size() > 0) record.version = read_json<std::uint32_t>(fields[0]);
    if (fields.size() > 1) record.server = read_json<std::optional<std::string>>(fields[1]);
    if (fields.size() > 2) record.device_id = read_json<std::string>(fields[2]);
    if (fields.size() > 3) record.user = read_json<std::optional<AccountUser>>(fields[3]);
    if (fields.size() > 4) record.session_id = read_json<std::optional<std::string>>(fields[4]);
    return record;
  }
  value.expect_object();
  record.version = read_member_or<std::uint32_t>(value, "version", 0);
  record.server = read_member_or<std::optional<std::string>>(value, "server", std::nullopt);
  record.device_id = read_member_or<std::string>(value, "deviceId", "");
  record.user = read_member_or<std::optional<AccountUser>>(value, "user", std::nullopt);
  record.session_id = read_member_or<std::optional<std::string>>(value, "sessionId", std::nullopt);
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
  auto document = parse_json_document(text);
  return AccountFile::from_json(JsonValue(
      document.value, "", std::make_shared<const std::set<std::string>>(document.repeated)));
}

void account_file_write(const std::filesystem::path& path, const AccountFile& record) {
  write_store_document(path, record.to_json());
}

}  // namespace pel
