// The vault's recovery phrase: 24 words of the BIP-39 English list encoding 32 bytes of entropy
// and an 8-bit checksum. The entropy, not the text, is what the recovery key is made from.
#pragma once

#include <string_view>

#include "sync/crypto/sealing.h"

namespace pel {

struct RecoveryPhrase {
  SecretBytes phrase;  // the words joined by single spaces, as UTF-8 text
  SecretBytes entropy;
};

// 32 fresh random bytes and their phrase.
RecoveryPhrase new_recovery_phrase();
// The phrase of 32 bytes of entropy.
SecretBytes recovery_phrase_for(ByteView entropy);
// The 32 bytes a typed phrase encodes. White space of any kind and amount separates the words,
// letter case is ignored. Every failure (word count, a word not in the list, the checksum, a
// valid phrase of fewer than 24 words) is wrongPassword.
SecretBytes recovery_phrase_entropy(std::string_view typed);

}  // namespace pel
