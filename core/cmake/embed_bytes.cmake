# Compiles a binary file into a C++ byte array: IN (the file), OUT (the .cpp), NAME (the
# array's name in namespace pel; NAME_size holds its length), HEADER (the header declaring it).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.
#include \"${HEADER}\"

namespace pel {

extern const unsigned char ${NAME}[] = {
    ${bytes}};
extern const std::size_t ${NAME}_size = ${size};

}  // namespace pel
")
