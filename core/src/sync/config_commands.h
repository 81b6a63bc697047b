// Whether a version of an ssh_config file from another device may be written here on its own.
// Whoever can write to the vault could otherwise make ssh run or load programs on every device of
// the user, so a version that adds or changes anything ssh could turn into that waits for the
// user's decision. Readers of ssh_config part ways on quotes, escapes, white space and comments,
// so the hold does not work out what such a line means: only lines in one plain form, which
// every reader splits alike, pass on their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

struct ConfigCommandLine {
  // The Host or Match line the line sits under (empty before the first one), trimmed.
  std::string section;
  // The held line itself, trimmed.
  std::string line;
  // What would run or load through it: the directive's name as ssh_config(5) spells it ("Match
  // exec" for a Match line that runs a command; for a value that a command line expands, the
  // name of that command line's directive).
  std::string keyword;

  bool operator==(const ConfigCommandLine&) const = default;
};

// The command lines of one config file, with the blocks they stand in: read once, they serve
// every version weighed against the file.
struct ConfigCommandLines;
std::shared_ptr<const ConfigCommandLines> config_command_lines(std::string_view text);

// Each config file's command lines by name, read once for all the versions weighed against the
// same text, however many times the files are collected again: a text is known by its bytes
// (text_fingerprint), so a file that changed is read anew.
class ConfigCommandLinesCache {
 public:
  std::shared_ptr<const ConfigCommandLines> get(const std::string& name, std::string_view text);

 private:
  std::mutex lock_;
  std::map<std::string, std::pair<std::string, std::shared_ptr<const ConfigCommandLines>>> by_name_;
};

// How many times this process has read a config text's command lines (for tests, which count
// the work of a run).
std::uint64_t config_command_readings();

// What the hold knows of this PC beside the file itself.
struct ConfigSurroundings {
  // The file's own name, relative to ~/.ssh.
  std::string name;
  // The other config files on this PC (the main file and those it includes), whose command
  // lines may expand the values a version sets.
  std::vector<std::shared_ptr<const ConfigCommandLines>> other_commands;
  // The texts each synced config file may have here, by name: this PC's where it has one;
  // else the one it was last synced at, which may still be on the disk, and the vault's. An
  // Include that leads back to the file through them, or further than ssh follows Include
  // lines, makes every ssh call fail.
  std::map<std::string, std::vector<std::string_view>> texts;
  // The synced config files, here or in the vault, by name relative to ~/.ssh: each of them is
  // written only through this same hold, so an Include of one cannot bring in anything else.
  std::set<std::string> config_names;
  // The synced key pairs, here or in the vault: a name can stand for a key and a config file
  // at once, and then it may hold a key's text.
  std::set<std::string> key_names;
  // Whether the place of a synced config file here holds something else than that synced file:
  // a link on the way to it, or a file sync neither keeps here nor wrote (one kept on this PC
  // only, or one of this PC's own under that name). ssh would read what is there, which no
  // hold weighed. Asked only of the names a changed Include line names.
  std::function<bool(const std::string& name)> holds_other_file;
};

// The lines of `incoming` that keep it from being written over `reference` (what this PC
// already has) without the user, in text order; none when it may be written. A line that
// `incoming` adds, changes or moves against the lines around it passes only when
//  - it is a comment, or a line every reader of ssh_config splits the same way: printable
//    ASCII words apart by spaces and tabs, the keyword optionally followed by "=", no quote,
//    backslash or "#" (a carriage return only as part of a CRLF line end);
//  - its directive is known to be safe whatever its value (never a Match line), its Host
//    patterns and the values % tokens carry into command lines (HostName, User, Port,
//    CanonicalDomains) hold nothing a shell gives a meaning, an IdentityFile or CertificateFile
//    names only plain files by a path under ~/.ssh, an IgnoreUnknown names only whole keywords
//    (letters and digits), and an Include names only synced config files whose place here is
//    that file or nothing, none of which leads back to this one, takes the files ssh reads
//    deeper than it follows Include lines or includes in turn anything an Include here could
//    not name;
//  - it sets no value that an unchanged command line which may apply to the same host, in this
//    file or another, expands through its % tokens.
std::vector<ConfigCommandLine> config_lines_held(std::string_view reference,
                                                 std::string_view incoming,
                                                 const ConfigSurroundings& around = {});

// The names of what the held lines would run or load, each once, in text order.
std::vector<std::string> held_names(const std::vector<ConfigCommandLine>& held);

}  // namespace pel
