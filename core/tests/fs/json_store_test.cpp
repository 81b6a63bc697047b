/*
 * Tests JSON files kept on disk at two levels. The load helper reads a Settings record through the
 * document functions, which tell a missing file from a damaged one and name the path in their
 * errors. Store adds reading, updating and replacing of a whole value, tried here with a list of
 * numbers. Its updates read, change and write under a lock shared by stores of the same file, so
 * the last test runs many of them at once from several threads.
 */
#include "fs/json_store.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "util/app_error.h"

namespace pel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A reading record in the stores' manner: unknown keys ignored, missing keys defaulted.
struct Settings {
  std::string theme = "pel-dark";
  double font_size = 13.0;

  // Starts from a default record and passes its values as fallbacks, so {"theme": "light"} gives
  // the theme light and the font size 13.0.
  static Settings from_json(const JsonValue& value) {
    Settings out;
    out.theme = read_member_or<std::string>(value, "theme", out.theme);
    out.font_size = read_member_or<double>(value, "fontSize", out.font_size);
    return out;
  }
};

// Nothing is returned for a missing file alone; damage comes out as an AppError from one of the
// two steps. The path goes into the second step too, because by then just the parsed document is
// left and the error must still name the file.
std::optional<Settings> load(const fs::path& path) {
  auto document = read_store_document(path);
  if (!document) return std::nullopt;
  return read_store_record(path, *document,
                           [](const JsonValue& root) { return read_json<Settings>(root); });
}

TEST(JsonStore, AMissingFileReadsAsNothingAndAnEmptyObjectAsDefaults) {
  TempDir dir;
  EXPECT_FALSE(load(dir / "settings.json").has_value());
  EXPECT_FALSE(fs::exists(dir / "settings.json")) << "reading writes nothing";

  test::write_text(dir / "settings.json", "{}\n");
  auto settings = load(dir / "settings.json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->theme, "pel-dark");
  EXPECT_EQ(settings->font_size, 13.0);

  // A version other than 1 and an unknown key do not stop the file from being read.
  test::write_text(dir / "settings.json", R"({"version": 7, "theme": "light", "future": [1]})");
  EXPECT_EQ(load(dir / "settings.json")->theme, "light");
}

TEST(JsonStore, ADamagedFileFailsWithItsPathAndIsLeftAsItIs) {
  // message_part is a piece of the expected error text, enough to tell which kind of damage was
  // found.
  struct Case {
    const char* label;
    std::string contents;
    const char* message_part;
  };
  const Case cases[] = {
      {"empty file", "", "empty"},
      {"only blanks", "  \n", "empty"},
      {"text after the object", "{} x", "end of input"},
      {"two objects", "{}\n{}", "end of input"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark"},
      {"wrong type", R"({"theme": 5})", "invalid type: integer `5`, expected a string"},
      {"repeated field", R"({"theme": "a", "theme": "b"})", "duplicate field `theme`"},
      {"not JSON", "theme = dark", "syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const auto path = dir / "settings.json";
    test::write_text(path, c.contents);
    // Caught by hand and not with EXPECT_THROW, because the variant and the text of the error are
    // checked as well.
    try {
      load(path);
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.variant(), ErrorVariant::other);
      // Searching backwards from position 0 finds the text at the very start or not at all, so
      // this means "begins with the path".
      EXPECT_EQ(e.message().rfind(path.string() + ": ", 0), 0u) << e.message();
      EXPECT_NE(e.message().find(c.message_part), std::string::npos) << e.message();
    }
    // The failed load must leave the file byte for byte, so that its contents can still be
    // rescued.
    EXPECT_EQ(test::read_text(path), c.contents);
  }
}

TEST(JsonStore, AFileThatCannotBeReadIsAnIoErrorNamingThePath) {
  TempDir dir;
  const auto folder = dir / "settings.json";
  // A folder in the file's place makes reading fail for every user, root included, which taking
  // away permissions would not.
  fs::create_directory(folder);
  try {
    read_store_document(folder);
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.variant(), ErrorVariant::io);
    EXPECT_EQ(e.message(), folder.string() + ": " + std::strerror(EISDIR));
  }
}

TEST(JsonStore, WritingCreatesTheFolderAndStoresTheDocumentWithANewline) {
  TempDir dir;
  const auto path = dir / "data" / "net.ternwick.pellmora" / "settings.json";
  // An ordered document keeps its keys as they were inserted, so version comes first in the text
  // compared below.
  ojson document;
  document["version"] = 1;
  document["theme"] = "pel-dark";
  document["fontSize"] = 13.0;
  write_store_document(path, document);
  // The number stays 13.0 and does not become 13, and the text ends with a newline.
  EXPECT_EQ(test::read_text(path),
            "{\n  \"version\": 1,\n  \"theme\": \"pel-dark\",\n  \"fontSize\": 13.0\n}\n");
  auto settings = load(path);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->font_size, 13.0);
}

// A list of numbers kept as {"version": 1, "numbers": [...]}.
using Numbers = std::vector<int>;
// The four parts are the file name, the value of a missing file, the reader and the writer. The
// reader gives an empty list when the key "numbers" is absent.
constexpr StoreFormat<Numbers> kNumbersFormat{
    "numbers.json", [] { return Numbers{}; },
    [](const JsonValue& root) { return read_member_or<Numbers>(root, "numbers", {}); },
    [](const Numbers& numbers) {
      ojson document;
      document["version"] = 1;
      document["numbers"] = numbers;
      return document;
    }};

TEST(Store, UpdateWritesWhatTheChangeLeavesAndNothingWhenItRefusesOrFails) {
  TempDir dir;
  Store<Numbers> store(dir / "data", kNumbersFormat);
  EXPECT_EQ(store.path(), dir / "data" / "numbers.json");
  EXPECT_EQ(store.read(), Numbers{});
  EXPECT_FALSE(fs::exists(store.path())) << "reading writes nothing";

  // update answers the value as it now stands, here the empty list with 1 added.
  EXPECT_EQ(store.update([](Numbers& numbers) { numbers.push_back(1); }), Numbers{1});
  EXPECT_EQ(test::read_text(store.path()),
            "{\n  \"version\": 1,\n  \"numbers\": [\n    1\n  ]\n}\n");

  // A compare-and-replace whose expectation no longer holds.
  const Numbers expected{7};
  // A change that returns false refuses: nothing is stored and the current value {1} comes back.
  // The earlier change returned nothing, which counts as consent.
  auto kept = store.update([&](Numbers& numbers) {
    if (numbers != expected) return false;
    numbers = {8};
    return true;
  });
  EXPECT_EQ(kept, Numbers{1});

  // The 2 is added before the error is thrown, yet the read below finds {1}: a change that fails
  // half-way does not reach the file.
  EXPECT_THROW(store.update([](Numbers& numbers) {
    numbers.push_back(2);
    throw AppError::invalid("number");
  }),
               AppError);
  EXPECT_EQ(store.read(), Numbers{1});
}

TEST(Store, ADamagedFileFailsAnUpdateUnlessItMayStartEmpty) {
  TempDir dir;
  Store<Numbers> store(dir.path(), kNumbersFormat);
  // An array cut off in the middle, as damaged as a file can be while still looking like the
  // format.
  test::write_text(store.path(), "{\"numbers\": [1,");
  EXPECT_THROW(store.read(), AppError);
  EXPECT_THROW(store.update([](Numbers& numbers) { numbers.push_back(2); }), AppError);
  EXPECT_EQ(test::read_text(store.path()), "{\"numbers\": [1,");

  // With start_empty the damaged contents are given up and the change works on an empty list, so
  // the result is {2} alone.
  auto written =
      store.update([](Numbers& numbers) { numbers.push_back(2); }, WhenDamaged::start_empty);
  EXPECT_EQ(written, Numbers{2});
  EXPECT_EQ(store.read(), Numbers{2});

  test::write_text(store.path(), "[");
  // A replacement does not depend on the old value, so a damaged file does not hinder it.
  store.replace({3, 4});
  EXPECT_EQ(store.read(), (Numbers{3, 4}));
}

TEST(Store, StoresOfOneFileShareItsLockAndOtherFilesNeverWait) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by copy because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      // A store of its own per thread, as each command makes one.
      Store<Numbers> store(dir.path(), kNumbersFormat);
      // Thread t adds the numbers from t * 25 to t * 25 + 24. Two updates that both read the same
      // old list would lose one of them, and the count would fall short of 8 * 25 = 200.
      for (int i = 0; i < kEach; ++i)
        store.update([&](Numbers& numbers) { numbers.push_back(t * kEach + i); });
    });
  }
  for (auto& thread : threads) thread.join();
  auto numbers = Store<Numbers>(dir.path(), kNumbersFormat).read();
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kEach)) << "no update was lost";

  // The lock of another folder's file is another lock: using it inside an update would
  // deadlock if the two were one.
  Store<Numbers> here(dir / "here", kNumbersFormat);
  Store<Numbers> there(dir / "there", kNumbersFormat);
  // The inner update runs while the outer one holds its own lock, and its answer {5} becomes the
  // outer value.
  here.update([&](Numbers& numbers) { numbers = there.update([](Numbers& n) { n = {5}; }); });
  EXPECT_EQ(here.read(), Numbers{5});
}

}  // namespace
}  // namespace pel
