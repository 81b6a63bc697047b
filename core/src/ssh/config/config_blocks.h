// The blocks of a configuration that the resolver reads, in reading order, each kept packed as
// little more than the text it came from: its patterns, then the options it keeps, each a keyword,
// where it was read and its arguments, all as length-prefixed bytes in large chunks. A config of
// millions of blocks then costs about its own size, where a block of strings and vectors cost
// fifteen times it. Reading a block gives views into the chunks, valid while the blocks live.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pel {

// The keywords whose values the resolver reads; the blocks keep each as one byte, any other
// keyword (of a line kept because it has no value) as its text.
inline constexpr std::array<std::string_view, 9> kResolvedKeywords = {
    "hostname",           "user",      "port",         "identityfile",
    "identitiesonly",     "proxyjump", "proxycommand", "serveraliveinterval",
    "serveralivecountmax"};

// A list of arguments or patterns, packed one after another.
class ConfigArguments {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    iterator() = default;
    iterator(const char* at, std::size_t left);
    std::string_view operator*() const { return current_; }
    iterator& operator++();
    iterator operator++(int) {
      auto before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return left_ == other.left_; }

   private:
    const char* next_ = nullptr;
    std::size_t left_ = 0;
    std::string_view current_;
  };

  ConfigArguments() = default;
  ConfigArguments(const char* at, std::size_t count) : at_(at), count_(count) {}

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view front() const { return *begin(); }
  iterator begin() const { return iterator(at_, count_); }
  iterator end() const { return iterator(nullptr, 0); }
  std::vector<std::string> to_vector() const { return {begin(), end()}; }

 private:
  const char* at_ = nullptr;
  std::size_t count_ = 0;
};

// Appends `text` to `out` as a packed list keeps it.
void pack_config_text(std::string& out, std::string_view text);

// Arguments packed as the blocks keep them, for an option read but not kept yet.
class PackedArguments {
 public:
  template <class Arguments>
  explicit PackedArguments(const Arguments& arguments) {
    for (const auto& argument : arguments) {
      pack_config_text(bytes_, argument);
      ++count_;
    }
  }
  ConfigArguments view() const { return ConfigArguments(bytes_.data(), count_); }

 private:
  std::string bytes_;
  std::size_t count_ = 0;
};

// One option line as kept: keyword lower-cased (ASCII letters only), arguments as split.
struct ConfigOption {
  std::string_view keyword;
  ConfigArguments arguments;
  // Where the line was read (the file as displayed, lines counted from 1), for messages that
  // must point at it.
  std::string_view file;
  std::size_t line = 0;
  // ssh could not split the line's arguments (a quote left open), over which it refuses the
  // whole file: no arguments are kept, and no value is guessed.
  bool open_quote = false;
};

class ConfigBlocks {
 public:
  class Options {
   public:
    class iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = ConfigOption;
      using difference_type = std::ptrdiff_t;
      using pointer = const ConfigOption*;
      using reference = const ConfigOption&;

      iterator() = default;
      iterator(const ConfigBlocks* owner, const char* at, const char* end);
      const ConfigOption& operator*() const { return current_; }
      const ConfigOption* operator->() const { return &current_; }
      iterator& operator++();
      bool operator==(const iterator& other) const { return at_ == other.at_; }

     private:
      const ConfigBlocks* owner_ = nullptr;
      const char* at_ = nullptr;
      const char* next_ = nullptr;
      const char* end_ = nullptr;
      ConfigOption current_;
    };
    Options() = default;
    Options(const ConfigBlocks* owner, const char* at, const char* end)
        : owner_(owner), at_(at), end_(end) {}
    iterator begin() const { return iterator(owner_, at_, end_); }
    iterator end() const { return iterator(owner_, end_, end_); }
    bool empty() const { return at_ == end_; }

   private:
    const ConfigBlocks* owner_ = nullptr;
    const char* at_ = nullptr;
    const char* end_ = nullptr;
  };

  // One block: the implicit one before the first Host line (global, no patterns), or a Host
  // block with the patterns of its line as split, negated and wildcard patterns included.
  struct Block {
    bool global = false;
    ConfigArguments patterns;
    Options options;
  };

  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  Block operator[](std::size_t index) const;

  // Bytes held, chunks' spare room included (for the benchmark that weighs them).
  std::size_t bytes_held() const;

  // Opens a block after the last one; the last one is dropped if it kept no option (the first,
  // global, block stays).
  void open_global();
  template <class Patterns>
  void open_host(const Patterns& patterns) {
    begin_block();
    put_head(true, std::size(patterns));
    for (const auto& pattern : patterns) put_text(pattern);
  }
  // Drops the last block if it kept no option, as opening the next block does.
  void close_block();

  // Adds an option to the last block.
  template <class Arguments>
  void add_option(std::string_view keyword, const Arguments& arguments, std::string_view file,
                  std::size_t line, bool open_quote) {
    begin_option(keyword, file, line, open_quote, std::size(arguments));
    for (const auto& argument : arguments) put_text(argument);
  }
  void add_option(const ConfigOption& option) {
    add_option(option.keyword, option.arguments, option.file, option.line, option.open_quote);
  }

 private:
  void begin_block();
  void begin_option(std::string_view keyword, std::string_view file, std::size_t line,
                    bool open_quote, std::size_t arguments);
  void put_head(bool host, std::size_t patterns);
  void put_text(std::string_view text);
  void put(std::string_view bytes);
  std::uint32_t file_index(std::string_view file);
  ConfigOption read_option(const char*& at) const;
  const char* block_end(std::size_t index) const;

  // Packed blocks; a block never spans two chunks, so one that outgrows its chunk moves whole
  // to a new one. A deque: a chunk never moves once made.
  std::deque<std::string> chunks_;
  // Each block's chunk (high bits) and offset in it (low bits).
  std::vector<std::uint64_t> starts_;
  // The files options were read in, each once: an option keeps its file's index.
  std::deque<std::string> files_;
  std::unordered_map<std::string, std::uint32_t> file_indexes_;
};

}  // namespace pel
