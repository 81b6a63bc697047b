/*
 * Follows front-end files from packing to the answer for a request. A small sample is packed into
 * compressed streams and script hashes, turned into a table, and then asked for by request path;
 * an answer carries the decoded bytes, a type and, for HTML, a content security policy. Further
 * tests cover the parts underneath: percent-decoding, finding inline scripts, the form of the
 * hashes and the generated source text.
 */
#include "host/asset_table.h"

#include <gtest/gtest.h>

#include "host/asset_pack.h"
#include "util/app_error.h"

namespace pel {
namespace {

// Three script tags cover the cases that matter to the policy: inline text with white space at
// both ends, a tag with a source and no text of its own, and an upper-case tag with an unrelated
// attribute.
const std::string start_page =
    "<!doctype html><html><head>"
    "<script>  document.documentElement.dataset.theme = 'dark';\n</script>"
    "<script type=\"module\" crossorigin src=\"/assets/index.js\"></script>"
    "<SCRIPT nonce-less>second()</SCRIPT>"
    "</head><body><div id=\"root\"></div></body></html>";

// A small front end laid out as the real one is: a start page with inline scripts, module
// scripts, a style sheet, a picture and a nested page.
PackedAssets sample_assets() {
  return pack_assets(
      {
          {"/index.html", start_page},
          {"/assets/index.js", "import('/assets/lazy.js');"},
          {"/assets/lazy.js", "export const lazy = 1;"},
          {"/assets/index.css", "body{}"},
          {"/logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest"},
          {"/docs/index.html", "<p>docs</p>"},
          {"/about.html", "<p>about</p>"},
          {"/fonts/inter.woff2", "wOF2 font bytes"},
      },
      5);
}

TEST(AssetTable, RequestPathsFindTheirEntriesInTheFixedOrderOfTries) {
  auto packed = sample_assets();
  auto table = packed.table();
  struct Case {
    const char* request;
    const char* entry;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/settings", "/index.html"},  // unknown paths get the start page
      {"/assets/index.css", "/assets/index.css"},
      {"/assets/index.css/", "/assets/index.css"},  // one trailing slash is dropped
      {"/about", "/about.html"},                    // key + ".html"
      {"/docs", "/docs/index.html"},                // key + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/assets/", "/index.html"},     // "assets" has neither form: start page
      {"/%61bout", "/about.html"},     // percent-decoded before the lookup
      {"/logo.png//", "/index.html"},  // only one trailing slash goes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_path_for_request(table, c.request), std::optional<std::string>(c.entry))
        << c.request;
  }
  // Unknown paths fall back to the start page, so a table without one has nothing to offer and
  // gives no path at all.
  AssetTable without_start;
  without_start.entries.emplace("/a.css", table.entries.at("/assets/index.css"));
  EXPECT_EQ(asset_path_for_request(without_start, "/missing"), std::nullopt);
}

TEST(AssetTable, HtmlAnswersCarryThePolicyWithPageAndScriptFileHashes) {
  auto packed = sample_assets();
  auto table = packed.table();
  auto asset = resolve_asset(table, "/", app_content_security_policy());
  ASSERT_TRUE(asset);
  // The table holds compressed streams, so equal bytes show that the answer was decoded.
  EXPECT_EQ(std::string(asset->bytes.begin(), asset->bytes.end()), start_page);
  EXPECT_EQ(asset->mime_type, "text/html");
  ASSERT_TRUE(asset->content_security_policy);
  // The inline hashes cover the exact text between the tags, white space included; the script
  // file hashes come in path order.
  const std::string expected_script_src =
      "script-src 'self' " + csp_sha256("  document.documentElement.dataset.theme = 'dark';\n") +
      " " + csp_sha256("second()") + " " + csp_sha256("import('/assets/lazy.js');") + " " +
      csp_sha256("export const lazy = 1;");
  // Inline hashes come first in page order, then those of the script files, with "index.js" before
  // "lazy.js". A browser blocks a script whose text differs from its hash by even one blank.
  EXPECT_EQ(
      *asset->content_security_policy,
      "connect-src 'self'; default-src 'self'; font-src 'self' data:; img-src 'self' data:; " +
          expected_script_src + "; style-src 'self' 'unsafe-inline'");

  // A page without inline scripts still gets every script file's hash.
  auto docs = resolve_asset(table, "/docs/", app_content_security_policy());
  ASSERT_TRUE(docs && docs->content_security_policy);
  // The file hash follows 'self' directly, so the start page's inline hashes have not leaked into
  // this page's policy.
  EXPECT_NE(docs->content_security_policy->find("script-src 'self' " +
                                                csp_sha256("import('/assets/lazy.js');")),
            std::string::npos);
}

TEST(AssetTable, OtherAnswersHaveNoPolicyAndATypeFromSignatureOrExtension) {
  auto packed = sample_assets();
  auto table = packed.table();
  struct Case {
    const char* request;
    const char* type;
  } cases[] = {
      {"/assets/index.css", "text/css"},
      {"/assets/index.js", "text/javascript"},
      {"/logo.png", "image/png"},
      {"/fonts/inter.woff2", "application/font-woff"},
  };
  // Scripts and style sheets get no policy of their own; it belongs to the page that loads them.
  for (const auto& c : cases) {
    auto asset = resolve_asset(table, c.request, app_content_security_policy());
    ASSERT_TRUE(asset) << c.request;
    EXPECT_EQ(asset->mime_type, c.type) << c.request;
    EXPECT_FALSE(asset->content_security_policy) << c.request;
  }
  const std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The signature outweighs the extension: ".bin" with PNG bytes is a picture, while ".bin"
  // without bytes gets the general binary type.
  EXPECT_EQ(mime_type_for("/picture.bin", png_signature), "image/png");
  EXPECT_EQ(mime_type_for("/data.bin", {}), "application/octet-stream");
}

TEST(AssetTable, AStreamThatDoesNotDecodeIsAnErrorNotGarbage) {
  auto packed = sample_assets();
  auto stream = packed.compressed.at("/assets/index.css");
  // Half a stream starts out valid and ends too early, unlike the junk below. Returning the part
  // decoded so far would serve a cut-off page.
  stream.resize(stream.size() / 2);
  AssetTable table;
  // Stored as the start page so that the request for "/" reaches the damaged stream.
  table.entries.emplace("/index.html", stream);
  EXPECT_THROW(resolve_asset(table, "/", app_content_security_policy()), AppError);
  const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_THROW(brotli_decode(junk), AppError);
}

TEST(AssetTable, PercentDecodingLeavesBrokenEscapesAlone) {
  // An escape needs two hex digits of either case. "100%" has none after the sign, "%zz" has no
  // hex digits and "%4" has one too few, so all three stay as written. The last case decodes to
  // three bytes that form one character.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a%20b", "a b"},
               {"%2F%2f", "//"},
               {"100%", "100%"},
               {"%zz%4", "%zz%4"},
               {"%e2%82%ac", "\xe2\x82\xac"}};
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(AssetPack, HashesAreInPolicyForm) {
  // The policy form is the algorithm name, a dash and padded Base64, with the single quotes as
  // part of the value.
  EXPECT_EQ(csp_sha256(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(AssetPack, InlineScriptsAreOnlyThoseWithoutASource) {
  EXPECT_EQ(inline_scripts(start_page),
            (std::vector<std::string>{"  document.documentElement.dataset.theme = 'dark';\n",
                                      "second()"}));
  // "scripts" is a different tag and "data-src" a different attribute, so only the second element
  // counts as an inline script.
  EXPECT_EQ(inline_scripts("<scripts>x</scripts><script data-src=1>y</script>"),
            (std::vector<std::string>{"y"}));
  // Blanks around the equals sign still make it a source, and a script that is never closed yields
  // nothing.
  EXPECT_EQ(inline_scripts("<script src = 'a.js'></script><script>"), std::vector<std::string>{});
}

TEST(AssetPack, TheGeneratedSourceNamesEveryEntryAndHash) {
  auto packed = sample_assets();
  std::string source = asset_table_source(packed);
  for (const auto& [path, stream] : packed.compressed) {
    EXPECT_NE(source.find("\"" + path + "\""), std::string::npos) << path;
  }
  // One hash from an inline script and one from a script file, since the policy needs both kinds
  // at run time.
  EXPECT_NE(source.find(csp_sha256("second()")), std::string::npos);
  EXPECT_NE(source.find(csp_sha256("export const lazy = 1;")), std::string::npos);
}

}  // namespace
}  // namespace pel
