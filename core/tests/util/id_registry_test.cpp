/*
 * Exercises a registry that hands out 32-bit ids and holds entries under them. Ids come from
 * next_id, while entries go in under ids the tests pick and leave by id, by condition or by
 * replacement. The last test stores entries that call back into the registry as they die, so their
 * order of leaving and dying matters.
 */
#include "util/id_registry.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

namespace pel {
namespace {

TEST(IdRegistry, IdsCountUpFromTheFirstAndWrapAround) {
  IdRegistry<int> from_zero;
  EXPECT_EQ(from_zero.next_id(), 0u);
  EXPECT_EQ(from_zero.next_id(), 1u);

  IdRegistry<int> from_one(1);
  EXPECT_EQ(from_one.next_id(), 1u);

  // Started at 4294967295, the counter gives that id and then 0, so an id can come round again
  // while an older entry still holds it.
  IdRegistry<int> near_the_end(std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(near_the_end.next_id(), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(near_the_end.next_id(), 0u);
}

TEST(IdRegistry, EntriesAreFoundCopiedAndTakenOnce) {
  IdRegistry<std::string> registry;
  registry.insert(0, "zero");
  registry.insert(7, "seven");
  registry.insert(0, "zero again");  // a wrapped-around id replaces the old entry
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry.find(0), "zero again");
  EXPECT_EQ(registry.find(3), std::nullopt);

  EXPECT_EQ(registry.take(7), "seven");
  EXPECT_EQ(registry.take(7), std::nullopt);
  EXPECT_EQ(registry.find(7), std::nullopt);
  EXPECT_EQ(registry.size(), 1u);
}

TEST(IdRegistry, SelectsByEntryInIdOrder) {
  IdRegistry<std::string> registry;
  for (auto [id, text] : {std::pair{5u, "web"}, std::pair{2u, "db"}, std::pair{9u, "web"}})
    registry.insert(id, text);
  EXPECT_EQ(registry.values(), (std::vector<std::string>{"db", "web", "web"}));
  auto is_web = [](const std::string& entry) { return entry == "web"; };
  EXPECT_EQ(registry.find_id_if(is_web), 5u);
  EXPECT_EQ(registry.find_id_if([](const std::string& entry) { return entry.empty(); }),
            std::nullopt);

  EXPECT_EQ(registry.take_if(is_web), (std::vector<std::string>{"web", "web"}));
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.find(2), "db");
}

// An entry whose destructor asks the registry again, as a closing connection may: destroyed
// under the registry's lock, it would deadlock.
struct AsksOnDestruction {
  IdRegistry<std::shared_ptr<AsksOnDestruction>>* registry;
  std::size_t* seen;
  ~AsksOnDestruction() { *seen = registry->size(); }
};

TEST(IdRegistry, EntriesThatLeaveAreDestroyedOutsideTheLock) {
  IdRegistry<std::shared_ptr<AsksOnDestruction>> registry;
  std::size_t seen = 99;
  // The registry gets the only reference, so an entry dies as soon as the registry and the call's
  // result let go of it.
  auto entry = [&] { return std::make_shared<AsksOnDestruction>(&registry, &seen); };

  registry.insert(1, entry());
  registry.insert(1, entry());
  EXPECT_EQ(seen, 1u) << "the replaced entry";

  registry.insert(2, entry());
  seen = 99;
  // The result is dropped at once, so both entries die in this statement, after both have left:
  // the last destructor to run writes 0.
  registry.take_if([](const auto&) { return true; });
  EXPECT_EQ(seen, 0u) << "entries taken by a condition";

  registry.insert(3, entry());
  seen = 99;
  registry.take(3);
  EXPECT_EQ(seen, 0u) << "an entry taken by id";
}

}  // namespace
}  // namespace pel
