// The commands over ~/.ssh/config: the host list (ssh_hosts), the editor's read
// (ssh_config_read) and its conflict-checked, backed-up write (ssh_config_write).
#pragma once

#include <filesystem>
#include <string>

#include "util/json_write.h"

namespace pel {

class CommandRegistry;
void register_ssh_config_commands(CommandRegistry& registry);

// The command bodies without the dispatcher, for a given home folder and local user name.
ojson ssh_hosts_answer(const std::filesystem::path& home, const std::string& local_user);
// Writes nothing while ssh would refuse a line of the text, unless `keep_refused_lines` says the
// user agreed to it: invalidName with cause sshRefusesLines, the record listing the lines.
ojson ssh_config_write_file(const std::filesystem::path& home, const std::string& local_user,
                            const std::string& text, const std::string& original, bool overwrite,
                            bool keep_refused_lines = false);

}  // namespace pel
