/*
 * Checks how files bundled with the interface are found, labelled and unpacked. A request path is
 * matched to an entry in a list of assets, the content type comes from the entry's path, and its
 * brotli bytes are decompressed and held against the recorded size. Lookup and type tests use
 * dummy bytes, while the unpacking tests compress their own text.
 */
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "error.h"
#include "shell/web_assets.h"

namespace harvoke::shell {
namespace {

const unsigned char kBytes[] = {'x'};

// Only the paths matter here: the shared byte is not valid brotli, and the lookups never unpack
// it.
const std::vector<WebAsset> kSite = {
    {"index.html", kBytes},
    {"assets/index-4f2a.js", kBytes},
    {"harvoke-icon.svg", kBytes},
    {"about.html", kBytes},
    {"docs/index.html", kBytes},
};

TEST(WebAssets, RequestPathsFindTheirFileOrThePage) {
  struct Case {
    std::string request;
    std::string served;
  };
  // An exact path wins, with or without the leading slash. Otherwise "/about" finds about.html and
  // "/docs" finds the index.html in that folder, and whatever is left gets the main page, even a
  // missing script.
  const std::vector<Case> cases = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/index-4f2a.js", "assets/index-4f2a.js"},
      {"assets/index-4f2a.js", "assets/index-4f2a.js"},
      {"/harvoke-icon.svg", "harvoke-icon.svg"},
      {"/about", "about.html"},
      {"/docs", "docs/index.html"},
      // The interface's routes load the page, so a reload shows the same screen.
      {"/wizard", "index.html"},
      {"/project/0b7c6a4e-5d1f-4c33-9f0e-2a8d7b1c9e10", "index.html"},
      {"/project/0b7c6a4e/profiling", "index.html"},
      {"/assets/missing.js", "index.html"},
      {"//index.html", "index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const WebAsset* asset = find_web_asset(kSite, c.request);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, c.served);
  }
}

TEST(WebAssets, WithoutAPageAMissingFileIsNotFound) {
  const std::vector<WebAsset> no_page = {{"assets/app.js", kBytes}};
  EXPECT_EQ(find_web_asset(no_page, "/wizard"), nullptr);
  EXPECT_EQ(find_web_asset(no_page, "/"), nullptr);
  // Shows that the two misses above come from the absent page and not from a list that cannot be
  // searched.
  ASSERT_NE(find_web_asset(no_page, "/assets/app.js"), nullptr);
}

TEST(WebAssets, ContentTypesFollowTheExtension) {
  struct Case {
    std::string path;
    std::string type;
  };
  // ICON.PNG shows that case does not matter, and assets.d/LICENSE that a dot in a folder name is
  // no extension. Unknown extensions get the general binary type.
  const std::vector<Case> cases = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/index-4f2a.js", "text/javascript; charset=utf-8"},
      {"assets/index-9c1d.css", "text/css; charset=utf-8"},
      {"harvoke-icon.svg", "image/svg+xml"},
      {"icons/ICON.PNG", "image/png"},
      {"fonts/inter.woff2", "font/woff2"},
      {"assets.d/LICENSE", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
  }
}

// The size goes in as the room available and comes back as the bytes used, so the buffer must be
// cut to it or unused bytes would follow the stream.
std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(WebAssets, FilesAreDecompressedOnEveryRead) {
  std::string page = "<!doctype html><title>Harvoke</title>";
  for (int i = 0; i < 200; ++i) page += "<p>line " + std::to_string(i) + "</p>\n";
  const std::vector<unsigned char> packed = brotli(page);
  // Makes sure the input really is compressed, so returning the stored bytes unchanged could not
  // pass.
  ASSERT_LT(packed.size(), page.size() / 4);
  const WebAsset asset{"index.html", packed, page.size()};
  EXPECT_EQ(decompressed(asset), page);
  // A second read must give the same text, so the first may not use up the asset.
  EXPECT_EQ(decompressed(asset), page);
}

TEST(WebAssets, BytesThatDoNotDecompressToTheirSizeFail) {
  const std::vector<unsigned char> packed = brotli("body { color: red }");
  const std::vector<unsigned char> cut(packed.begin(), packed.end() - 2);
  // The text is 19 bytes long. The cases are a stream missing its last two bytes, a whole stream
  // with a size one too small and one too large, and a byte that is no stream at all.
  for (const WebAsset& asset : {WebAsset{"style.css", cut, 19}, WebAsset{"style.css", packed, 18},
                                WebAsset{"style.css", packed, 20}, WebAsset{"style.css", kBytes, 1}}) {
    EXPECT_THROW(decompressed(asset), Error) << asset.bytes.size() << " bytes for " << asset.size;
  }
}

}  // namespace
}  // namespace harvoke::shell
