#include "transfer/endpoint/endpoint.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/peers.h"
#include "transfer_fixture.h"
#include "util/runtime.h"

namespace pel::test {
namespace {

namespace fs = std::filesystem;

class EndpointSides : public ::testing::TestWithParam<Side> {
 protected:
  void SetUp() override {
    PEL_NEED_PEER(sftp_server_installed(), "openssh-sftp-server");
    sides_ = std::make_unique<TransferFixture>();
    side_ = sides_->side(GetParam());
  }
  std::unique_ptr<TransferFixture> sides_;
  EndpointPtr side_;
};

TEST_P(EndpointSides, FreeNamesNumberTheStemAndKeepTheExtension) {
  for (const char* taken :
       {"a.txt", "a (2).txt", "a (4).txt", "photos.2024", "archive.tar.gz", ".env", "plain"})
    write_file(sides_->root() / taken, "");
  fs::create_symlink("nowhere", sides_->root() / "broken");
  struct Case {
    const char* name;
    bool is_folder;
    const char* expected;
  };
  const Case cases[] = {
      {"a.txt", false, "a (3).txt"},
      {"photos.2024", true, "photos.2024 (2)"},
      {"archive.tar.gz", false, "archive.tar (2).gz"},
      {".env", false, ".env (2)"},
      {"plain", false, "plain (2)"},
      {"broken", false, "broken (2)"},  // a broken link still takes its name
      {"free.txt", false, "free.txt"},
  };
  std::string folder = sides_->root().string();
  for (const auto& c : cases) {
    auto chosen = block_on(side_->unique_dest_name(folder, c.name, c.is_folder));
    EXPECT_EQ(chosen, (sides_->root() / c.expected).string()) << c.name;
  }
}

TEST_P(EndpointSides, ScanListsItemsInPreOrderByteOrder) {
  for (const char* file : {"top/B/x", "top/a", "top/C"}) write_file(sides_->root() / file, "12345");
  auto items = block_on(side_->scan((sides_->root() / "top").string()));
  std::vector<std::string> order;
  for (const auto& item : items) {
    std::string joined;
    for (const auto& name : item.components) joined += "/" + name;
    order.push_back(
        joined + (item.kind == ScanItem::Kind::folder ? " dir" : " " + std::to_string(item.size)));
  }
  EXPECT_EQ(order, (std::vector<std::string>{" dir", "/B dir", "/B/x 5", "/C 5", "/a 5"}));
}

TEST_P(EndpointSides, BaseNamesIgnoreTrailingSlashes) {
  EXPECT_EQ(side_->basename("/home/user/docs/"), "docs");
  EXPECT_EQ(side_->basename("/home/user/docs"), "docs");
  EXPECT_EQ(side_->item_path("/r", {"a", "b"}), "/r/a/b");
  EXPECT_EQ(side_->item_path("/r", {}), "/r");
}

INSTANTIATE_TEST_SUITE_P(Sides, EndpointSides, ::testing::Values(Side::local, Side::remote),
                         [](const auto& info) {
                           return info.param == Side::local ? "Local" : "Remote";
                         });

}  // namespace
}  // namespace pel::test
