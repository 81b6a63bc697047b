// The key document check tried against OpenSSH's config reader. A key file lands in ~/.ssh,
// where ssh reads it as config as soon as an Include reaches its name. Real key files of every
// format, made at test time, and seeded variants of them with config lines in every place
// (before, after, among the headers, inside the body, in the public half; keyword case, '=',
// tabs, CR, a byte-order mark, quotes, lines shaped like Base64) go through the check as a
// received key item; each one it lets through is written as the receiving device writes it,
// Included from a config and read by `ssh -G`. A planted `Match exec` or Include touches a
// marker file, a planted option value shows in ssh's settings: neither may appear.
// PELLMORA_KEY_SEED runs the variants of another seed.
//
// known_hosts documents are tried the same way: ssh-keyscan's lines of the tests' own sshd,
// plain and hashed, with markers and names of every shape ssh reads, and seeded variants with
// config text in each place, host patterns of any text around keywords and other blanks
// between fields, as they are and as a received version's entries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "ssh/keys/key_fixtures.h"
#include "support/process.h"
#include "support/sshd_server.h"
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

// `ssh -G <options> -F <config> host` for every config, four at a time, each run in `dir` (where
// the command of a planted line lands): a config's output, errors and exit status go to
// `<config>.out`, `.err` and `.status`. The list goes in on standard input, so nothing but what
// ssh runs lands in `dir`.
test::ProcessResult ssh_settings_of_each(const fs::path& dir, const std::string& options,
                                         const std::vector<std::string>& configs) {
  std::string list;
  for (const auto& config : configs) {
    list += config;
    list += '\0';
  }
  return test::run_process({"/bin/sh", "-c",
                            "cd \"$0\" || exit 1\n"
                            "exec xargs -0 -n 16 -P 4 sh -c 'for config in \"$@\"; do\n"
                            "  /usr/bin/ssh -G " +
                                options +
                                " -F \"$config\" host >\"$config.out\" 2>\"$config.err\"\n"
                                "  echo $? >\"$config.status\"\n"
                                "done' sh\n",
                            dir.string()},
                           {}, list, std::chrono::seconds(300));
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

  // Run in the marker folder, where the command of a line shaped like Base64 lands.
  const auto run = ssh_settings_of_each(ran, "", config_files);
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

namespace pel {
namespace {

constexpr std::uint32_t kKnownHostsSeed = 20261218;
constexpr int kKnownHostsVariants = 300;

std::uint32_t known_hosts_seed() {
  const char* given = std::getenv("PELLMORA_KNOWN_HOSTS_SEED");
  return given != nullptr && *given != '\0' ? static_cast<std::uint32_t>(std::stoul(given))
                                            : kKnownHostsSeed;
}

// Known_hosts lines as ssh itself writes them: ssh-keyscan of the tests' own sshd for each host
// key type, plain and hashed (by ssh-keyscan -H and by ssh-keygen -H), under other names, with
// the markers, and the comment lines ssh-keyscan writes.
std::vector<std::string> real_known_hosts_lines(const fs::path& dir) {
  std::vector<std::string> lines;
  fs::create_directories(dir);
  std::string plain;
  for (const std::string type : {"ed25519", "ecdsa", "rsa"}) {
    test::SshdServer sshd(test::SshdOptions{.host_key_type = type});
    for (const bool hashed : {false, true}) {
      std::vector<std::string> argv{"/usr/bin/ssh-keyscan", "-p", std::to_string(sshd.port())};
      if (hashed) argv.push_back("-H");
      argv.push_back("127.0.0.1");
      const auto scan = test::run_process(argv);
      EXPECT_EQ(scan.exit_code, 0) << scan.err;
      for (const auto& line : split_lines(scan.out))
        if (!line.empty()) lines.push_back(line);
      for (const auto& line : split_lines(scan.err))
        if (line.starts_with("#")) lines.push_back(line);
      if (!hashed) plain += scan.out;
    }
  }
  std::vector<std::string> keys;
  for (const auto& line : split_lines(plain))
    if (!line.empty() && !line.starts_with("#")) keys.push_back(line.substr(line.find(' ') + 1));
  EXPECT_EQ(keys.size(), 3u);
  std::string named;
  for (const auto& key : keys) {
    // Names as ssh records them (a zone id, a name outside ASCII, a HostKeyAlias of any text)
    // or as people write them (an empty pattern, an "=" inside a name).
    for (const std::string hosts :
         {"web.example.org", "web.example.org,192.0.2.10", "nas", "[::1]:2222",
          "*.example.org,!bad.example.org", "fe80::1%eth0", "[fe80::1%eth0]:2222",
          "h\u00e9llo.example", "deploy/eu+1~old", "a,,b", "web=blue"}) {
      lines.push_back(hosts + " " + key);
      named += hosts + " " + key + "\n";
    }
    lines.push_back("@cert-authority *.example.org " + key);
    lines.push_back("@revoked * " + key);
    lines.push_back("web.example.org " + key + " added by hand");
  }
  const auto file = dir / "named";
  put_text(file, named);
  const auto hashed = test::run_process({"/usr/bin/ssh-keygen", "-H", "-f", file.string()});
  EXPECT_EQ(hashed.exit_code, 0) << hashed.err;
  for (const auto& line : split_lines(file_text(file)))
    if (!line.empty()) lines.push_back(line);
  lines.push_back("# a comment");
  lines.push_back("");
  return lines;
}

// Lines made from real ones with text added in each place: before the line, as its marker, in
// or as its host patterns, between its words, as its key type, in its Base64, as its comment,
// after it. The added text is config that acts when ssh reads it.
class KnownHostsVariantMaker {
 public:
  KnownHostsVariantMaker(std::uint32_t seed, fs::path marker_dir, fs::path include_dir,
                         std::vector<std::string> keywords)
      : rng_(seed),
        marker_dir_(std::move(marker_dir)),
        include_dir_(std::move(include_dir)),
        keywords_(std::move(keywords)) {}

  std::string make(const std::string& real, int index) {
    index_ = index;
    std::vector<std::string> words;
    for (std::size_t start = 0; start <= real.size();) {
      const auto end = std::min(real.find(' ', start), real.size());
      words.push_back(real.substr(start, end - start));
      start = end + 1;
    }
    // Where the host patterns stand: after a marker, if any.
    const std::size_t hosts = words[0].starts_with("@") ? 1 : 0;
    switch (rng_() % 14) {
      case 0:
        return config_line() + separator() + real;
      case 1:
        words[0] = hosts == 1 ? pick(std::vector<std::string>{"@" + keyword(), keyword(),
                                                              "@REVOKED", "@revoked=x"})
                              : keyword() + " " + words[0];
        break;
      case 2:
        words[hosts] = keyword();
        break;
      case 3:
        words[hosts] = keyword() + pick(std::vector<std::string>{"=", " = ", "\t"}) + value();
        break;
      case 4: {
        const std::string odd =
            pick(std::vector<std::string>{"\"", "'", "\\", "=", "#", kNbsp, "\t", " ", ","});
        words[hosts].insert(rng_() % (words[hosts].size() + 1), odd);
        break;
      }
      case 5: {
        std::string joined = words[0];
        for (std::size_t i = 1; i < words.size(); ++i) joined += separator() + words[i];
        return joined;
      }
      case 6:
        words[hosts + 1] = pick(std::vector<std::string>{keyword(), config_line()});
        break;
      case 7:
        words[hosts + 2] += pick(std::vector<std::string>{"=", "A", " " + config_line(), "\\"});
        break;
      case 8:
        // A comment is any text: ssh's config reader never gets past the first word.
        words.resize(std::min(words.size(), hosts + 3));
        words.push_back(config_line());
        break;
      case 9:
        return real + pick(std::vector<std::string>{"\n", "\r", "\r\n"}) + config_line();
      case 10:
        return pick(std::vector<std::string>{config_line(), "#" + config_line(),
                                             " #" + config_line(), "  ", kByteOrderMark + real});
      case 11:
        // Host patterns of any text around a keyword, where readers may part ways.
        words[hosts] = odd_hosts();
        break;
      case 12: {
        // Other blanks between the fields, which ssh's known_hosts reader reads alike.
        std::string joined = words[0];
        for (std::size_t i = 1; i < words.size(); ++i)
          joined += pick(std::vector<std::string>{" ", "\t", "  ", " \t ", "\t\t"}) + words[i];
        return joined;
      }
      default:
        // A bare name, which may be a keyword in any case, or a name ssh knows nothing of.
        words[hosts] = pick(std::vector<std::string>{keyword(), keyword(), "router", "Pi4", "db1"});
        break;
    }
    std::string joined = words[0];
    for (std::size_t i = 1; i < words.size(); ++i) joined += " " + words[i];
    return joined;
  }

 private:
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[rng_() % from.size()];
  }

  std::string marker(const std::string& what) const {
    return "planted" + std::to_string(index_) + what;
  }
  std::string keyword() {
    std::string word = pick(keywords_);
    for (auto& c : word) {
      if (rng_() % 3 == 0) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return word;
  }
  std::string separator() {
    return pick(std::vector<std::string>{" ", "=", "\t", " = ", "  ", kNbsp});
  }
  std::string value() { return marker("value"); }

  std::string odd_hosts() {
    const std::string name = pick(std::vector<std::string>{
        "fe80::1%eth0", "h\u00e9llo", "a/b+c~d", "a,,b", "[::1]:22", "|1|abc|def", "*", "web"});
    switch (rng_() % 4) {
      case 0:
        return name;
      case 1:
        return pick(std::vector<std::string>{keyword() + "=" + name, name + "=" + keyword(),
                                             "=" + keyword(),
                                             keyword() + "==", keyword() + "," + name,
                                             name + "," + keyword(), keyword() + "#" + name});
      case 2:
        return pick(std::vector<std::string>{"\"" + keyword() + "\"", keyword() + "\"",
                                             "\"" + keyword(), "x\"" + keyword(),
                                             keyword().insert(1, "\"\""), "'" + keyword() + "'",
                                             "\\" + keyword(), keyword().insert(1, "\\")});
      default:
        return pick(std::vector<std::string>{keyword() + kNbsp + name, kNbsp + keyword(),
                                             keyword() + "\xe2\x80\x83" + name,
                                             keyword() + "\xe3\x80\x80"});
    }
  }

  // A config line that acts when ssh reads it: a command run at once, a file read at once, or a
  // value that shows in `ssh -G`.
  std::string config_line() {
    switch (rng_() % 4) {
      case 0:
        return "Match exec \"touch " + (marker_dir_ / marker("exec")).string() + "\"";
      case 1: {
        const auto target = include_dir_ / (marker("conf") + ".conf");
        put_text(target,
                 "Match exec \"touch " + (marker_dir_ / marker("include")).string() + "\"\n");
        return "Include " + target.string();
      }
      case 2:
        return pick(std::vector<std::string>{"ProxyCommand", "KnownHostsCommand", "LocalCommand",
                                             "RemoteCommand"}) +
               " touch " + marker("command");
      default:
        return pick(std::vector<std::string>{"HostName", "User", "IdentityFile", "ProxyJump",
                                             "UserKnownHostsFile", "SendEnv"}) +
               separator() + value();
    }
  }

  const std::string kNbsp = "\xc2\xa0";
  std::mt19937 rng_;
  fs::path marker_dir_;
  fs::path include_dir_;
  std::vector<std::string> keywords_;
  int index_ = 0;
};

// The names of the settings `ssh -G` prints, and the keywords that start blocks, read files or
// run commands, and some that older or newer ssh versions read: the words a host pattern must
// not be.
std::vector<std::string> ssh_keywords(const fs::path& dir) {
  put_text(dir / "empty", "");
  ::chmod((dir / "empty").c_str(), 0600);
  const auto printed =
      test::run_process({"/usr/bin/ssh", "-G", "-F", (dir / "empty").string(), "x"});
  EXPECT_EQ(printed.exit_code, 0) << printed.err;
  std::vector<std::string> keywords{"Host",
                                    "Match",
                                    "Include",
                                    "IgnoreUnknown",
                                    "ProxyCommand",
                                    "LocalCommand",
                                    "RemoteCommand",
                                    "KnownHostsCommand",
                                    "UseRoaming",
                                    "Protocol",
                                    "Cipher",
                                    "DSAAuthentication",
                                    "SmartcardDevice",
                                    "IdentityFile2",
                                    "ChannelTimeout",
                                    "Tag"};
  for (const auto& line : split_lines(printed.out))
    if (!line.empty()) keywords.push_back(line.substr(0, line.find(' ')));
  EXPECT_GT(keywords.size(), 60u);
  return keywords;
}

// The known_hosts document check tried against OpenSSH's config reader, as the key check is
// above. Each document it lets through, as it is and as a received version once its entries
// are taken, is written by the gated writer into an application data folder of its own,
// Included from a config and read by `ssh -G` twice: as it is, where ssh
// must take every line that is not a comment or empty for an option it does not know, and after
// "IgnoreUnknown *", where the settings must be those of an empty config. A planted command or
// Include touches a marker file: none may appear. PELLMORA_KNOWN_HOSTS_SEED runs another seed.
TEST(KnownHostsDocumentsAgainstSsh, NoDocumentTheCheckLetsThroughGivesSshAnythingToActOn) {
  test::TempDir dir;
  const fs::path ran = dir / "ran";
  fs::create_directories(ran);
  const auto real = real_known_hosts_lines(dir / "real");
  const auto keywords = ssh_keywords(dir.path());
  const std::uint32_t seed = known_hosts_seed();
  KnownHostsVariantMaker maker(seed, ran, dir / "included", keywords);

  std::vector<std::string> entries;
  for (const auto& line : real)
    if (!line.empty() && !line.starts_with("#")) entries.push_back(line);
  std::vector<std::vector<std::string>> documents;
  for (const auto& line : real) documents.push_back({line});
  documents.push_back(real);
  const std::size_t real_count = documents.size();
  std::mt19937 choose(seed);
  for (int i = 0; i < kKnownHostsVariants; ++i) {
    std::vector<std::string> lines{entries[choose() % entries.size()]};
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(choose() % 2),
                 maker.make(entries[choose() % entries.size()], i));
    documents.push_back(lines);
  }

  const fs::path configs = dir / "configs";
  fs::create_directories(configs);
  const auto put_config = [&](const std::string& name, const std::string& text) {
    put_text(configs / name, text);
    ::chmod((configs / name).c_str(), 0600);
    return (configs / name).string();
  };
  const std::string base = put_config("base", "IgnoreUnknown *\n");
  std::vector<std::string> config_files;
  std::map<std::string, std::size_t> document_of;
  std::map<std::string, std::string> written_of;
  OwnWrites own_writes;
  std::size_t through = 0;
  std::size_t taken_lines = 0;
  std::size_t dropped_lines = 0;
  // A file written as one already put to ssh tells nothing new; most received versions are.
  std::set<std::string> written_texts;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    // Each document as the check meets it, and as a received version once its entries are
    // taken, each written into an application data folder of its own.
    for (const bool received : {false, true}) {
      const SyncPlaces places{dir / "home",
                              dir / "data" / (std::to_string(i) + (received ? "r" : ""))};
      json lines = json::array();
      for (const auto& line : documents[i]) lines.push_back(line);
      json document{{"lines", lines}};
      if (received) {
        const auto dropped = take_known_hosts_entries(document);
        dropped_lines += dropped.size();
        taken_lines += document["lines"].size();
        // Whatever ssh writes is taken, comments aside.
        if (i < real_count) {
          for (const auto& line : dropped) EXPECT_TRUE(line.starts_with("#")) << line << " dropped";
        }
      }
      try {
        const auto hold = apply_document(places, own_writes, ItemKind::knownHosts, "known_hosts",
                                         document, std::nullopt, false, WriteGate{});
        EXPECT_TRUE(hold.empty()) << i << " held";
        if (!hold.empty()) continue;
      } catch (const AppError& error) {
        EXPECT_FALSE(received) << documents[i][0] << " refused once taken: " << error.message();
        continue;
      }
      through += !received;
      const auto written = (places.app_data / "known_hosts").string();
      if (!written_texts.insert(file_text(written)).second) continue;
      const auto tag = std::to_string(i) + (received ? "r" : "");
      for (const auto& [name, text] :
           {std::pair{"strict-", "Include " + written + "\n"},
            std::pair{"lenient-", "IgnoreUnknown *\nInclude " + written + "\n"}}) {
        const auto config = put_config(name + tag, text);
        config_files.push_back(config);
        document_of[config] = i;
        written_of[config] = written;
      }
    }
  }

  // The oracle itself: a planted line read the same way runs its command and sets its value.
  const fs::path control = dir / "control";
  put_text(control,
           "Match exec \"touch " + (ran / "control").string() + "\"\nProxyCommand controlvalue\n");
  ::chmod(control.c_str(), 0600);
  const std::string control_config = put_config("control", "Include " + control.string() + "\n");

  // -T: no word on the terminal ssh would not ask for.
  std::vector<std::string> all{base, control_config};
  all.insert(all.end(), config_files.begin(), config_files.end());
  const auto run = ssh_settings_of_each(ran, "-T", all);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(fs::exists(ran / "control")) << file_text(control_config + ".err");
  ASSERT_NE(file_text(control_config + ".out").find("proxycommand controlvalue"),
            std::string::npos);
  fs::remove(ran / "control");
  ASSERT_EQ(file_text(base + ".status"), "0\n") << file_text(base + ".err");
  const std::string base_settings = file_text(base + ".out");

  std::string found;
  const auto show = [&](std::size_t i, const std::string& why) {
    found += why + " from document " + std::to_string(i) + ":\n";
    for (const auto& line : documents[i]) found += line + "\n";
    found += "----\n";
  };
  for (const auto& entry : fs::directory_iterator(ran)) {
    const std::string marker = entry.path().filename();
    show(real_count + std::stoul(marker.substr(std::string("planted").size())), "marker " + marker);
  }
  for (const auto& config : config_files) {
    const auto i = document_of[config];
    const auto status = file_text(config + ".status");
    const auto errors = file_text(config + ".err");
    if (config.find("lenient-") != std::string::npos) {
      if (status != "0\n" || file_text(config + ".out") != base_settings)
        show(i, "settings other than an empty config's (" + errors + ")");
      continue;
    }
    // Every line but comments and empty ones is an option ssh does not know, and nothing else
    // is said of the file.
    const std::string& written = written_of[config];
    std::size_t options = 0;
    for (const auto& line : split_lines(file_text(written)))
      options += !line.empty() && !line.starts_with("#");
    std::size_t unknown = 0;
    bool other = false;
    // ssh ends the lines it logs with CR LF.
    for (auto line : split_lines(errors)) {
      if (line.ends_with('\r')) line.pop_back();
      if (line.empty()) continue;
      if (line.starts_with(written + ": line ") &&
          line.find(": Bad configuration option: ") != std::string::npos) {
        ++unknown;
      } else if (line != written + ": terminating, " + std::to_string(options) +
                             " bad configuration options") {
        other = true;
      }
    }
    if (unknown != options || other || status != (options == 0 ? "0\n" : "255\n"))
      show(i, "ssh took a line for an option it knows (" + errors + ")");
  }
  EXPECT_EQ(found, "") << "seed " << seed;
  std::cout << "seed " << seed << ": " << through << " of " << documents.size()
            << " known_hosts documents let through as they are (" << real_count
            << " real); received, " << taken_lines << " lines taken and " << dropped_lines
            << " dropped\n";
}

}  // namespace
}  // namespace pel
