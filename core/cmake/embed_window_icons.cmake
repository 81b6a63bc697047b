# Compiles the window icons into one C++ source: OUT (the .cpp) defines pel::window_icons() over
# ICONS, SIZE=PNG pairs separated by commas, smallest first.
string(REPLACE "," ";" ICONS "${ICONS}")
set(arrays "")
set(entries "")
foreach(icon IN LISTS ICONS)
  if(icon STREQUAL "")
    continue()
  endif()
  string(REPLACE "=" ";" parts "${icon}")
  list(GET parts 0 size)
  list(GET parts 1 png)
  file(READ ${png} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char icon_${size}[] = {${bytes}};\n")
  string(APPEND entries "      {${size}, {icon_${size}, sizeof icon_${size}}},\n")
endforeach()
file(WRITE ${OUT} "// Generated from the logo's PNG files; do not edit.
#include \"host/window_icons.h\"

namespace pel {

namespace {

${arrays}
}  // namespace

std::vector<WindowIcon> window_icons() {
  return {
${entries}  };
}

}  // namespace pel
")
