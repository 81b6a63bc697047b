// The forms a known_hosts line may take where sync writes it or sends it. ssh's config reader
// meets the file as soon as an Include reaches it: an entry's first word is a marker, a hashed
// name or host patterns that are no config keyword, and the words after it are one whole
// public key line, so the reader finds nothing it acts on; comment and empty lines it skips.
#pragma once

#include <string_view>

namespace pel {

// "[@cert-authority |@revoked ]{hosts} {type} {base64}[ {comment}]" with single spaces: the
// hosts one hashed name "|1|{salt}|{hash}" (the canonical Base64 of 20 bytes each) or
// comma-separated patterns of ASCII letters, digits and ".-_*?!:[]" that are no config keyword
// together; a key type we know, agreeing with the blob, in canonical Base64; a comment without
// control characters.
bool is_known_hosts_entry(std::string_view line);

// An entry, a comment line as ssh writes one ("#" first, no control characters) or an empty
// line.
bool is_known_hosts_line_form(std::string_view line);

}  // namespace pel
