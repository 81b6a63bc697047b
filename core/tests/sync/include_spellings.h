// Include lines in spellings ssh accepts, for checking each reader of Include lines against
// `ssh -G`: quotes of both kinds, escapes, "=" forms, a quoted keyword, a comment after the
// path, a carriage return. "@" stands for the test home's ~/.ssh/ written out (ssh finds "~", and
// the folder of a relative path, through the password database, not the test's home). Each row
// names files to make under ~/.ssh: those ssh reads through the line, and beside them those a
// reader that split the line its own way would read instead.
#pragma once

#include <string>
#include <vector>

namespace pel::test {

struct IncludeSpelling {
  std::string line;
  std::vector<std::string> files;
};

inline const std::vector<IncludeSpelling> kIncludeSpellings = {
    {"Include @team\\ conf", {"team conf", "team\\", "conf"}},
    {"Include '@sq d/*.conf'", {"sq d/a.conf", "sq d/b.conf"}},
    {"\"Include\" @q.conf", {"q.conf"}},
    {"Include @back\\\\slash.conf", {"backslash.conf", "back\\slash.conf"}},
    {"Include \"@dq d.conf\"", {"dq d.conf", "dq"}},
    {"Include=@eq.conf", {"eq.conf"}},
    {"INCLUDE = @up.conf", {"up.conf"}},
    {"iNcLuDe\t@tab.conf", {"tab.conf"}},
    {"Include @hash.conf #c.conf", {"hash.conf", "#c.conf"}},
    {"Include @cr.conf\r", {"cr.conf"}},
    {"Include @one.conf @two.conf", {"one.conf", "two.conf"}},
    {"Include @it\\'s.conf", {"it's.conf", "it\\'s.conf"}},
    {"Include \"@a\\\"b.conf\"", {"a\"b.conf", "a\\b.conf"}},
    {"Include '@it''s.conf'", {"its.conf"}},
    {"   Include   @indented.conf   ", {"indented.conf"}},
    {"Include \"@sp ace\"/*.conf", {"sp ace/x.conf"}},
    {"Include @dq\\ \"mix ed\".conf", {"dq mix ed.conf", "dq\\"}},
    {"Include @wild\\*.conf", {"wild*.conf", "wildx.conf"}},
};

}  // namespace pel::test
