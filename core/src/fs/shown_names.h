// Names as the page sees them and back. Inside the core a name is its bytes; a name that is not
// valid UTF-8 reaches the page with U+FFFD in place of each bad sequence (lossy_utf8). When the
// page sends such a path back, the rule below finds the name it stands for, so the item can
// still be renamed, deleted, trashed, opened or copied.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pel {

// Refuses the path a listing gives an entry it marks unreachable (listing.h: the shown path, a
// NUL and the name's bytes in hex): invalidName "invalid name: {shown path}: the name is not
// valid UTF-8 and another item of its folder is shown the same way". Other texts pass.
void refuse_unreachable_path(std::string_view text);

// Refuses a path that holds a NUL anywhere: io "{context}: file name contained an unexpected NUL
// byte". The system calls and the SFTP server both take a path up to its first NUL, so the rest
// would silently be dropped and the item above it reached instead.
void refuse_nul(std::string_view text, std::string_view context);

// Whether the text holds U+FFFD, the mark a shown name leaves where its bytes were not UTF-8.
bool has_replacement_mark(std::string_view text);

// The components of an absolute path, empty ones dropped ("/a//b/" gives "a", "b").
std::vector<std::string> path_components(std::string_view path);

// The one name among `names` that is shown as `shown`; nothing when none is. invalidName
// "invalid name: {folder}/{shown} stands for {n} items whose names are not valid UTF-8" when
// several are: picking one of them could change the wrong item.
std::optional<std::string> match_shown_name(const std::vector<std::string>& names,
                                            std::string_view shown, std::string_view folder);

}  // namespace pel
