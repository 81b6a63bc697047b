/*
 * Stores the blocks of an ssh config packed into large byte chunks and decodes them only when they
 * are read. A block is begun with begin_block and put_head; its patterns follow through put_text,
 * then each option through begin_option and its arguments. Counts are written ahead of the texts
 * they count, so exactly that many must follow. Each block lies whole in one chunk, and starts_
 * gives its place. Reading hands out views into the chunks, so this object must outlive them.
 */
#include "ssh/config/config_blocks.h"

#include <algorithm>
#include <cassert>

namespace pel {

namespace {

// A chunk's size: large enough that its spare room is small beside a large config, small enough
// that a config of a few hosts holds little.
constexpr std::size_t kChunkBytes = 256 * 1024;
// A block's place is one number, the chunk from bit 40 up and the offset below: chunk 2, offset
// 100 is 2 << 40 | 100.
constexpr int kOffsetBits = 40;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;

// Numbers are kept seven bits a byte, low bits first, the high bit saying another byte follows.
std::size_t read_number(const char*& at) {
  // 300 is stored as 0xAC 0x02: 44 with the high bit set, then 2, read back as 44 + (2 << 7).
  // There is no end check here; the counts written with the data keep the reader in bounds.
  std::size_t value = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    value |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

std::string_view read_text(const char*& at) {
  const std::size_t size = read_number(at);
  const std::string_view text(at, size);
  at += size;
  return text;
}

void append_number(std::string& out, std::size_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

}  // namespace

void pack_config_text(std::string& out, std::string_view text) {
  append_number(out, text.size());
  out.append(text);
}

ConfigArguments::iterator::iterator(const char* at, std::size_t left) : next_(at), left_(left) {
  if (left_ > 0) current_ = read_text(next_);
}

ConfigArguments::iterator& ConfigArguments::iterator::operator++() {
  // Nothing is read after the last argument, where the bytes belong to something else or end.
  if (--left_ > 0) current_ = read_text(next_);
  return *this;
}

ConfigBlocks::Options::iterator::iterator(const ConfigBlocks* owner, const char* at,
                                          const char* end)
    : owner_(owner), at_(at), next_(at), end_(end) {
  if (at_ != end_) current_ = owner_->read_option(next_);
}

ConfigBlocks::Options::iterator& ConfigBlocks::Options::iterator::operator++() {
  at_ = next_;
  if (at_ != end_) current_ = owner_->read_option(next_);
  return *this;
}

ConfigOption ConfigBlocks::read_option(const char*& at) const {
  ConfigOption option;
  const std::size_t code = read_number(at);
  // Codes below the table's size are indexes into it; the others carry the length of a keyword
  // spelled out next, so seven letters are stored as the table's size + 7.
  if (code < kResolvedKeywords.size()) {
    option.keyword = kResolvedKeywords[code];
  } else {
    option.keyword = std::string_view(at, code - kResolvedKeywords.size());
    at += option.keyword.size();
  }
  option.line = read_number(at);
  option.file = files_[read_number(at)];
  option.open_quote = *at++ != 0;
  const std::size_t count = read_number(at);
  option.arguments = ConfigArguments(at, count);
  for (std::size_t i = 0; i < count; ++i) read_text(at);
  return option;
}

const char* ConfigBlocks::block_end(std::size_t index) const {
  const auto chunk = starts_[index] >> kOffsetBits;
  const std::string& bytes = chunks_[chunk];
  // A block ends where the next one in the same chunk starts; the last in a chunk ends with the
  // chunk's bytes.
  if (index + 1 < starts_.size() && (starts_[index + 1] >> kOffsetBits) == chunk)
    return bytes.data() + (starts_[index + 1] & kOffsetMask);
  return bytes.data() + bytes.size();
}

ConfigBlocks::Block ConfigBlocks::operator[](std::size_t index) const {
  const char* at = chunks_[starts_[index] >> kOffsetBits].data() + (starts_[index] & kOffsetMask);
  const char* end = block_end(index);
  Block block;
  const std::size_t head = read_number(at);
  block.global = (head & 1) == 0;
  block.patterns = ConfigArguments(at, head >> 1);
  for (std::size_t i = 0; i < block.patterns.size(); ++i) read_text(at);
  block.options = Options(this, at, end);
  return block;
}

std::size_t ConfigBlocks::bytes_held() const {
  std::size_t bytes = starts_.capacity() * sizeof(std::uint64_t);
  for (const auto& chunk : chunks_) bytes += chunk.capacity();
  for (const auto& file : files_) bytes += file.capacity();
  return bytes;
}

// Drops the last block when it got no option, cutting its bytes off the chunk. The first block
// stays even when it has none. begin_block runs this before it takes the new start, which would
// otherwise lie behind the dropped bytes.
void ConfigBlocks::close_block() {
  if (starts_.size() < 2) return;
  const auto start = starts_.back();
  if (!(*this)[starts_.size() - 1].options.empty()) return;
  chunks_[start >> kOffsetBits].resize(start & kOffsetMask);
  starts_.pop_back();
}

void ConfigBlocks::begin_block() {
  close_block();
  if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
    chunks_.emplace_back().reserve(kChunkBytes);
  }
  starts_.push_back((static_cast<std::uint64_t>(chunks_.size() - 1) << kOffsetBits) |
                    chunks_.back().size());
}

void ConfigBlocks::open_global() {
  begin_block();
  put_head(false, 0);
}

void ConfigBlocks::put_head(bool host, std::size_t patterns) {
  std::string head;
  // Three patterns of a host block give 3 << 1 | 1 = 7; the global block gives 0.
  append_number(head, patterns << 1 | (host ? 1 : 0));
  put(head);
}

void ConfigBlocks::put_text(std::string_view text) {
  std::string length;
  append_number(length, text.size());
  put(length);
  put(text);
}

void ConfigBlocks::begin_option(std::string_view keyword, std::string_view file, std::size_t line,
                                bool open_quote, std::size_t arguments) {
  assert(!starts_.empty());
  std::string head;
  const auto known = std::find(kResolvedKeywords.begin(), kResolvedKeywords.end(), keyword);
  if (known != kResolvedKeywords.end()) {
    append_number(head, static_cast<std::size_t>(known - kResolvedKeywords.begin()));
  } else {
    append_number(head, kResolvedKeywords.size() + keyword.size());
    head.append(keyword);
  }
  append_number(head, line);
  append_number(head, file_index(file));
  head.push_back(open_quote ? 1 : 0);
  append_number(head, arguments);
  put(head);
}

std::uint32_t ConfigBlocks::file_index(std::string_view file) {
  if (!files_.empty() && files_.back() == file)
    return static_cast<std::uint32_t>(files_.size() - 1);
  // The new index is the list's size before the file is added, so map and list must grow together.
  auto [known, added] =
      file_indexes_.try_emplace(std::string(file), static_cast<std::uint32_t>(files_.size()));
  if (added) files_.emplace_back(file);
  return known->second;
}

void ConfigBlocks::put(std::string_view bytes) {
  std::string* chunk = &chunks_.back();
  // Room is checked ahead, so the append below never reallocates and finished blocks keep their
  // bytes in place.
  if (chunk->capacity() - chunk->size() < bytes.size()) {
    // The last block moves whole to a chunk with room for it and what follows.
    const std::size_t start = starts_.back() & kOffsetMask;
    const std::size_t block = chunk->size() - start;
    std::string& moved = chunks_.emplace_back();
    // Twice the need, so that a long block is not moved again for each further piece: 200000 bytes
    // held and 100000 to add reserve 600000.
    moved.reserve(std::max(kChunkBytes, 2 * (block + bytes.size())));
    // Taken again, since emplace_back may have moved the chunk strings.
    chunk = &chunks_[chunks_.size() - 2];
    moved.append(*chunk, start, block);
    // The cut also gives the block before this one its right end, as block_end takes it from the
    // chunk's size.
    chunk->resize(start);
    if (start == 0) {
      // The chunk held nothing else.
      chunk->shrink_to_fit();
    }
    starts_.back() = static_cast<std::uint64_t>(chunks_.size() - 1) << kOffsetBits;
    chunk = &moved;
  }
  chunk->append(bytes);
}

}  // namespace pel
