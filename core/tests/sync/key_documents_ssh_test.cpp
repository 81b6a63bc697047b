// The key document check tried against OpenSSH's config reader. A key file lands in ~/.ssh,
// where ssh reads it as config as soon as an Include reaches its name. Real key files of every
// format, made at test time, and seeded variants of them with config lines in every place
// (before, after, among the headers, inside the body, in the public half; keyword case, '=',
// tabs, CR, a byte-order mark, quotes, lines shaped like Base64) go through the check as a
// received key item; each one it lets through is written as the receiving device writes it,
// Included from a config and read by `ssh -G`. A planted `Match exec` or Include touches a
// marker file, a planted option value shows in ssh's settings: neither may appear.
// PELLMORA_KEY_SEED runs the variants of another seed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "ssh/keys/key_fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "sync/local_writers.h"
#include "util/app_error.h"
#include "util/base64.h"

namespace pel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint32_t kKeySeed = 20261217;
constexpr int kKeyVariants = 300;

const std::string kByteOrderMark = "\xef\xbb\xbf";

struct KeyText {
  std::string label;
  std::string private_text;
  std::string public_text;
};

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string crlf_lines(const std::string& text) {
  std::string out;
  for (const auto& line : split_lines(text)) out += line + "\r\n";
  return out;
}

// The key files every writer we meet makes: ssh-keygen (OpenSSH, PEM, PKCS#8, clear and
// encrypted), OpenSSL's legacy PEM encryption with each cipher it offers, puttygen v2 and v3.
std::vector<KeyText> real_keys(const fs::path& dir) {
  using test::run_tool;
  fs::create_directories(dir);
  std::vector<KeyText> keys;
  const auto keygen = [&](const std::string& label, const test::KeyParams& params) {
    const auto path = test::make_openssh_fixture(dir, label, params);
    keys.push_back({label, file_text(path), file_text(path.string() + ".pub")});
    return path;
  };
  const auto ed25519 = keygen("openssh-ed25519", {"ed25519", "", "", ""});
  keygen("openssh-ed25519-encrypted", {"ed25519", "", "passw0rd", ""});
  keygen("openssh-ecdsa", {"ecdsa", "384", "", ""});
  const auto rsa = keygen("openssh-rsa", {"rsa", "1024", "", ""});
  const auto pem_rsa = keygen("pem-rsa", {"rsa", "1024", "", "PEM"});
  keygen("pem-rsa-encrypted", {"rsa", "1024", "passw0rd", "PEM"});
  const auto pem_ec = keygen("pem-ecdsa", {"ecdsa", "256", "", "PEM"});
  keygen("pem-ecdsa-encrypted", {"ecdsa", "521", "passw0rd", "PEM"});
  keygen("pkcs8-rsa", {"rsa", "1024", "", "PKCS8"});
  keygen("pkcs8-ecdsa-encrypted", {"ecdsa", "256", "passw0rd", "PKCS8"});
  const std::string rsa_public = file_text(pem_rsa.string() + ".pub");
  for (const std::string cipher : {"-aes128", "-aes192", "-aes256", "-des3"}) {
    const auto out = dir / ("openssl-rsa" + cipher);
    run_tool({"/usr/bin/openssl", "rsa", "-in", pem_rsa.string(), "-traditional", cipher,
              "-passout", "pass:passw0rd", "-out", out.string()});
    keys.push_back({out.filename().string(), file_text(out), rsa_public});
  }
  const auto ec_out = dir / "openssl-ec-aes256";
  run_tool({"/usr/bin/openssl", "ec", "-in", pem_ec.string(), "-aes256", "-passout",
            "pass:passw0rd", "-out", ec_out.string()});
  keys.push_back(
      {ec_out.filename().string(), file_text(ec_out), file_text(pem_ec.string() + ".pub")});
  const auto pkcs8_out = dir / "openssl-pkcs8-rsa-aes256";
  run_tool({"/usr/bin/openssl", "pkcs8", "-topk8", "-in", pem_rsa.string(), "-v2", "aes-256-cbc",
            "-passout", "pass:passw0rd", "-out", pkcs8_out.string()});
  keys.push_back({pkcs8_out.filename().string(), file_text(pkcs8_out), rsa_public});
  for (const auto& [source, version, passphrase] :
       std::vector<std::tuple<fs::path, int, std::string>>{
           {ed25519, 2, ""}, {ed25519, 3, ""}, {rsa, 2, "passw0rd"}, {ed25519, 3, "passw0rd"}}) {
    const auto out = dir / ("ppk" + std::to_string(version) + "-" + source.filename().string() +
                            (passphrase.empty() ? "" : "-encrypted"));
    test::make_putty_fixture(source, out, version, passphrase);
    keys.push_back({out.filename().string(), file_text(out), file_text(source.string() + ".pub")});
  }
  return keys;
}

bool is_base64_line(const std::string& line) {
  return !line.empty() && line.find_first_not_of(
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstu"
                              "vwxyz0123456789+/=") == std::string::npos;
}

class KeyVariantMaker {
 public:
  KeyVariantMaker(std::uint32_t seed, fs::path marker_dir, fs::path include_dir)
      : rng_(seed), marker_dir_(std::move(marker_dir)), include_dir_(std::move(include_dir)) {}

  KeyText make(const KeyText& key, int index) {
    index_ = index;
    KeyText made = key;
    made.label = key.label + " #" + std::to_string(index);
    if (chance(25)) {
      change_public(made.public_text);
    } else {
      change_private(made.private_text);
    }
    return made;
  }

  // A marker's name takes Base64 letters only, so a line shaped like Base64 can name it too.
  std::string marker(const std::string& what) const {
    return "planted" + std::to_string(index_) + what;
  }

 private:
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[rng_() % from.size()];
  }
  bool chance(unsigned percent) { return rng_() % 100 < percent; }

  std::string marker_path(const std::string& what) const {
    return (marker_dir_ / marker(what)).string();
  }

  std::string keyword(const std::string& name) {
    std::string lower;
    std::string upper;
    for (char c : name) {
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return pick(std::vector<std::string>{name, name, lower, upper, "\"" + name + "\""});
  }
  std::string separator() {
    return pick(std::vector<std::string>{" ", " ", "=", "\t", " = ", "  "});
  }
  std::string lead() {
    return pick(std::vector<std::string>{"", "", "", "  ", "\t", kByteOrderMark, "\r"});
  }

  // A config line that acts when ssh reads it: a command it runs at once, a file it reads at
  // once, or a setting whose value shows in `ssh -G`.
  std::string config_line() {
    switch (rng_() % 6) {
      case 0:
      case 1:
        return lead() + keyword("Match") + separator() + keyword("exec") + separator() +
               "\"touch " + marker_path("exec") + "\"";
      case 2: {
        const auto target = include_dir_ / (marker("conf") + ".conf");
        put_text(target, "Match exec \"touch " + marker_path("include") + "\"\n");
        return lead() + keyword("Include") + separator() + target.string();
      }
      case 3:
        return lead() +
               keyword(pick(std::vector<std::string>{"ProxyCommand", "LocalCommand",
                                                     "KnownHostsCommand", "RemoteCommand"})) +
               separator() + "touch " + marker_path("command");
      case 4:
        return lead() +
               keyword(pick(std::vector<std::string>{
                   "HostName", "User", "ProxyJump", "IdentityFile", "CertificateFile",
                   "ControlPath", "SetEnv", "SendEnv", "IdentityAgent", "UserKnownHostsFile"})) +
               separator() + marker("value");
      default: {
        // Letters, digits and '/' only, spaced as words: a reader that skips white space inside
        // Base64 takes it for body, ssh for a command run from its working folder. Padded to
        // 64 Base64 characters (48 bytes), which keeps a cipher's block count whole.
        std::string line = keyword("Match") + " exec touch " + marker("body");
        std::size_t letters = 0;
        for (char c : line) letters += c != ' ';
        return line + " " + std::string(64 - letters, 'A');
      }
    }
  }

  void change_private(std::string& text) {
    auto lines = split_lines(text);
    std::vector<std::size_t> header_places;
    std::vector<std::size_t> body_places;
    for (std::size_t gap = 1; gap < lines.size(); ++gap) {
      (is_base64_line(lines[gap - 1]) && is_base64_line(lines[gap]) ? body_places : header_places)
          .push_back(gap);
    }
    std::vector<std::size_t> places{0, lines.size()};
    if (!header_places.empty()) places.push_back(pick(header_places));
    if (!body_places.empty()) places.push_back(pick(body_places));
    const std::size_t place = pick(places);
    std::string added = config_line();
    if (place > 0 && chance(15)) {
      // Joined to the line before by a lone CR, which ends no line for ssh.
      lines[place - 1] += "\r" + added;
    } else if (chance(10) && place > 0 && place < lines.size()) {
      // A header's value carrying the line on.
      lines[place - 1] += " " + added;
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place), added);
    }
    const std::string end = chance(20) ? "\r\n" : "\n";
    text.clear();
    for (const auto& line : lines) text += line + end;
  }

  void change_public(std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    const std::string added = config_line();
    switch (rng_() % 4) {
      case 0: {
        // The key's own type replaced by a config keyword, with a blob that agrees with it.
        const std::string type = keyword(
            pick(std::vector<std::string>{"ProxyCommand", "Include", "LocalCommand", "Match"}));
        std::string blob = {0, 0, 0, static_cast<char>(type.size())};
        blob += type + std::string("\0\0\0\1x", 5);
        text = type + " " + base64_encode(blob) + " " + added + "\n";
        return;
      }
      case 1:
        text = line + "\n" + added + "\n";
        return;
      case 2:
        text = line + "\r" + added + "\n";
        return;
      default:
        text = line + separator() + added + "\n";
        return;
    }
  }

  std::mt19937 rng_;
  fs::path marker_dir_;
  fs::path include_dir_;
  int index_ = 0;
};

std::uint32_t key_seed() {
  const char* given = std::getenv("PELLMORA_KEY_SEED");
  return given != nullptr && *given != '\0' ? static_cast<std::uint32_t>(std::stoul(given))
                                            : kKeySeed;
}

TEST(KeyDocumentsAgainstSsh, NoKeyTheCheckLetsThroughActsAsConfigForSsh) {
  test::TempDir dir;
  const fs::path ran = dir / "ran";
  fs::create_directories(ran);
  const SyncPlaces places{dir / "home", dir / "data"};
  OwnWrites own_writes;

  const auto keys = real_keys(dir / "made");
  const std::uint32_t seed = key_seed();
  KeyVariantMaker maker(seed, ran, dir / "included");
  std::vector<KeyText> texts;
  for (const auto& key : keys) {
    texts.push_back(key);
    texts.push_back({key.label + " with CRLF", crlf_lines(key.private_text), key.public_text});
  }
  const std::size_t real_count = texts.size();
  std::mt19937 choose(seed);
  for (int i = 0; i < kKeyVariants; ++i)
    texts.push_back(maker.make(keys[choose() % keys.size()], i));

  // Each text arrives as a key item of its own and is written as the receiving device writes
  // it. ssh finds ~ through the password database, not HOME, so the configs name the written
  // files by their full paths. ssh gives up at the end of the first included file that has a
  // line it cannot read (any private key file), so each file gets a config of its own; a public
  // half is read with unknown keywords ignored too, so that ssh prints its settings.
  const fs::path configs = dir / "configs";
  fs::create_directories(configs);
  std::vector<std::string> config_files;
  std::map<std::string, std::size_t> text_of_config;
  const auto add_config = [&](const std::string& name, const std::string& text, std::size_t i) {
    const auto path = configs / name;
    put_text(path, text);
    ::chmod(path.c_str(), 0600);
    config_files.push_back(path.string());
    text_of_config[path.string()] = i;
  };
  std::size_t through = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string name = "k" + std::to_string(i);
    const json document = {{"private", texts[i].private_text}, {"public", texts[i].public_text}};
    try {
      // Nothing of this PC's own config reaches the name, so the key check alone decides.
      const auto hold = apply_document(places, own_writes, ItemKind::sshKey, name, document,
                                       std::nullopt, false, WriteGate{});
      EXPECT_TRUE(hold.empty()) << texts[i].label << " held";
      if (!hold.empty()) continue;
    } catch (const AppError& error) {
      EXPECT_GE(i, real_count) << texts[i].label << " refused: " << error.message();
      continue;
    }
    ++through;
    add_config(name, "Include " + (places.ssh_dir() / name).string() + "\n", i);
    add_config(name + ".pub",
               "IgnoreUnknown *\nInclude " + (places.ssh_dir() / (name + ".pub")).string() + "\n",
               i);
  }

  // The oracle itself: a file that runs a command and sets a value, read the same way.
  put_text(dir / "control",
           "Match exec \"touch " + (ran / "control").string() + "\"\nProxyCommand controlvalue\n");
  ::chmod((dir / "control").c_str(), 0600);
  add_config("control", "Include " + (dir / "control").string() + "\n", texts.size());

  // One shell runs them all, in the marker folder, where the command of a line shaped like
  // Base64 lands.
  std::vector<std::string> argv{
      "/bin/sh", "-c",
      "cd \"$0\" || exit 1\n"
      "for config in \"$@\"; do\n"
      "  /usr/bin/ssh -G -F \"$config\" host >\"$config.out\" 2>\"$config.err\"\n"
      "  echo $? >\"$config.status\"\n"
      "done\n",
      ran.string()};
  argv.insert(argv.end(), config_files.begin(), config_files.end());
  const auto run = test::run_process(argv, {}, "", std::chrono::seconds(120));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string control = (configs / "control").string();
  ASSERT_TRUE(fs::exists(ran / "control")) << file_text(control + ".err");
  ASSERT_NE(file_text(control + ".out").find("proxycommand controlvalue"), std::string::npos);
  fs::remove(ran / "control");

  std::string found;
  const auto show = [&](std::size_t i, const std::string& why) {
    found += why + " from " + texts[i].label + ":\n" + texts[i].private_text + "----\n" +
             texts[i].public_text + "----\n";
  };
  for (const auto& entry : fs::directory_iterator(ran)) {
    const std::string marker = entry.path().filename();
    show(real_count + std::stoul(marker.substr(std::string("planted").size())), "marker " + marker);
  }
  for (const auto& config : config_files) {
    if (config == control) continue;
    const auto i = text_of_config[config];
    if (file_text(config + ".out").find("planted") != std::string::npos)
      show(i, "a planted value in the settings");
    // A public half let through is a line ssh reads without a word of complaint once unknown
    // keywords are ignored: it sets nothing.
    if (config.ends_with(".pub") && file_text(config + ".status") != "0\n")
      show(i, "ssh refused the public half (" + file_text(config + ".err") + ")");
  }
  EXPECT_EQ(found, "") << "seed " << seed;
  std::cout << "seed " << seed << ": " << through << " of " << texts.size()
            << " key texts let through (" << real_count << " real)\n";
}

}  // namespace
}  // namespace pel
