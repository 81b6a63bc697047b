#include "ssh/keys/key_material.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ssh/keys/key_file.h"
#include "util/text_checks.h"

namespace pel::ssh {

namespace {

constexpr std::string_view kMaterialBegin = "-----BEGIN ";
constexpr std::string_view kMaterialEnd = "-----END ";
constexpr std::string_view kMaterialBom = "\xEF\xBB\xBF";
// OpenSSL's PEM reader takes a text in pieces of at most this many bytes (its line buffer less
// the terminating NUL), so a long line is read as several: each piece starts a line for it.
constexpr std::size_t kPemReaderPiece = 254;
// The most block bodies tried with OpenSSL's key decoders in one text, each a few tens of
// microseconds; a text with more is held for a key unread. No config file has more than a few.
constexpr std::size_t kMaxDecodedBodies = 1000;
// An OpenSSH key's body, whatever armour it is under.
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

std::atomic<std::uint64_t> material_bytes_read{0};

struct MaterialBioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MaterialDecoderFree {
  void operator()(OSSL_DECODER_CTX* context) const { OSSL_DECODER_CTX_free(context); }
};

// What OpenSSL hands back for one block, wiped and freed as it goes.
struct PemBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long size = 0;
  PemBlock() = default;
  PemBlock(const PemBlock&) = delete;
  PemBlock& operator=(const PemBlock&) = delete;
  ~PemBlock() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    if (data != nullptr) OPENSSL_clear_free(data, static_cast<std::size_t>(size));
  }
};

// Leaves OpenSSL's error queue of this thread as it found it.
class MaterialErrorMark {
 public:
  MaterialErrorMark() { ERR_set_mark(); }
  ~MaterialErrorMark() { ERR_pop_to_mark(); }
  MaterialErrorMark(const MaterialErrorMark&) = delete;
  MaterialErrorMark& operator=(const MaterialErrorMark&) = delete;
};

bool is_material_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string upper_without_blanks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

bool begins_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

// The headings of key formats no armour reader opens, on one line without its line end:
// PuTTY's "PuTTY-User-Key-File-", the SSH2 format's "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----"
// (ssh-keygen -i reads any line that starts with "----" for it), and OpenSSL's text dump,
// "Private-Key:" alone or after one word ("ED25519 Private-Key:").
bool is_key_heading(std::string_view line) {
  while (!line.empty() && is_material_blank(line.front())) line.remove_prefix(1);
  if (begins_ignoring_case(line, "PuTTY-User-Key-File-")) return true;
  if (line.starts_with("----") &&
      upper_without_blanks(line).find("BEGINSSH2ENCRYPTEDPRIVATEKEY") != std::string::npos)
    return true;
  constexpr std::string_view kDump = "Private-Key:";
  if (begins_ignoring_case(line, kDump)) return true;
  std::size_t word = 0;
  while (word < line.size() && (std::isalnum(static_cast<unsigned char>(line[word])) != 0 ||
                                line[word] == '-' || line[word] == '_'))
    ++word;
  return word > 0 && word < line.size() && line[word] == ' ' &&
         begins_ignoring_case(line.substr(word + 1), kDump);
}

// A begin line where OpenSSL's PEM reader starts a block, whose label names a private key: its
// body need not decode for the file to be one ("RSA PRIVATE KEY", "PGP PRIVATE KEY BLOCK", …).
bool labels_a_private_key(std::string_view piece) {
  if (piece.starts_with(kMaterialBom)) piece.remove_prefix(kMaterialBom.size());
  if (!piece.starts_with(kMaterialBegin)) return false;
  while (!piece.empty() && static_cast<unsigned char>(piece.back()) <= ' ') piece.remove_suffix(1);
  if (!piece.ends_with("-----") || piece.size() < kMaterialBegin.size() + 5) return false;
  const auto label = piece.substr(kMaterialBegin.size(), piece.size() - kMaterialBegin.size() - 5);
  return upper_without_blanks(label).find("PRIVATEKEY") != std::string::npos;
}

bool starts_block(std::string_view text) {
  if (text.starts_with(kMaterialBom)) text.remove_prefix(kMaterialBom.size());
  return text.starts_with(kMaterialBegin);
}

// One piece of a line as OpenSSL's line reader hands it over: at most kPemReaderPiece bytes,
// through the line's end.
struct ReaderPiece {
  std::size_t at = 0;
  std::size_t size = 0;
};

// The pieces of the text that start a block (a begin line) and those that end one (an END
// line), in text order. OpenSSL passes every other piece of a block into its body.
struct BlockPieces {
  std::vector<ReaderPiece> begins;
  std::vector<ReaderPiece> ends;
};

BlockPieces block_pieces(std::string_view text) {
  BlockPieces pieces;
  for (std::size_t line = 0; line < text.size();) {
    auto end = text.find('\n', line);
    const auto next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    for (std::size_t at = line; at < end; at += kPemReaderPiece) {
      const auto rest = text.substr(at, end - at);
      const ReaderPiece piece{at, std::min(kPemReaderPiece, next - at)};
      if (starts_block(rest)) pieces.begins.push_back(piece);
      if (rest.starts_with(kMaterialEnd)) pieces.ends.push_back(piece);
    }
    line = next;
  }
  return pieces;
}

// The passphrase OpenSSL asks for: none is given, and the asking says the block is encrypted
// key material.
int ask_no_passphrase(char*, std::size_t, std::size_t*, const OSSL_PARAM*, void* asked) {
  *static_cast<bool*>(asked) = true;
  return 0;
}

class BodyDecoder {
 public:
  // Whether a block's decoded body is private-key material.
  bool holds_key(const unsigned char* data, long size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data),
                                 static_cast<std::size_t>(size));
    if (bytes.starts_with(kOpenSshMagic)) return true;
    if (!is_one_sequence(data, size)) return false;
    // The containers of PKCS#8, whatever key or cipher they name.
    const unsigned char* cursor = data;
    if (X509_SIG* sig = d2i_X509_SIG(nullptr, &cursor, size)) {
      X509_SIG_free(sig);
      if (cursor == data + size) return true;
    }
    cursor = data;
    if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, size)) {
      PKCS8_PRIV_KEY_INFO_free(info);
      if (cursor == data + size) return true;
    }
    // Every private key structure OpenSSL decodes (PKCS#1, SEC1, DSA, …), structure and type
    // left open as its PEM reader leaves them.
    if (++decoded_bodies_ > kMaxDecodedBodies || !ready()) return true;
    EVP_PKEY_free(key_);
    key_ = nullptr;
    asked_ = false;
    const unsigned char* input = data;
    auto left = static_cast<std::size_t>(size);
    const bool decoded = OSSL_DECODER_from_data(context_.get(), &input, &left) == 1;
    const bool found = (decoded && key_ != nullptr) || asked_;
    EVP_PKEY_free(key_);
    key_ = nullptr;
    return found;
  }

  BodyDecoder() = default;
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;
  ~BodyDecoder() { EVP_PKEY_free(key_); }

 private:
  // Every private key form is one DER sequence: anything else is not tried further.
  static bool is_one_sequence(const unsigned char* data, long size) {
    const unsigned char* cursor = data;
    long length = 0;
    int tag = 0;
    int object_class = 0;
    const int read = ASN1_get_object(&cursor, &length, &tag, &object_class, size);
    if ((read & 0x80) != 0 || (read & V_ASN1_CONSTRUCTED) == 0) return false;
    return tag == V_ASN1_SEQUENCE && object_class == V_ASN1_UNIVERSAL;
  }

  // Made once per text, when a body first needs it. A decoder that cannot be made leaves the
  // body unread, which counts as a key.
  bool ready() {
    if (context_) return true;
    context_.reset(OSSL_DECODER_CTX_new_for_pkey(
        &key_, "DER", nullptr, nullptr, OSSL_KEYMGMT_SELECT_PRIVATE_KEY, nullptr, nullptr));
    if (!context_) return false;
    OSSL_DECODER_CTX_set_passphrase_cb(context_.get(), ask_no_passphrase, &asked_);
    return true;
  }

  EVP_PKEY* key_ = nullptr;
  bool asked_ = false;
  std::size_t decoded_bodies_ = 0;
  std::unique_ptr<OSSL_DECODER_CTX, MaterialDecoderFree> context_;
};

// The block OpenSSL's PEM reader reads from `block` (which starts at a begin line): key
// material when its header says it is encrypted (PEM's Proc-Type and DEK-Info), or its body is.
bool block_holds_key(std::string_view block, BodyDecoder& decoder) {
  if (block.starts_with(kMaterialBom)) block.remove_prefix(kMaterialBom.size());
  material_bytes_read += block.size();
  std::unique_ptr<BIO, MaterialBioFree> bio(
      BIO_new_mem_buf(block.data(), static_cast<int>(block.size())));
  if (!bio) return true;
  PemBlock read;
  if (PEM_read_bio_ex(bio.get(), &read.name, &read.header, &read.data, &read.size,
                      PEM_FLAG_EAY_COMPATIBLE) != 1)
    return false;
  if (read.header != nullptr && *read.header != '\0') {
    EVP_CIPHER_INFO cipher;
    if (PEM_get_EVP_CIPHER_INFO(read.header, &cipher) != 1) {
      // A header OpenSSL cannot follow: one that speaks of encryption is held for a key.
      if (upper_without_blanks(read.header).find("PROC-TYPE") != std::string::npos) return true;
    } else if (cipher.cipher != nullptr) {
      return true;
    }
  }
  return read.size > 0 && decoder.holds_key(read.data, read.size);
}

// Whether a block OpenSSL's PEM reader could read from the text holds a key. A block runs from
// a begin line to the first END line after it, across any begin lines between them: OpenSSL
// passes each into the body, where its base64 reader stops at the first "-". Every begin line
// is tried as a block's start, as a reader that resumes after a failed block may meet it. Each
// block is read only up to the next begin line and then its END line: the body decodes the same
// up to there, so every byte is read once, and a header line after the begin line that could
// make the rest encrypted key material counts as one.
bool blocks_hold_key(std::string_view text) {
  const auto pieces = block_pieces(text);
  if (pieces.begins.empty()) return false;
  MaterialErrorMark mark;
  BodyDecoder decoder;
  std::size_t end = 0;
  for (std::size_t i = 0; i < pieces.begins.size(); ++i) {
    const auto& begin = pieces.begins[i];
    if (labels_a_private_key(text.substr(begin.at, begin.size))) return true;
    while (end < pieces.ends.size() && pieces.ends[end].at <= begin.at) ++end;
    // OpenSSL reads no block without its END line.
    if (end == pieces.ends.size()) continue;
    const auto& end_line = pieces.ends[end];
    const auto body_at = begin.at + begin.size;
    if (i + 1 < pieces.begins.size() && pieces.begins[i + 1].at < end_line.at) {
      const auto cut = pieces.begins[i + 1].at;
      if (body_at < cut &&
          upper_without_blanks(text.substr(body_at, std::min(cut - body_at, kPemReaderPiece)))
                  .find("PROC-TYPE") != std::string::npos)
        return true;
      std::string block(text.substr(begin.at, cut - begin.at));
      block += text.substr(end_line.at, end_line.size);
      if (block_holds_key(block, decoder)) return true;
    } else if (block_holds_key(text.substr(begin.at, end_line.at + end_line.size - begin.at),
                               decoder)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool holds_private_key_material(std::string_view text) {
  if (text.size() > kKeyMaterialScanBytes) return true;
  const auto bare = without_byte_order_mark(text);
  if (detect_key_format(bare)) return true;
  for (std::size_t line = 0; line < bare.size();) {
    auto end = bare.find('\n', line);
    if (end == std::string_view::npos) end = bare.size();
    if (is_key_heading(bare.substr(line, end - line))) return true;
    line = end + 1;
  }
  if (blocks_hold_key(bare)) return true;
  // A byte-order mark is part of the first line's pieces for OpenSSL: the same text with or
  // without one is read in other pieces where that line is longer than one piece.
  const auto first_line = bare.find('\n');
  if (std::min(first_line, bare.size()) + kMaterialBom.size() <= kPemReaderPiece) return false;
  std::string marked(kMaterialBom);
  marked += bare;
  return blocks_hold_key(marked);
}

std::uint64_t key_material_bytes_read() {
  return material_bytes_read.load();
}

}  // namespace pel::ssh
