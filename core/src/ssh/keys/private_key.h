// A private key in memory, in the shape every file format is converted to: the public blob, the
// key's private fields as an OpenSSH private key file stores them, and the comment.
#pragma once

#include <memory>
#include <string>

#include "ssh/keys/key_bytes.h"
#include "ssh/keys/public_key.h"

namespace pel::ssh {

struct PrivateKey {
  std::string algorithm;
  Bytes public_blob;
  // The key type name followed by the type's public and private fields (the section of an
  // OpenSSH private key file between the check numbers and the comment).
  SecretBytes private_fields;
  std::string comment;

  PublicKey public_key() const { return {algorithm, public_blob, comment}; }
};

}  // namespace pel::ssh
