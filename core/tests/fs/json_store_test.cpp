#include "fs/json_store.h"

#include <gtest/gtest.h>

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

  static Settings from_json(const JsonValue& value) {
    Settings out;
    out.theme = read_member_or<std::string>(value, "theme", out.theme);
    out.font_size = read_member_or<double>(value, "fontSize", out.font_size);
    return out;
  }
};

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

  test::write_text(dir / "settings.json", R"({"version": 7, "theme": "light", "future": [1]})");
  EXPECT_EQ(load(dir / "settings.json")->theme, "light");
}

TEST(JsonStore, ADamagedFileFailsWithItsPathAndIsLeftAsItIs) {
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
    try {
      load(path);
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.variant(), ErrorVariant::other);
      EXPECT_EQ(e.message().rfind(path.string() + ": ", 0), 0u) << e.message();
      EXPECT_NE(e.message().find(c.message_part), std::string::npos) << e.message();
    }
    EXPECT_EQ(test::read_text(path), c.contents);
  }
}

TEST(JsonStore, AFileThatCannotBeReadIsAnIoErrorNamingThePath) {
  TempDir dir;
  const auto folder = dir / "settings.json";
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
  ojson document;
  document["version"] = 1;
  document["theme"] = "pel-dark";
  document["fontSize"] = 13.0;
  write_store_document(path, document);
  EXPECT_EQ(test::read_text(path),
            "{\n  \"version\": 1,\n  \"theme\": \"pel-dark\",\n  \"fontSize\": 13.0\n}\n");
  auto settings = load(path);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->font_size, 13.0);
}

}  // namespace
}  // namespace pel
