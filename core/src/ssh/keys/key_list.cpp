#include "ssh/keys/key_list.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "util/app_error.h"
#include "util/json_optional.h"
#include "util/text_checks.h"

namespace pel::ssh {

namespace fs = std::filesystem;

namespace {

struct PrivateCandidate {
  fs::path path;
  std::string text;
  KeyFileFormat format;
};

bool is_reserved(std::string_view name) {
  return std::find(std::begin(kReservedKeyNames), std::end(kReservedKeyNames), name) !=
         std::end(kReservedKeyNames);
}

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_utf8(value)) return std::nullopt;
  return std::string(value);
}

// A key file's text and format, or nothing for a file that is no private key.
std::optional<PrivateCandidate> private_candidate(const fs::path& path) {
  auto text = read_small_text(path);
  if (!text) return std::nullopt;
  auto format = detect_key_format(*text);
  if (!format) {
    wipe_text(*text);
    return std::nullopt;
  }
  return PrivateCandidate{path, std::move(*text), *format};
}

SshKeyInfo describe_pair(const std::string& name, const fs::path* public_path,
                         const PrivateCandidate* candidate, const std::vector<HostConfig>& hosts) {
  SshKeyInfo info;
  info.name = name;
  if (public_path) {
    info.public_path = path_text(*public_path);
    if (auto text = read_small_text(*public_path)) {
      if (auto key = parse_public_key_line(*text)) describe_public_key(info, *key);
    }
    info.modified = file_modified_ms(*public_path);
  }
  if (candidate) {
    info.private_path = path_text(candidate->path);
    info.format = candidate->format;
    auto inspection = inspect_private_key(candidate->text, candidate->format);
    info.encrypted = inspection.encrypted;
    if (inspection.public_key && !info.public_key)
      describe_public_key(info, *inspection.public_key);
    info.modified = file_modified_ms(candidate->path);
    for (const auto& host : hosts) {
      if (identity_matches_key(candidate->path, host.identity_files))
        info.used_by.push_back(host.alias);
    }
  }
  return info;
}

}  // namespace

ojson SshKeyInfo::to_json() const {
  ojson out;
  out["name"] = name;
  out["privatePath"] = optional_json(private_path);
  out["publicPath"] = optional_json(public_path);
  out["kind"] = optional_json(kind);
  out["algorithm"] = optional_json(algorithm);
  out["bits"] = optional_json(bits);
  out["fingerprint"] = optional_json(fingerprint);
  out["comment"] = optional_json(comment);
  out["publicKey"] = optional_json(public_key);
  out["encrypted"] = optional_json(encrypted);
  out["format"] = format ? ojson(std::string(key_format_name(*format))) : ojson(nullptr);
  out["modified"] = optional_json(modified);
  out["usedBy"] = used_by;
  return out;
}

std::optional<std::string> read_small_text(const fs::path& path) {
  std::string text;
  try {
    text = read_key_file(path);
  } catch (const AppError&) {
    return std::nullopt;
  }
  if (!is_utf8(text)) {
    wipe_text(text);
    return std::nullopt;
  }
  return text;
}

std::optional<std::uint64_t> file_modified_ms(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
}

void describe_public_key(SshKeyInfo& info, const PublicKey& key) {
  auto facts = public_key_facts(key);
  info.kind = facts.kind;
  info.algorithm = facts.algorithm;
  info.bits = facts.bits;
  info.fingerprint = sha256_fingerprint(key.blob);
  PublicKey shown = key;
  shown.comment = utf8_prefix(key.comment);
  info.comment = shown.comment.empty() ? std::nullopt : std::optional<std::string>(shown.comment);
  info.public_key = public_key_line(shown);
}

bool identity_matches_key(const fs::path& key_path,
                          const std::vector<std::string>& identity_files) {
  std::error_code error;
  fs::path canonical_key = fs::canonical(key_path, error);
  const bool key_resolves = !error;
  for (const auto& identity : identity_files) {
    fs::path canonical_identity = fs::canonical(fs::path(identity), error);
    if (key_resolves && !error) {
      if (canonical_identity == canonical_key) return true;
    } else if (path_text(key_path) == path_text(fs::path(identity))) {
      return true;
    }
  }
  return false;
}

bool identity_text_matches_windows(std::string_view key_path, std::string_view identity_file) {
  auto normal = [](std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return unicode_lower(out);
  };
  return normal(key_path) == normal(identity_file);
}

std::string default_key_comment(const std::string& user_name, const fs::path& hostname_file) {
  std::optional<std::string> machine = environment_text("COMPUTERNAME");
  if (!machine) machine = environment_text("HOSTNAME");
  if (!machine) {
    std::ifstream in(hostname_file, std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad() && is_utf8(text)) machine = trim_white_space(text);
    }
  }
  if (machine && !machine->empty()) return user_name + "@" + unicode_lower(*machine);
  return user_name;
}

std::vector<SshKeyInfo> list_ssh_keys(const fs::path& folder,
                                      const std::vector<HostConfig>& hosts) {
  std::map<std::string, PrivateCandidate> privates;
  std::map<std::string, fs::path> publics;

  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return {};
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    const fs::path path = entries->path();
    const std::string name = path_text(path.filename());
    if (name.ends_with(".pub")) {
      std::string stem = name.substr(0, name.size() - 4);
      std::error_code status_error;
      if (!stem.empty() && fs::is_regular_file(path, status_error)) publics[stem] = path;
      continue;
    }
    if (name.starts_with(".") || is_reserved(name)) continue;
    if (auto candidate = private_candidate(path)) privates[name] = std::move(*candidate);
  }

  std::vector<std::string> names;
  for (const auto& entry : privates) names.push_back(entry.first);
  for (const auto& entry : publics) names.push_back(entry.first);
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return unicode_lower(a) < unicode_lower(b);
  });
  std::set<std::string> seen;
  std::vector<SshKeyInfo> keys;
  for (const auto& name : names) {
    if (!seen.insert(name).second) continue;
    const auto found_public = publics.find(name);
    const auto found_private = privates.find(name);
    keys.push_back(
        describe_pair(name, found_public == publics.end() ? nullptr : &found_public->second,
                      found_private == privates.end() ? nullptr : &found_private->second, hosts));
  }
  for (auto& entry : privates) wipe_text(entry.second.text);
  return keys;
}

std::optional<SshKeyInfo> describe_ssh_key(const fs::path& folder, const std::string& name,
                                           const std::vector<HostConfig>& hosts) {
  if (name.empty() || name.starts_with(".") || name.ends_with(".pub") || is_reserved(name))
    return std::nullopt;
  std::error_code error;
  const fs::path public_path = folder / (name + ".pub");
  const bool has_public = fs::is_regular_file(public_path, error);
  auto candidate = private_candidate(folder / name);
  if (!has_public && !candidate) return std::nullopt;
  auto info = describe_pair(name, has_public ? &public_path : nullptr,
                            candidate ? &*candidate : nullptr, hosts);
  if (candidate) wipe_text(candidate->text);
  return info;
}

}  // namespace pel::ssh
