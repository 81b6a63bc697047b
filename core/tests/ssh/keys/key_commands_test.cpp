// The key commands through the real dispatcher, with ssh-keygen as the judge of what we write.
#include "ssh/keys/key_commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "ssh/keys/key_fixtures.h"
#include "support/process.h"
#include "support/shared_input_rules.h"
#include "support/test_app.h"
#include "util/app_error.h"
#include "util/json_read.h"

namespace pel::ssh {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

nlohmann::json request(const std::string& name, const nlohmann::json& type,
                       const std::string& comment, const nlohmann::json& passphrase = nullptr) {
  nlohmann::json out = {{"name", name}, {"keyType", type}, {"comment", comment}};
  if (!passphrase.is_null() || passphrase.is_string()) out["passphrase"] = passphrase;
  return {{"request", out}};
}

TEST(ValidateKeyName, AcceptsOnlySafeFileNames) {
  const std::vector<std::string> accepted = {"id_ed25519", "work-2024", "a",
                                             "+-.@_x",     "-dash",     std::string(100, 'k'),
                                             "config2",    "my.pubkey"};
  const std::vector<std::string> refused = {"",
                                            std::string(101, 'k'),
                                            ".hidden",
                                            "has space",
                                            "a/b",
                                            "a\\b",
                                            "clé",
                                            "id.pub",
                                            "ID.PUB",
                                            "config",
                                            "Known_Hosts",
                                            "RC",
                                            "authorized_keys2",
                                            "environment",
                                            "known_hosts.old",
                                            "known_hosts2"};
  for (const auto& name : accepted) EXPECT_NO_THROW(validate_key_name(name)) << name;
  for (const auto& name : refused) {
    try {
      validate_key_name(name);
      ADD_FAILURE() << "accepted " << name;
    } catch (const AppError& error) {
      EXPECT_EQ(error.kind(), "invalidName");
      EXPECT_EQ(error.message(), "invalid name: " + json_excerpt(name));
    }
  }
}

TEST(WriteNewFile, CreatesWithTheModeAndNeverReplaces) {
  test::TempDir dir;
  write_new_file(dir / "secret", "abc", 0600);
  EXPECT_EQ(test::read_text(dir / "secret"), "abc");
  EXPECT_EQ(mode_of(dir / "secret"), 0600u);
  try {
    write_new_file(dir / "secret", "other", 0600);
    ADD_FAILURE();
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), "alreadyExists");
  }
  EXPECT_EQ(test::read_text(dir / "secret"), "abc");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_THROW(write_new_file(dir / "dangling", "x", 0600), AppError);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(WriteNewFile, RemovesThePartialFileWhenTheWriteFails) {
  // A file size limit makes the write itself fail, even for root.
  test::TempDir dir;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &small);
  std::optional<AppError> failure;
  try {
    write_new_file(dir / "partial", std::string(100, 'x'), 0600);
  } catch (const AppError& error) {
    failure = error;
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->message().find((dir / "partial").string()), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "partial"));
  write_new_file(dir / "partial", "retry works", 0600);
}

class KeyCommands : public ::testing::Test {
 protected:
  fs::path ssh() const { return app_.home() / ".ssh"; }
  test::TestApp app_;
};

TEST_F(KeyCommands, GeneratedKeysAreWhatSshKeygenReads) {
  struct Case {
    std::string name;
    nlohmann::json type;
    std::string passphrase;
    std::string keygen_type;
    std::string bits;
  };
  const std::vector<Case> cases = {
      {"plain_ed25519", "ed25519", "", "ED25519", "256"},
      {"locked_ed25519", {{"ed25519", nullptr}}, "correct horse", "ED25519", "256"},
      {"plain_ecdsa", "ecdsaP256", "", "ECDSA", "256"},
      {"locked_ecdsa", "ecdsaP256", "pässphrase", "ECDSA", "256"},
      {"plain_rsa", "rsa4096", "", "RSA", "4096"},
      {"locked_rsa", "rsa4096", "x", "RSA", "4096"},
  };
  for (const auto& c : cases) {
    auto answer = app_.call(
        "ssh_key_generate",
        request(c.name, c.type, "  " + c.name + "@pellmora \n",
                c.passphrase.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.passphrase)));
    ASSERT_TRUE(answer.ok()) << answer.record.dump() << answer.text;
    EXPECT_TRUE(answer.value.is_null());
  }
  EXPECT_EQ(mode_of(ssh()), 0700u);

  auto list = app_.call("ssh_keys_list");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value["dir"], ssh().string());
  const auto& keys = list.value["keys"];
  ASSERT_EQ(keys.size(), cases.size());
  for (const auto& c : cases) {
    const fs::path private_path = ssh() / c.name;
    EXPECT_EQ(mode_of(private_path), 0600u);
    EXPECT_EQ(mode_of(private_path.string() + ".pub"), 0644u);

    auto text = test::read_text(private_path);
    EXPECT_TRUE(text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    std::size_t line_start = text.find('\n') + 1;
    std::size_t line_end = text.find('\n', line_start);
    EXPECT_EQ(line_end - line_start, 70u);

    // ssh-keygen derives the same public key from our private file (decrypting it when locked).
    auto derived = test::run_tool(
        {"/usr/bin/ssh-keygen", "-y", "-P", c.passphrase, "-f", private_path.string()});
    auto public_line = test::read_text(private_path.string() + ".pub");
    EXPECT_EQ(derived.substr(0, derived.rfind(' ')), public_line.substr(0, public_line.rfind(' ')));
    EXPECT_EQ(public_line,
              public_line.substr(0, public_line.rfind(' ')) + " " + c.name + "@pellmora\n");

    nlohmann::ordered_json info;
    for (const auto& key : keys) {
      if (key["name"] == c.name) info = key;
    }
    ASSERT_FALSE(info.is_null()) << c.name;
    EXPECT_EQ(test::keygen_fingerprint_line(private_path, c.passphrase),
              c.bits + " " + info["fingerprint"].get<std::string>() + " " + c.name + "@pellmora (" +
                  c.keygen_type + ")");
    EXPECT_EQ(info["encrypted"], !c.passphrase.empty());
    EXPECT_EQ(info["comment"], c.name + "@pellmora");
  }
}

TEST_F(KeyCommands, EmptyCommentAndEmptyPassphrase) {
  ASSERT_TRUE(app_.call("ssh_key_generate", request("bare", "ed25519", " \t ", "")).ok());
  auto public_line = test::read_text(ssh() / "bare.pub");
  EXPECT_EQ(std::count(public_line.begin(), public_line.end(), ' '), 1);
  EXPECT_EQ(public_line.back(), '\n');
  EXPECT_NE(public_line[public_line.size() - 2], ' ');
  auto list = app_.call("ssh_keys_list");
  EXPECT_EQ(list.value["keys"][0]["encrypted"], false);
  EXPECT_TRUE(list.value["keys"][0]["comment"].is_null());
}

TEST_F(KeyCommands, GenerationChecks) {
  struct Case {
    std::string label;
    nlohmann::json args;
    std::string kind;
    std::string message;
  };
  const std::string ok256(256, 'c');
  const std::vector<Case> cases = {
      {"bad name", request("a/b", "ed25519", ""), "invalidName", "invalid name: a/b"},
      {"comment 257 bytes", request("k1", "ed25519", ok256 + "c"), "other",
       "the comment must be one line"},
      {"comment line feed", request("k1", "ed25519", "a\nb"), "other",
       "the comment must be one line"},
      {"comment carriage return", request("k1", "ed25519", "a\rb"), "other",
       "the comment must be one line"},
      {"comment NUL", request("k1", "ed25519", std::string("a\0b", 3)), "other",
       "the comment holds a control character"},
      {"comment escape", request("k1", "ed25519", "a\x1b[31mb"), "other",
       "the comment holds a control character"},
      {"comment C1 control", request("k1", "ed25519", "a\u009bb"), "other",
       "the comment holds a control character"},
      {"passphrase 1025 bytes", request("k1", "ed25519", "", std::string(1025, 'p')), "other",
       "the passphrase is too long"},
  };
  for (const auto& c : cases) {
    auto answer = app_.call("ssh_key_generate", c.args);
    EXPECT_EQ(answer.error_kind(), c.kind) << c.label;
    EXPECT_EQ(answer.error_message(), c.message) << c.label;
  }
  EXPECT_FALSE(fs::exists(ssh()));  // nothing was made, not even the folder

  EXPECT_TRUE(
      app_.call("ssh_key_generate", request("k256", "ed25519", "\n" + ok256 + "\r\n")).ok());
  EXPECT_TRUE(
      app_.call("ssh_key_generate", request("p1024", "ed25519", "", std::string(1024, 'p'))).ok());

  auto rejected = app_.call("ssh_key_generate", request("k2", "dsa", ""));
  EXPECT_EQ(rejected.kind, CallAnswer::Kind::rejectedText);
  EXPECT_NE(rejected.text.find("`ed25519`, `ecdsaP256`, `rsa4096`"), std::string::npos);
  EXPECT_EQ(app_.call("ssh_key_generate", {{"request", {{"name", "k"}, {"comment", ""}}}}).text,
            "invalid args `request` for command `ssh_key_generate`: missing field `keyType`");
}

TEST_F(KeyCommands, NeverReplacesWhatIsThere) {
  fs::create_directories(ssh());
  fs::create_directories(ssh() / "folder_named");
  test::write_text(ssh() / "pub_only.pub", "not even a key\n");
  fs::create_symlink(ssh() / "gone", ssh() / "dangling");
  struct Case {
    std::string name;
    fs::path taken;
  };
  for (const Case& c : std::vector<Case>{{"folder_named", ssh() / "folder_named"},
                                         {"pub_only", ssh() / "pub_only.pub"},
                                         {"dangling", ssh() / "dangling"}}) {
    auto answer = app_.call("ssh_key_generate", request(c.name, "ed25519", ""));
    EXPECT_EQ(answer.error_kind(), "alreadyExists") << c.name;
    EXPECT_EQ(answer.error_message(), "already exists: " + c.taken.string());
  }
  EXPECT_FALSE(fs::exists(ssh() / "pub_only"));
  EXPECT_FALSE(fs::exists(ssh() / "gone"));
}

TEST_F(KeyCommands, DeleteFindsOnlyListedKeys) {
  fs::create_directories(ssh());
  test::write_text(ssh() / "notes", "just text\n");
  EXPECT_EQ(app_.call("ssh_key_delete", {{"name", "notes"}}).error_message(), "no key named notes");
  EXPECT_EQ(app_.call("ssh_key_delete", {{"name", "absent"}}).error_message(),
            "no key named absent");
  EXPECT_EQ(app_.call("ssh_key_delete", {{"name", "config"}}).error_kind(), "invalidName");
  EXPECT_TRUE(fs::exists(ssh() / "notes"));
}

// The whole road through the invoke tool, with the trash inside the temporary home.
TEST(KeyCommandsEndToEnd, GenerateListDeleteThroughTheInvokeTool) {
  test::TempDir root;
  const fs::path home = root / "home";
  fs::create_directories(home);
  const std::map<std::string, std::string> env = {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local" / "share").string()},
      {"USERNAME", "dev"},
      {"COMPUTERNAME", "Laptop"}};
  auto invoke = [&env](const std::string& command, const std::string& args) {
    return test::run_process({PELLMORA_INVOKE_PATH, command, args}, env);
  };
  auto generated =
      invoke("ssh_key_generate", R"({"request":{"name":"e2e","keyType":"ed25519","comment":"x"}})");
  ASSERT_EQ(generated.exit_code, 0) << generated.out << generated.err;
  test::write_text(home / ".ssh" / "lonely.pub", test::read_text(home / ".ssh" / "e2e.pub"));
  test::write_text(
      home / ".ssh" / "config",
      "Host box\n  IdentityFile ~/.ssh/e2e\nHost other\n  IdentityFile ~/.ssh/id_rsa\nHost two\n"
      "  IdentityFile %d/.ssh/e2e\n");

  auto listed = invoke("ssh_keys_list", "{}");
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  auto list = nlohmann::json::parse(listed.out);
  EXPECT_EQ(list["defaultComment"], "dev@laptop");
  ASSERT_EQ(list["keys"].size(), 2u);
  EXPECT_EQ(list["keys"][0]["name"], "e2e");
  EXPECT_EQ(list["keys"][0]["usedBy"], nlohmann::json({"box", "two"}));

  for (const char* name : {"e2e", "lonely"}) {
    auto deleted = invoke("ssh_key_delete", std::string(R"({"name":")") + name + "\"}");
    EXPECT_EQ(deleted.exit_code, 0) << deleted.out << deleted.err;
    EXPECT_EQ(deleted.out, "null\n");
  }
  const fs::path trash = home / ".local" / "share" / "Trash";
  for (const char* name : {"e2e", "e2e.pub", "lonely.pub"}) {
    EXPECT_TRUE(fs::exists(trash / "files" / name)) << name;
    EXPECT_TRUE(fs::exists(trash / "info" / (std::string(name) + ".trashinfo"))) << name;
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(home / ".ssh"))
    left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"config"});
}

// The page checks a new key's file name before it asks for the key; both read the same table
// and limit.
nlohmann::json core_checked_key_name(const nlohmann::json& input) {
  validate_key_name(input.get<std::string>());
  return true;
}

TEST(SshKeyName, FollowsTheTableThePageShares) {
  test::expect_shared_cases("sshKeyName", core_checked_key_name);
  test::expect_refused_just_past(test::shared_input_limit("sshKeyName", "maxBytes"),
                                 core_checked_key_name,
                                 [](std::size_t count) { return test::repeated_text(count, "k"); });
}

}  // namespace
}  // namespace pel::ssh
