/*
 * Makes a folder full of awkward names on disk and works out the listing that should come back for
 * it. The constructor creates the entries and writes down their names in the expected order;
 * expected_listing() walks that list and reads each entry's metadata from disk at the time of the
 * call. An entry added to the folder must therefore be added to names_in_order_ too, at its sorted
 * place. paths_shown_as() works on any listing of the same shape and needs no folder.
 */
#include "support/odd_names_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "util/app_error.h"

namespace pel::test {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// The file is opened with 0600 and gets its real mode by chmod afterwards, so the umask has no say
// in the result and even a file of mode 0 can be filled first.
void make_file(const fs::path& path, std::string_view content, mode_t mode = 0644) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 ||
      ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    throw std::runtime_error("cannot write " + path.string());
  }
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

// Expects a mode from lstat to tell links apart; one from stat describes what the link leads to.
const char* kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFLNK:
      return "symlink";
    case S_IFDIR:
      return "directory";
    case S_IFREG:
      return "file";
    default:
      return "other";
  }
}

}  // namespace

// `parent` must exist, or canonical() throws. Its links are resolved, so the paths built from
// folder_ hold none above the entries.
OddNamesFolder::OddNamesFolder(const fs::path& parent)
    : folder_(fs::canonical(parent) / "odd \xff\xc3 folder") {
  fs::create_directory(folder_);
  // 5 + 250 = 255 bytes, the longest name common Linux file systems take.
  const std::string long_name = "long-" + std::string(250, 'x');
  fs::create_directory(folder_ / "sub");
  fs::create_directory(folder_ / "locked-dir");
  ::chmod((folder_ / "locked-dir").c_str(), 0);
  // The target is relative and resolved from the link's own folder, so it leads to the "sub" made
  // above.
  fs::create_directory_symlink("sub", folder_ / "link-to-sub");
  // Leads nowhere, so it is sorted among the files and not with the folders, as link-to-sub is.
  fs::create_symlink("nowhere \xfe\"\\", folder_ / "broken\x01");
  make_file(folder_ / "plain.txt", "hello");
  make_file(folder_ / ".hidden", "");
  make_file(folder_ / "bad\xff\xfe.bin", "abc");
  make_file(folder_ / "trunc\xe2\x82", "");
  make_file(folder_ / "Quote\"and\\back", "q");
  make_file(folder_ / "ctl\x1f\x7f\t\n\rname", "");
  // The literal is split because a hex escape takes in all hex digits that follow: "\xaf" directly
  // before "c" would be read as one longer escape.
  make_file(folder_ /
                "\xc3\x9cn\xc3\xaf"
                "c\xc3\xb6"
                "d\xc3\xa9.txt",
            "unicode");
  make_file(folder_ / long_name, "");
  make_file(folder_ / "locked", "secret", 0);
  // The listing's order: folders and links to them first, then by the lower-cased text.
  names_in_order_ = {"link-to-sub",
                     "locked-dir",
                     "sub",
                     ".hidden",
                     "bad\xff\xfe.bin",
                     "broken\x01",
                     "ctl\x1f\x7f\t\n\rname",
                     "locked",
                     long_name,
                     "plain.txt",
                     "Quote\"and\\back",
                     "trunc\xe2\x82",
                     "\xc3\x9cn\xc3\xaf"
                     "c\xc3\xb6"
                     "d\xc3\xa9.txt"};
}

// Uses the same conversion as "path" in expected_listing(), so the two texts match.
std::string OddNamesFolder::shown() const {
  return lossy_utf8(folder_.native());
}

ojson OddNamesFolder::expected_listing(Side side) const {
  ojson entries = ojson::array();
  for (const std::string& name : names_in_order_) {
    const fs::path item = folder_ / name;
    struct stat info {};
    // lstat describes a link itself, so the broken link can be read too.
    if (::lstat(item.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + name);
    const std::string kind = kind_of(info.st_mode);
    // Both stay null for anything but a link; target_kind also stays null for a link whose target
    // is missing, as stat then fails.
    ojson link_target = nullptr, target_kind = nullptr;
    if (kind == "symlink") {
      link_target = lossy_utf8(fs::read_symlink(item).native());
      struct stat target {};
      if (::stat(item.c_str(), &target) == 0) target_kind = kind_of(target.st_mode);
    }
    ojson entry = ojson::object();
    entry["name"] = lossy_utf8(name);
    entry["path"] = lossy_utf8(item.native());
    entry["kind"] = kind;
    // Folders and links count as 0, although lstat reports a size for them.
    entry["size"] = kind == "file" ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (side == Side::local) {
      // 5 s and 7,900,000 ns give 5007 here and 5000 in the remote form below.
      entry["modified"] = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                          static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
    } else {
      entry["modified"] = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000;
    }
    entry["hidden"] = name.front() == '.';
    entry["readonly"] = side == Side::local && (info.st_mode & S_IWUSR) == 0;
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: plain.txt
    // gives 0644, written as the number 420.
    entry["mode"] = side == Side::local ? ojson(nullptr) : ojson(info.st_mode & 07777);
    entry["linkTarget"] = link_target;
    entry["targetKind"] = target_kind;
    entry["unreachable"] = false;  // no two of its names are shown alike
    entries.push_back(std::move(entry));
  }
  ojson listing = ojson::object();
  listing["path"] = lossy_utf8(folder_.native());
  listing["parent"] = lossy_utf8(folder_.parent_path().native());
  listing["entries"] = std::move(entries);
  return listing;
}

// Holds at most two paths, one for each value of the flag. emplace keeps the first, so a later
// entry with the same name and flag is left out.
std::map<bool, std::string> paths_shown_as(const nlohmann::ordered_json& listing,
                                           const std::string& name) {
  std::map<bool, std::string> paths;
  for (const auto& entry : listing["entries"]) {
    if (entry["name"] == name)
      paths.emplace(entry["unreachable"].get<bool>(), entry["path"].get<std::string>());
  }
  return paths;
}

}  // namespace pel::test
