// The packed blocks give back every block as it was added, whatever its size: texts long enough
// that their lengths take several bytes, empty texts, keywords the resolver does not read, line
// numbers past four billion, and blocks that outgrow the chunk they started in and move whole,
// between small ones that stay. A block left without options is dropped when the next opens.
#include "ssh/config/config_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pel {
namespace {

struct Option {
  std::string keyword;
  std::vector<std::string> arguments;
  std::string file;
  std::size_t line = 0;
  bool open_quote = false;
  bool operator==(const Option&) const = default;
};

struct Block {
  bool global = false;
  std::vector<std::string> patterns;
  std::vector<Option> options;
  bool operator==(const Block&) const = default;
};

std::vector<Block> read_back(const ConfigBlocks& blocks) {
  std::vector<Block> out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto block = blocks[i];
    Block& read = out.emplace_back();
    read.global = block.global;
    read.patterns = block.patterns.to_vector();
    for (const auto& option : block.options)
      read.options.push_back({std::string(option.keyword), option.arguments.to_vector(),
                              std::string(option.file), option.line, option.open_quote});
  }
  return out;
}

void add(ConfigBlocks& blocks, const Block& block) {
  if (block.global) {
    blocks.open_global();
  } else {
    blocks.open_host(block.patterns);
  }
  for (const auto& option : block.options)
    blocks.add_option(option.keyword, option.arguments, option.file, option.line,
                      option.open_quote);
}

TEST(ConfigBlocks, GiveBackEveryBlockAsAdded) {
  const std::string long_text(300 * 1024, 'x');
  const std::vector<Block> blocks = {
      {true, {}, {{"user", {"root"}, "/home/me/.ssh/config", 1, false}}},
      {false,
       {"web", "*.prod", "!bastion", "", std::string(200, 'p')},
       {{"hostname", {""}, "/home/me/.ssh/config", 3, true},
        {"port", {}, "/home/me/.ssh/config", 4},
        {"compression", {}, "/home/me/.ssh/conf.d/a b", std::size_t{1} << 40},
        {"identityfile", {"~/.ssh/id", "", "third"}, "/home/me/.ssh/config", 5}}},
      // Outgrows a chunk on its own, twice over.
      {false,
       {"big"},
       {{"proxycommand", {long_text, long_text}, "/home/me/.ssh/config", 9},
        {"user", {"after"}, "/home/me/.ssh/config", 10}}},
      {false, {"small"}, {{"serveraliveinterval", {"30"}, "/home/me/.ssh/config", 11}}},
  };
  ConfigBlocks packed;
  for (const auto& block : blocks) add(packed, block);
  // Many small blocks across several chunks, then one that outgrows the last of them.
  std::vector<Block> expected = blocks;
  for (int i = 0; i < 20000; ++i) {
    const Block block{false,
                      {"h-" + std::to_string(i), "h-" + std::to_string(i) + ".*"},
                      {{"user",
                        {"u" + std::to_string(i)},
                        "/home/me/.ssh/more.conf",
                        static_cast<std::size_t>(i)}}};
    add(packed, block);
    expected.push_back(block);
  }
  Block last{false, {"last"}, {}};
  for (int i = 0; i < 8; ++i)
    last.options.push_back({"identityfile", {std::string(50000, 'k')}, "/x", 20});
  add(packed, last);
  expected.push_back(last);
  EXPECT_EQ(read_back(packed), expected);

  const ConfigBlocks copy = packed;
  EXPECT_EQ(read_back(copy), expected);
}

TEST(ConfigBlocks, ABlockWithoutOptionsIsDropped) {
  ConfigBlocks packed;
  packed.open_global();
  packed.open_host(std::vector<std::string>{"empty"});
  packed.open_host(std::vector<std::string>{"kept"});
  packed.add_option("port", std::vector<std::string>{"22"}, "c", 3, false);
  packed.open_host(std::vector<std::string>{"empty-at-the-end"});
  packed.close_block();
  const auto read = read_back(packed);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(read[0].global);
  EXPECT_EQ(read[1].patterns, std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace pel
