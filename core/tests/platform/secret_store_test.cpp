/*
 * Puts the in-memory store and the platform's credential store through one shared routine, then
 * checks the failures of each. Errors are compared by their message, which keyring_message_of
 * takes from the thrown AppError. The tests of the real keyring run only when an environment
 * variable announces the prepared session; the others work without a bus.
 */
#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "support/memory_secret_store.h"
#include "util/app_error.h"

namespace pel {
namespace {

// An action that does not throw yields "(no error)", so a missing failure shows up as a readable
// mismatch. Exceptions of another type are not caught and fail the test.
std::string keyring_message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), "keyring");
    return e.message();
  }
  return "(no error)";
}

// What every credential store does, checked through two store objects over one store: what
// one writes the other finds, as a later run of the program would.
void expect_store_behaviour(SecretStore& first, SecretStore& second) {
  const std::string name = "account-refresh:127.0.0.1:4000";
  const std::string other = "sync-vk:user-1:3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  // A name never written: nothing to read, and deleting it succeeds.
  EXPECT_EQ(first.get(name), std::nullopt);
  first.remove(name);

  first.set(name, "token-1");
  EXPECT_EQ(second.get(name), "token-1");
  // The text holds UTF-8 sequences of two and four bytes, which must come back byte for byte.
  second.set(name, "token-2 \xD0\x96 \xF0\x9F\x94\x91");
  EXPECT_EQ(first.get(name), "token-2 \xD0\x96 \xF0\x9F\x94\x91") << "the second set replaces";
  // An empty secret must stay distinguishable from a missing entry, which get() answers with
  // std::nullopt.
  first.set(other, "");
  EXPECT_EQ(second.get(other), "") << "an empty secret is a secret";
  EXPECT_EQ(second.get(name), "token-2 \xD0\x96 \xF0\x9F\x94\x91") << "entries are apart";

  second.remove(name);
  EXPECT_EQ(first.get(name), std::nullopt);
  // The entry is already gone through the other store, and removing it again must still succeed.
  // By the end both names are removed, so a real keyring keeps nothing of this routine.
  first.remove(name);
  EXPECT_EQ(second.get(other), "");
  second.remove(other);
  EXPECT_EQ(first.get(other), std::nullopt);
}

TEST(MemorySecretStore, BehavesLikeAStoreAndFailsWhenTold) {
  test::MemorySecretStore store;
  // The same object is passed twice, because two memory stores would have no storage in common.
  expect_store_behaviour(store, store);

  store.set("kept", "value");
  store.fail_with("Couldn't access platform secure storage: no bus");
  for (auto action : std::vector<std::function<void()>>{[&] { store.get("kept"); },
                                                        [&] { store.set("kept", "x"); },
                                                        [&] { store.remove("kept"); }}) {
    EXPECT_EQ(keyring_message_of(action),
              "OS keychain: Couldn't access platform secure storage: no bus");
  }
  // Clearing the failure makes the store work again; the value shows that neither the refused set
  // nor the refused remove took effect.
  store.fail_with(std::nullopt);
  EXPECT_EQ(store.get("kept"), "value") << "a failed operation changes nothing";
}

TEST(SecretServiceStore, WithoutABusTheStoreIsUnreachable) {
  // In a fresh process: GLib keeps the first session-bus connection for the process's life.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The message travels from the child process through stderr, which the pattern is matched
  // against. Exit code 0 shows that the call came back with an error and did not crash or hang.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pellmora-test-bus", 1);
        std::string message = keyring_message_of([] { platform_secret_store()->get("x"); });
        std::fprintf(stderr, "%s\n", message.c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "OS keychain: Couldn't access platform secure storage: .+");
}

TEST(SecretServiceStore, NamesTheStoreCannotCarryAreRefusedBeforeAnyCall) {
  auto store = platform_secret_store();
  // The explicit length keeps the NUL inside the name; built from the literal alone, the string
  // would end after "a".
  EXPECT_EQ(keyring_message_of([&] { store->get(std::string("a\0b", 3)); }),
            "OS keychain: Attribute account is invalid: contains a NUL character");
  EXPECT_EQ(keyring_message_of([&] { store->set("\xFF", "x"); }),
            "OS keychain: Attribute account is invalid: not UTF-8 text");
}

// Runs under scripts/keyring-test-env: gnome-keyring on a private session bus.
class GnomeKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("PELLMORA_KEYRING_TEST") == nullptr) {
      // A skip in SetUp keeps the test body from running, so no test of this fixture touches the
      // keyring of an ordinary session.
      GTEST_SKIP() << "needs scripts/keyring-test-env";
    }
  }
};

TEST_F(GnomeKeyring, StoresEntriesThatAnotherStoreFinds) {
  auto first = platform_secret_store();
  auto second = platform_secret_store();
  expect_store_behaviour(*first, *second);
}

TEST_F(GnomeKeyring, EntriesLiveUnderTheSchemaAndASecretThatIsNotUtf8IsRefused) {
  // The schema name and both attributes have to match what the store writes, or the lookup below
  // finds nothing. The entry with a null name ends the attribute list.
  static const SecretSchema schema = {"net.ternwick.pellmora",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  auto store = platform_secret_store();
  store->set("probe", "text");
  // Another program of the desktop finds the entry by the documented attributes.
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(&schema, nullptr, &error, "service",
                                             "net.ternwick.pellmora", "account", "probe", nullptr);
  // The message is evaluated only when the assertion fails, so a null error is not dereferenced.
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "text");
  secret_password_free(found);

  // The byte \xC3 opens a two-byte sequence, but '(' cannot continue one, so the text is not
  // UTF-8. The entry is stored through libsecret directly to get such bytes into the keyring.
  const char bytes[] = {'a', '\xC3', '(', 'b'};
  SecretValue* value = secret_value_new(bytes, sizeof bytes, "application/octet-stream");
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "binary", value,
                                                nullptr, &error, "service", "net.ternwick.pellmora",
                                                "account", "binary", nullptr))
      << error->message;
  secret_value_unref(value);
  EXPECT_EQ(keyring_message_of([&] { store->get("binary"); }),
            "OS keychain: Data is not UTF-8 encoded");
  // An entry that cannot be read as text can still be removed by its name.
  store->remove("binary");
  store->remove("probe");
  EXPECT_EQ(store->get("binary"), std::nullopt);
}

}  // namespace
}  // namespace pel
