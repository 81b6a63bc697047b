// The BIP-39 English word list (2048 words in ascending order), compiled in at build time from
// core/data/bip39/english.txt.
#pragma once

#include <array>
#include <string_view>

namespace pel {

extern const std::array<std::string_view, 2048> kBip39English;

}  // namespace pel
