# Compiles the BIP-39 English word list into a C++ array after checking that the data file is
# exactly the published list (its SHA-256, 2048 sorted lower-case words).
set(expected_sha256 2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda)
file(SHA256 ${IN} actual_sha256)
if(NOT actual_sha256 STREQUAL expected_sha256)
  message(FATAL_ERROR "${IN}: SHA-256 ${actual_sha256}, expected ${expected_sha256}")
endif()
file(STRINGS ${IN} words)
list(LENGTH words count)
if(NOT count EQUAL 2048)
  message(FATAL_ERROR "${IN}: ${count} words, expected 2048")
endif()
set(body "")
foreach(word IN LISTS words)
  if(NOT word MATCHES "^[a-z]+$")
    message(FATAL_ERROR "${IN}: unexpected line '${word}'")
  endif()
  string(APPEND body "    \"${word}\",\n")
endforeach()
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.
#include \"sync/crypto/bip39_english.h\"

namespace pel {

const std::array<std::string_view, 2048> kBip39English = {
${body}};

}  // namespace pel
")
