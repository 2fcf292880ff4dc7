#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/web_assets.h"

namespace harvoke::shell {
namespace {

const unsigned char kBytes[] = {'x'};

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
  ASSERT_NE(find_web_asset(no_page, "/assets/app.js"), nullptr);
}

TEST(WebAssets, ContentTypesFollowTheExtension) {
  struct Case {
    std::string path;
    std::string type;
  };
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

}  // namespace
}  // namespace harvoke::shell
