/*
 * Reads this PC's ssh files and the program's stores into the documents that sync compares.
 * collect_ssh_items gathers configuration files and key pairs, collect_local_items adds
 * known_hosts and the stores, and read_local_document reads one item by name. The readers answer
 * nothing for an absent file and throw for one they refuse or cannot read; in a collection,
 * add_result turns that into a warning, so one bad file does not end the run. What a configuration
 * text was found to be is remembered by fingerprint and handed from one collection to the next
 * through `earlier`.
 */
#include "sync/local_sources.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <set>
#include <vector>

#include "fs/capped_read.h"
#include "ssh/config/ssh_config.h"
#include "ssh/config_file.h"
#include "ssh/keys/key_file.h"
#include "ssh/keys/key_file_rules.h"
#include "ssh/keys/key_material.h"
#include "ssh/known_hosts/known_hosts_file.h"
#include "ssh/known_hosts/known_hosts_form.h"
#include "stores/hosts_meta.h"
#include "stores/snippets.h"
#include "stores/terminal_settings.h"
#include "util/app_error.h"
#include "util/secret_bytes.h"
#include "util/text_checks.h"

namespace pel {

namespace {

// The eight keywords whose arguments are paths.
constexpr std::string_view kPathKeywords[] = {
    "identityfile",         "certificatefile", "include",     "userknownhostsfile",
    "globalknownhostsfile", "identityagent",   "controlpath", "revokedhostkeys"};

bool is_path_keyword(std::string_view keyword) {
  for (auto candidate : kPathKeywords)
    if (candidate == keyword) return true;
  return false;
}

// Compares bytes, folding the case of ASCII letters alone when asked to. Separators are not
// folded, so both sides must already use forward slashes.
bool prefix_equal(std::string_view text, std::string_view prefix, PathCase path_case) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    char b = prefix[i];
    if (path_case == PathCase::ignoreAscii) {
      a = ascii_lower(a);
      b = ascii_lower(b);
    }
    if (a != b) return false;
  }
  return true;
}

// Gives the home path with forward slashes and no slash at its end: "C:\Users\me\" becomes
// "C:/Users/me". A home of "/" becomes empty, which portable_config_text takes as nothing to
// rewrite.
std::string home_prefix(std::string_view home) {
  std::string prefix(home);
  for (auto& c : prefix)
    if (c == '\\') c = '/';
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position, so the loop below would not end.
  if (from.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text, so a replacement that itself contains `from` is not
    // replaced again.
    at += to.size();
  }
}

// Rewrites paths under the home directory to start with "~/", so that the text means the same on a
// PC with another home. With the prefix "/home/me", "IdentityFile /home/me/.ssh/id_work" becomes
// "IdentityFile ~/.ssh/id_work". A line that does not split, or whose keyword takes no path, comes
// back byte for byte.
std::string portable_line(std::string_view line, std::string_view prefix, PathCase path_case) {
  auto body = line;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
  // The keyword and the paths as ssh splits the line; only what follows the keyword and its
  // separator is rewritten.
  const auto parts = ssh_line_parts(body);
  if (!parts || !parts->rest || !is_path_keyword(ascii_lower(parts->keyword)))
    return std::string(line);
  const auto arguments = ssh_split_arguments(*parts->rest);
  if (!arguments) return std::string(line);
  // `rest` is a view into the same buffer as `line`, so the pointer difference is the offset where
  // the arguments start. Cutting from `line` instead of `body` keeps the line ending in the
  // result.
  const auto head_size = static_cast<std::size_t>(parts->rest->data() - line.data());
  std::string rest(line.substr(head_size));
  for (const auto& argument : *arguments) {
    // The copy with forward slashes serves the comparison and the new text. The search in the line
    // uses the argument as it was split, because the line still has its own separators.
    std::string normalised = argument;
    for (auto& c : normalised)
      if (c == '\\') c = '/';
    // Leaves the home directory itself alone, with or without a slash at its end, and guarantees
    // that the index used in the next test exists.
    if (normalised.size() <= prefix.size() + 1) continue;
    // The slash after the prefix keeps "/home/me2/key" from matching the home "/home/me".
    if (!prefix_equal(normalised, prefix, path_case) || normalised[prefix.size()] != '/') continue;
    replace_all(rest, argument, "~/" + normalised.substr(prefix.size() + 1));
  }
  return std::string(line.substr(0, head_size)) + rest;
}

std::string trimmed(std::string_view text) {
  return trim_white_space(text);
}

// An absent value becomes an empty text, not null, so the member has the same type in each key
// document.
SyncDocument optional_text(const std::optional<std::string>& value) {
  return value ? SyncDocument(*value) : SyncDocument("");
}

// The names of the configuration files ~/.ssh/config includes that lie inside ~/.ssh, in the
// order they were first read. A file past the editor's limit is no item (none could be read or
// written), nor are the files only it includes.
std::vector<std::string> included_config_names(const std::filesystem::path& home) {
  const auto ssh_dir = home / ".ssh";
  const auto included =
      load_included_files(ssh_config_path(home), home, ConfigFileSizes::editorLimit);
  std::vector<std::string> names;
  for (const auto& file : included) {
    auto relative = file.lexically_relative(ssh_dir);
    // The relative path is worked out from the text of the two paths alone. Joining it to ~/.ssh
    // again must lead back to the same file, otherwise the file has no name relative to that
    // folder.
    if (relative.empty() || file.lexically_normal() != (ssh_dir / relative).lexically_normal())
      continue;
    std::string name;
    bool plain = true;
    for (const auto& component : relative) {
      const auto text = component.string();
      // A file outside ~/.ssh has ".." among its components ("/etc/ssh/x" seen from
      // "/home/me/.ssh" is "../../../etc/ssh/x") and is dropped here. The UTF-8 test is needed
      // because the name becomes part of a JSON document.
      if (text.empty() || text == "." || text == ".." || !is_valid_utf8(text)) {
        plain = false;
        break;
      }
      if (!name.empty()) name += '/';
      name += text;
    }
    // "config" is left out because collect_ssh_items reads it on its own before the included
    // files; listing it here would read it twice.
    if (!plain || name == "config" || !check_config_file_name(name)) continue;
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(std::move(name));
  }
  return names;
}

bool key_name_accepted(const std::string& name) {
  try {
    ssh::validate_key_name(name);
    return true;
  } catch (const AppError&) {
    return false;
  }
}

// Both counters belong to the whole process and only grow. Texts are counted where they are really
// examined, so a verdict taken from memory does not raise texts_weighed.
std::atomic<std::uint64_t> ssh_collections{0};
std::atomic<std::uint64_t> texts_weighed{0};

std::vector<ssh::SshKeyInfo> list_keys(const std::filesystem::path& ssh_dir) {
  return ssh::list_ssh_keys(ssh_dir, {});
}

// Runs one reader and files its outcome. An item is stored, an empty answer leaves no trace, and
// an AppError adds a warning and, with the exception below, marks the item unreadable. Other
// exceptions pass through and end the collection.
template <class Read>
void add_result(LocalItems& out, ItemKind kind, const std::string& name, Read read) {
  try {
    auto item = read();
    if (item) out.items.emplace(ItemKey{kind, name}, std::move(*item));
  } catch (const AppError& e) {
    out.warnings.push_back(sync_log_line(SyncLogCause::localItemUnreadable, {name}, e));
    // A config file that holds no text is no version of its item, as one past the editor's
    // limit is not: the item is listed with what stands in its place, and the writers leave it.
    const auto cause = e.cause();
    if (kind == ItemKind::sshConfig &&
        (cause == ErrorCause::textHasNul || cause == ErrorCause::textNotUtf8))
      return;
    out.unreadable.insert(ItemKey{kind, name});
  }
}

// Sorts one file that an Include could name into key_files or unread_files; a missing file
// and anything but a regular file (a folder, a FIFO) are neither.
void weigh_key_file(LocalItems& out, const std::filesystem::path& path, const std::string& name) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // Tested before the error code, since a missing path may set that as well. status() follows
  // links, so a link to a regular file is weighed by what it points to.
  if (status.type() == std::filesystem::file_type::not_found) return;
  if (!error && status.type() != std::filesystem::file_type::regular) return;
  CappedRead read;
  try {
    // A failed status is thrown into the handler below, so it ends like a failed read: the content
    // is unknown and the file is listed as unread.
    if (error) throw AppError::io(path, error);
    read = read_file_capped(path, kMaxSshConfigBytes);
  } catch (const AppError&) {
    out.unread_files.insert(name);
    return;
  }
  // A file past the limit was not read whole, so a key in it could go unseen. A file that vanished
  // since the status call has neither status and is listed nowhere.
  if (read.status == CappedRead::Status::tooLarge) out.unread_files.insert(name);
  if (read.status == CappedRead::Status::read &&
      out.text_verdicts->private_key(read.bytes, text_fingerprint(read.bytes)))
    out.key_files.insert(name);
  // The bytes may be a private key, so they are not left behind in freed memory.
  wipe_text(read.bytes);
}

// The files directly in ~/.ssh and the included ones, weighed as keys by what they hold.
void find_key_files(LocalItems& out, const std::filesystem::path& ssh_dir,
                    const std::vector<std::string>& included) {
  // With the error code passed in, a missing ~/.ssh ends the loop at once instead of throwing.
  std::error_code error;
  for (std::filesystem::directory_iterator it(ssh_dir, error), end; !error && it != end;
       it.increment(error)) {
    const auto name = it->path().filename().string();
    if (is_valid_utf8(name)) weigh_key_file(out, it->path(), name);
  }
  // Needed for included files in subfolders, which the listing above does not enter. One directly
  // in ~/.ssh is weighed twice, which is harmless: the results are sets, and the verdict is
  // remembered by fingerprint.
  for (const auto& name : included) {
    auto path = ssh_dir;
    for (const auto& component : std::filesystem::path(name)) path /= component;
    weigh_key_file(out, path, name);
  }
}

SyncDocument hosts_meta_sync_document(const HostsMeta& meta) {
  // Starts from an explicit object and, below, an explicit array, so a store without hosts or
  // groups gives {} and [] instead of null. Hosts are keyed by alias, while groups keep their
  // order in the store.
  SyncDocument hosts = SyncDocument::object();
  for (const auto& [alias, entry] : meta.hosts) hosts[alias] = SyncDocument(entry.to_json());
  SyncDocument groups = SyncDocument::array();
  for (const auto& group : meta.groups) groups.push_back(SyncDocument(group.to_json()));
  SyncDocument document = SyncDocument::object();
  document["hosts"] = std::move(hosts);
  document["groups"] = std::move(groups);
  document["updatedAt"] = meta.updated_at;
  return document;
}

SyncDocument snippets_sync_document(const SnippetList& snippets) {
  // An explicit array, so that an empty list is written as [] and not as null. The snippets keep
  // their order.
  SyncDocument list = SyncDocument::array();
  for (const auto& snippet : snippets) list.push_back(SyncDocument(snippet.to_json()));
  SyncDocument document = SyncDocument::object();
  document["snippets"] = std::move(list);
  return document;
}

}  // namespace

std::optional<struct stat> stat_sync_file(const std::filesystem::path& path) {
  struct stat info {};
  // lstat looks at the link itself, which lets the test below refuse it instead of reading
  // whatever it points to.
  if (::lstat(path.c_str(), &info) != 0) {
    // ENOTDIR means that a parent in the path is a plain file, so nothing can exist at this path
    // either. Other errors leave open whether the file exists, and are thrown so that it is not
    // taken for absent.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw AppError::io_errno(path, errno);
  }
  if (S_ISLNK(info.st_mode))
    throw AppError::other(path_text(path) + " is a symlink and is not synced");
  if (S_ISDIR(info.st_mode)) throw AppError::unsupported(path);
  return info;
}

std::optional<std::string> read_file_limited(const std::filesystem::path& path, std::size_t limit) {
  auto info = stat_sync_file(path);
  if (!info) return std::nullopt;
  const auto too_large = [&] { return AppError::other(path_text(path) + " is too large"); };
  // Refuses a large file before reading it. The capped read below applies the limit again, because
  // the file may grow after this look at its size, and may also disappear, which counts as absent.
  if (static_cast<std::size_t>(info->st_size) > limit) throw too_large();
  auto read = read_file_capped(path, limit);
  if (read.status == CappedRead::Status::missing) return std::nullopt;
  if (read.status == CappedRead::Status::tooLarge) throw too_large();
  if (!is_valid_utf8(read.bytes))
    throw AppError::io_text(path, std::make_error_code(std::errc::illegal_byte_sequence),
                            "not UTF-8 text");
  // A member of a local object is not moved implicitly on return; without std::move the whole text
  // would be copied.
  return std::move(read.bytes);
}

std::string portable_config_text(std::string_view text, std::string_view home, PathCase path_case) {
  const auto prefix = home_prefix(home);
  if (prefix.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto end = text.find('\n');
    // The size includes the line feed, so each line keeps its own ending: "a\nb" is taken as "a\n"
    // and then "b", and no line feed is added at the end.
    const auto size = end == std::string_view::npos ? text.size() : end + 1;
    out += portable_line(text.substr(0, size), prefix, path_case);
    text.remove_prefix(size);
  }
  return out;
}

bool is_private_key_text(std::string_view text) {
  return ssh::holds_private_key_material(text);
}

HeldConfigFile config_text_held(std::string_view text) {
  ++texts_weighed;
  // The key test comes first, so that a key is reported as privateKey and not as notConfig.
  // ConfigTextVerdicts::held relies on this when it derives the key verdict from the answer.
  if (is_private_key_text(text)) return HeldConfigFile::privateKey;
  if (!reads_as_ssh_config(text)) return HeldConfigFile::notConfig;
  return HeldConfigFile::none;
}

std::filesystem::path config_item_path(const std::filesystem::path& home, std::string_view name) {
  // Must come before the path is built: it refuses "..", empty components and backslashes, so the
  // result stays below ~/.ssh.
  check_item_name(ItemKind::sshConfig, name);
  auto path = home / ".ssh";
  std::size_t start = 0;
  // Adds one component per turn. For "conf.d/work", 11 bytes long, the parts are 0 to 6 and 7 to
  // 11; `start` then becomes 12 and the loop ends.
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    path /= std::string(name.substr(start, end - start));
    start = end + 1;
  }
  return path;
}

// Answers a copy, so the lock is not held while a text is examined. Two threads may therefore
// examine the same text at once, which costs time but gives the same verdict.
ConfigTextVerdicts::Verdict ConfigTextVerdicts::known(const std::string& fingerprint) {
  std::lock_guard hold(lock_);
  const auto found = by_fingerprint_.find(fingerprint);
  return found != by_fingerprint_.end() ? found->second : Verdict{};
}

void ConfigTextVerdicts::remember(const std::string& fingerprint, const Verdict& found) {
  std::lock_guard hold(lock_);
  auto& verdict = by_fingerprint_[fingerprint];
  // Fills in just the fields that are set, so a verdict about the key alone does not erase an
  // earlier full one.
  if (found.key) verdict.key = found.key;
  if (found.held) verdict.held = found.held;
}

// The fingerprint must be that of this very text, since a remembered verdict is returned without
// looking at the text. A full examination also settles the key question, so both fields are stored
// and a later private_key call finds its answer.
HeldConfigFile ConfigTextVerdicts::held(std::string_view text, const std::string& fingerprint) {
  if (const auto verdict = known(fingerprint); verdict.held) return *verdict.held;
  const auto held = config_text_held(text);
  remember(fingerprint, {held == HeldConfigFile::privateKey, held});
  return held;
}

bool ConfigTextVerdicts::private_key(std::string_view text, const std::string& fingerprint) {
  if (const auto verdict = known(fingerprint); verdict.key) return *verdict.key;
  const bool key = is_private_key_text(text);
  // `held` stays unset: a text that is no key may still be no configuration, and that was not
  // examined here.
  remember(fingerprint, {key, std::nullopt});
  return key;
}

std::uint64_t config_texts_weighed() {
  return texts_weighed.load();
}

namespace {

// `out`: the collection the item goes to, whose verdicts and fingerprints it uses and adds to;
// `earlier`: one whose item is taken over when the file holds the same bytes it was made from.
std::optional<LocalItem> read_config_item(const std::filesystem::path& home, std::string_view name,
                                          LocalItems* out, const LocalItems* earlier) {
  // The path is checked, the file is read, and its text is weighed before any document is made. An
  // empty answer means that no file exists or that its text may not travel as configuration; an
  // exception means that the file was refused or could not be read.
  const auto path = config_item_path(home, name);
  // Refuses links and folders before the shared reader opens the file. config_file_held has no
  // such test and does follow links.
  if (!stat_sync_file(path)) return std::nullopt;
  SshConfigFile file;
  try {
    file = read_ssh_config_text(path);
  } catch (const AppError& e) {
    // The shared reader words a NUL byte for the editor; sync reports such a file as no text.
    if (e.cause() == ErrorCause::textHasNul)
      throw AppError::other(path_text(path) + " is not text").because(ErrorCause::textHasNul);
    throw;
  }
  // The file may have been removed between the check above and the read.
  if (!file.exists) return std::nullopt;
  std::string fingerprint = out ? text_fingerprint(file.text) : std::string();
  // Reached by an Include or not, a key keeps its own item and policy, and a file ssh does not
  // read as configuration stays what it is: neither text travels as a config file's.
  const auto held =
      out ? out->text_verdicts->held(file.text, fingerprint) : config_text_held(file.text);
  if (held != HeldConfigFile::none) {
    // The text may be a private key, so it is wiped before its memory is freed.
    wipe_text(file.text);
    return std::nullopt;
  }
  // `earlier` requires `out`: without it the fingerprint is empty, and the takeover below writes
  // through the pointer.
  if (earlier) {
    const auto known = earlier->config_fingerprints.find(std::string(name));
    const auto item = earlier->items.find({ItemKind::sshConfig, std::string(name)});
    // Both lookups must succeed and the bytes must be the same. The stored item then saves
    // rewriting the paths and building the document again. Its fingerprint is recorded here too,
    // so that the next collection can take the item over from this one.
    if (known != earlier->config_fingerprints.end() && known->second == fingerprint &&
        item != earlier->items.end()) {
      out->config_fingerprints.insert_or_assign(std::string(name), std::move(fingerprint));
      return item->second;
    }
  }
  if (out) out->config_fingerprints.insert_or_assign(std::string(name), std::move(fingerprint));
  SyncDocument document = SyncDocument::object();
  // The document holds the rewritten text, while the fingerprint above was taken from the file's
  // own bytes.
  document["text"] = portable_config_text(file.text, path_text(home));
  return make_local_item(ItemKind::sshConfig, name, std::move(document));
}

}  // namespace

std::optional<LocalItem> read_config_text(const std::filesystem::path& home,
                                          std::string_view name) {
  // Without a collection nothing is remembered or taken over: the text is examined afresh.
  return read_config_item(home, name, nullptr, nullptr);
}

HeldConfigFile config_file_held(const std::filesystem::path& home, std::string_view name) {
  std::filesystem::path path;
  try {
    path = config_item_path(home, name);
  } catch (const AppError&) {
    return HeldConfigFile::none;  // no file of this name is ever written
  }
  // Read as the writer reads the file it would replace: links followed, within the config limit.
  try {
    auto file = read_ssh_config_text(path);
    // A missing file holds nothing back and counts as none, the same as an ordinary configuration
    // file.
    const auto held = file.exists ? config_text_held(file.text) : HeldConfigFile::none;
    wipe_text(file.text);
    return held;
  } catch (const AppError& error) {
    // Failures other than size, a NUL byte among them, are reported as unreadable.
    return error.cause() == ErrorCause::fileTooLarge ? HeldConfigFile::tooLarge
                                                     : HeldConfigFile::unreadable;
  }
}

std::optional<LocalItem> read_key_pair(const std::filesystem::path& ssh_dir,
                                       const ssh::SshKeyInfo& entry) {
  // An entry with a public half alone is no item, nor is a key whose name breaks the key rules.
  if (!entry.private_path || !key_name_accepted(entry.name)) return std::nullopt;
  auto text = read_file_limited(ssh_dir / entry.name, kMaxPrivateKeyBytes);
  if (!text) return std::nullopt;
  // The same key saved with CRLF endings on one PC and LF on another gives the same document.
  auto private_text = crlf_to_lf(*text);
  // A file of a key's name whose content has no known key format is not taken as a key.
  if (!ssh::detect_key_format(private_text)) return std::nullopt;
  // Stays null when the .pub file is missing, blank or cannot be read.
  SyncDocument public_key = nullptr;
  try {
    auto public_text = read_file_limited(ssh_dir / (entry.name + ".pub"), kMaxPublicKeyBytes);
    if (public_text) {
      auto key = trimmed(*public_text);
      if (!key.empty()) public_key = std::move(key);
    }
  } catch (const AppError&) {
    // The key is synced without its public half.
  }
  SyncDocument document = SyncDocument::object();
  document["private"] = std::move(private_text);
  document["public"] = std::move(public_key);
  document["algorithm"] = optional_text(entry.algorithm);
  document["fingerprint"] = optional_text(entry.fingerprint);
  document["comment"] = optional_text(entry.comment);
  return make_local_item(ItemKind::sshKey, entry.name, std::move(document));
}

KnownHostsFileLines known_hosts_sync_lines(const std::filesystem::path& path) {
  const auto bytes = read_known_hosts_file(path);
  KnownHostsFileLines lines;
  for (const auto& line : split_known_hosts_lines(bytes)) {
    // A line that is neither an entry nor kept goes into neither list, so it does not reach the
    // item. Entries are stored in the form's text, not as the raw line.
    auto form = known_hosts_line_form(line.text);
    if (form.use == KnownHostsLineUse::entry) {
      lines.entries.push_back(std::move(form.text));
    } else if (form.use == KnownHostsLineUse::kept) {
      lines.kept.push_back(std::move(form));
    }
  }
  return lines;
}

KnownHostsReading read_known_hosts(const SyncPlaces& places) {
  const auto app_file = places.app_data / "known_hosts";
  const auto user_file = places.ssh_dir() / "known_hosts";
  // Both files are looked at before either is read. If one of them is a link or a folder this
  // throws, and no item is made from the other alone.
  const bool app_exists = stat_sync_file(app_file).has_value();
  const bool user_exists = stat_sync_file(user_file).has_value();
  // No item only when neither file exists. A file that exists without entries still gives an item,
  // with an empty list.
  if (!app_exists && !user_exists) return {};
  auto lines = app_exists ? known_hosts_sync_lines(app_file) : KnownHostsFileLines{};
  auto user_lines = user_exists ? known_hosts_sync_lines(user_file) : KnownHostsFileLines{};
  KnownHostsReading reading;
  // The set holds views into `lines` and `user_lines`, so the entries must be copied into the
  // document, never moved or changed, while it is in use.
  std::set<std::string_view> seen;
  SyncDocument list = SyncDocument::array();
  // The app's own file goes first and the first occurrence wins: entries a, b there and b, c in
  // the user's file give a, b, c.
  for (const auto* file : {&lines, &user_lines}) {
    for (const auto& line : file->entries)
      if (seen.insert(line).second) list.push_back(line);
  }
  // ssh reads these here; they stay on this PC, and the item says so.
  std::set<std::string_view> seen_kept;
  // The kept lines are copied as well, because `seen_kept` points into their text.
  for (auto* file : {&lines, &user_lines}) {
    for (auto& line : file->kept)
      if (seen_kept.insert(line.text).second) reading.kept.push_back(line);
  }
  SyncDocument document = SyncDocument::object();
  document["lines"] = std::move(list);
  reading.item = make_local_item(ItemKind::knownHosts, "known_hosts", std::move(document));
  return reading;
}

std::optional<LocalItem> read_known_hosts_lines(const SyncPlaces& places) {
  return read_known_hosts(places).item;
}

std::filesystem::path store_file_path(const std::filesystem::path& app_data, ItemKind kind) {
  switch (kind) {
    case ItemKind::hostMeta:
      return hosts_meta_store(app_data).path();
    case ItemKind::appSettings:
      return terminal_settings_store(app_data).path();
    case ItemKind::snippets:
      return snippets_store(app_data).path();
    default:
      throw AppError::other("not a store kind: " + std::string(kind_wire_name(kind)));
  }
}

std::optional<LocalItem> read_store_documents(const std::filesystem::path& app_data,
                                              ItemKind kind) {
  // A store without a file gives no item, so what its read() answers in that case is never synced
  // as this PC's version. For a kind that is no store, store_file_path throws here.
  if (!stat_sync_file(store_file_path(app_data, kind))) return std::nullopt;
  switch (kind) {
    case ItemKind::hostMeta:
      return make_local_item(kind, "hosts",
                             hosts_meta_sync_document(hosts_meta_store(app_data).read()));
    case ItemKind::appSettings:
      return make_local_item(kind, "terminal",
                             terminal_settings_document(terminal_settings_store(app_data).read()));
    // Reached by snippets alone, since the call above has already thrown for the kinds that are no
    // store.
    default:
      return make_local_item(kind, "snippets",
                             snippets_sync_document(snippets_store(app_data).read()));
  }
}

std::uint64_t ssh_items_collections() {
  return ssh_collections.load();
}

std::shared_ptr<ReachReading> reach_reading(const SyncPlaces& places) {
  return std::make_shared<ReachReading>(places.home, places.app_data);
}

LocalItems collect_ssh_items(const SyncPlaces& places, std::shared_ptr<ReachReading> reach,
                             const LocalItems* earlier) {
  ++ssh_collections;
  LocalItems out;
  // Shares both caches with the earlier collection, so unchanged texts are not examined again.
  // This must happen before the first file is read.
  if (earlier) {
    out.text_verdicts = earlier->text_verdicts;
    out.command_lines = earlier->command_lines;
  }
  const auto& home = places.home;
  const auto read = [&](const std::string& name) {
    return read_config_item(home, name, &out, earlier);
  };
  // The main file comes first, then the included ones in the order they were found; warnings
  // follow the same order.
  add_result(out, ItemKind::sshConfig, "config", [&] { return read("config"); });
  const auto included = included_config_names(home);
  for (const auto& name : included)
    add_result(out, ItemKind::sshConfig, name, [&] { return read(name); });
  const auto ssh_dir = places.ssh_dir();
  // Runs after the configuration files were read, so their verdicts are already known and just the
  // other files' texts need examining.
  find_key_files(out, ssh_dir, included);
  for (const auto& entry : list_keys(ssh_dir)) {
    if (!entry.private_path || !key_name_accepted(entry.name)) continue;
    add_result(out, ItemKind::sshKey, entry.name, [&] { return read_key_pair(ssh_dir, entry); });
  }
  // A reading handed in by the caller is reused, so the collections of one command agree on where
  // the Include lines reach.
  out.reach = reach ? std::move(reach) : reach_reading(places);
  return out;
}

LocalItems collect_local_items(const SyncPlaces& places, std::shared_ptr<ReachReading> reach) {
  LocalItems out = collect_ssh_items(places, std::move(reach));
  add_result(out, ItemKind::knownHosts, "known_hosts", [&] {
    auto reading = read_known_hosts(places);
    // Stored inside the reader, so the kept lines are set only when both files could be read;
    // after a failure the list stays empty and the item is marked unreadable.
    out.known_hosts_kept = std::move(reading.kept);
    return std::move(reading.item);
  });
  add_result(out, ItemKind::hostMeta, "hosts",
             [&] { return read_store_documents(places.app_data, ItemKind::hostMeta); });
  add_result(out, ItemKind::appSettings, "terminal",
             [&] { return read_store_documents(places.app_data, ItemKind::appSettings); });
  add_result(out, ItemKind::snippets, "snippets",
             [&] { return read_store_documents(places.app_data, ItemKind::snippets); });
  return out;
}

// Reads a single item as the collections do, but lets errors through to the caller instead of
// turning them into warnings. An empty answer means that this PC has no version of the item.
std::optional<LocalItem> read_local_document(const SyncPlaces& places, ItemKind kind,
                                             std::string_view name) {
  check_item_name(kind, name);
  switch (kind) {
    case ItemKind::sshConfig: {
      // A file that cannot be read whole may be a key: like a key, it is no version of the item
      // here, and the writers leave it as it is.
      const auto held = config_file_held(places.home, name);
      if (held == HeldConfigFile::tooLarge || held == HeldConfigFile::unreadable)
        return std::nullopt;
      // Reads the file a second time, now refusing links and leaving out keys and texts that are
      // no configuration.
      return read_config_text(places.home, name);
    }
    case ItemKind::knownHosts:
      return read_known_hosts_lines(places);
    case ItemKind::sshKey:
      break;
    default:
      return read_store_documents(places.app_data, kind);
  }
  ssh::validate_key_name(name);
  const auto ssh_dir = places.ssh_dir();
  const auto path = ssh_dir / std::string(name);
  // Only a missing file may answer nothing here; from this point on something exists under the
  // key's name.
  if (!stat_sync_file(path)) return std::nullopt;
  if (auto entry = ssh::describe_ssh_key(ssh_dir, std::string(name), {});
      entry && entry->private_path) {
    if (auto item = read_key_pair(ssh_dir, *entry)) return item;
  }
  // The file is there but gave no key pair, for example because its content has no known key
  // format. An empty answer would make the name look free, so the caller is told that it is taken.
  throw AppError::already_exists(path);
}

}  // namespace pel
