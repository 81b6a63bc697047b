/*
 * Keeps secrets in the desktop's Secret Service through libsecret's blocking calls. Each operation
 * checks the entry name, builds an attribute table from it, makes one call with the shared schema
 * and turns a reported error into a keyring AppError. The store object holds no state of its own,
 * so instances made by separate calls reach the same entries. The C objects sit in owners that
 * release them when an exception leaves the method.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <memory>

#include "platform/gobject_owner.h"
#include "util/app_error.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// Serves as schema name, as the service attribute and as the start of the label. Stored entries
// are found by the first two, so a changed value no longer finds them.
constexpr const char* kServiceName = "net.ternwick.pellmora";

const SecretSchema* schema() {
  // Static, so that the pointer stays valid after the return; the item with a null name ends the
  // attribute list.
  static const SecretSchema value = {
      kServiceName,
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &value;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// A bus that cannot be reached, or no Secret Service on it, is "unreachable"; everything the
// service itself refuses (a locked collection, a dismissed prompt, ...) is a store failure.
bool is_unreachable(const GError& error) {
  if (error.domain == G_IO_ERROR) return true;
  // Error codes have a meaning only within their domain, so the domain is settled before the code
  // is looked at.
  if (error.domain != G_DBUS_ERROR) return false;
  switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

// A null error is accepted, because set calls this on a false result whether or not an error was
// filled in.
[[noreturn]] void fail(const GError* error) {
  const std::string text = error != nullptr ? error->message : "unknown failure";
  if (error != nullptr && is_unreachable(*error)) {
    throw AppError::keyring("Couldn't access platform secure storage: " + text);
  }
  throw AppError::keyring("Platform secure storage failure: " + text);
}

// The D-Bus protocol carries only UTF-8 strings without NUL.
void check_attribute(const char* name, const std::string& value) {
  if (value.find('\0') != std::string::npos) {
    throw AppError::keyring(std::string("Attribute ") + name +
                            " is invalid: contains a NUL character");
  }
  if (!is_valid_utf8(value)) {
    throw AppError::keyring(std::string("Attribute ") + name + " is invalid: not UTF-8 text");
  }
}

// The attribute table names the entry; it borrows `entry`'s characters.
Attributes entry_attributes(const std::string& entry) {
  // Checked first, because the table holds C strings: a name made of "a", a NUL and "b" would be
  // cut at the NUL and address the entry "a".
  check_attribute("account", entry);
  // Made without free functions, so releasing the table leaves the borrowed strings alone.
  Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                      const_cast<char*>(kServiceName));
  g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                      const_cast<char*>(entry.c_str()));
  return attributes;
}

class SecretServiceStore : public SecretStore {
 public:
  std::optional<std::string> get(const std::string& entry) override {
    auto attributes = entry_attributes(entry);
    platform::GErrorSlot error;
    SecretValuePtr value(
        secret_password_lookupv_binary_sync(schema(), attributes.get(), nullptr, error.out()));
    // The error is looked at first, since a null value alone means only that no such entry exists.
    if (error.get() != nullptr) fail(error.get());
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The length is passed on so that a NUL inside the secret does not cut it short.
    std::string secret(bytes, length);
    if (!is_valid_utf8(secret)) throw AppError::keyring("Data is not UTF-8 encoded");
    return secret;
  }

  void set(const std::string& entry, const std::string& secret) override {
    auto attributes = entry_attributes(entry);
    // The label is for people to read; lookups go by schema and attributes.
    const std::string label = std::string(kServiceName) + ": " + entry;
    // The binary form stores the exact bytes, a NUL inside the secret included.
    SecretValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    platform::GErrorSlot error;
    if (!secret_password_storev_binary_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                            label.c_str(), value.get(), nullptr, error.out())) {
      fail(error.get());
    }
  }

  void remove(const std::string& entry) override {
    auto attributes = entry_attributes(entry);
    platform::GErrorSlot error;
    // FALSE without an error means there was nothing to delete.
    secret_password_clearv_sync(schema(), attributes.get(), nullptr, error.out());
    if (error.get() != nullptr) fail(error.get());
  }
};

}  // namespace

std::shared_ptr<SecretStore> platform_secret_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace pel
