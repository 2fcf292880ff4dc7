/*
 * Holds example tables for the scanner's text rules: slugs from names, the tidying of domains, the
 * local suffix test, the host in an APP_URL and the full check of a domain. The functions work on
 * plain strings, so a row is just an input and its exact result. Refusal takes different forms: an
 * empty string, false or nullopt in the first four, and a thrown Error in
 * validate_local_dev_domain, whose test compares the message instead.
 */
#include <gtest/gtest.h>

#include "error.h"
#include "scanner.h"

namespace harvoke {
namespace {

// Each character that is neither letter nor number turns into one hyphen and runs are not merged,
// so two spaces give "my--app". Hyphens at the ends are then dropped, which can leave an empty
// slug that the caller has to replace.
TEST(Slugify, Examples) {
  struct Case {
    std::string name;
    std::string slug;
  };
  const std::vector<Case> cases{
      {"My App", "my-app"},
      {"My  App", "my--app"},
      {"Foo_Bar.x2", "foo-bar-x2"},
      {"--Hello--", "hello"},
      {"Café Ünïcode", "café-ünïcode"},
      {"123", "123"},
      {"!!!", ""},
      {"", ""},
      {"ΟΔΟΣ", "οδος"},            // final sigma
      {"İstanbul", "i-stanbul"},    // İ lower-cases to i and a combining dot, which is no letter
      {"Ⅻ ½ ٣", "ⅻ-½-٣"},          // letter, other and decimal numbers in any script
      {"日本 App", "日本-app"},
      {"tab\there\x01", "tab-here"},
  };
  for (const auto& c : cases) EXPECT_EQ(scanner::slugify(c.name), c.slug) << c.name;
}

// Only trailing dots go; a leading one stays, as ".local" shows. The no-break space counts as
// white space too.
TEST(NormalizeDomain, Examples) {
  EXPECT_EQ(scanner::normalize_domain("  Example.TEST..\t"), "example.test");
  EXPECT_EQ(scanner::normalize_domain(".local"), ".local");
  EXPECT_EQ(scanner::normalize_domain("\u00a0 ...  "), "");
}

// The suffix must follow a dot, so "mytest" and bare "test" are refused while ".test" passes;
// localhost also stands alone.
TEST(IsLocalDevDomain, SuffixAloneDecides) {
  for (const std::string accepted : {"LOCALHOST.", "app.localhost", "a.b.internal", "x.example", "shop.local",
                                     "a.invalid", "my.test", ".test"}) {
    EXPECT_TRUE(scanner::is_local_dev_domain(accepted)) << accepted;
  }
  for (const std::string refused : {"myapp.dev", "local", "mytest", "", "localhost.com", "test"}) {
    EXPECT_FALSE(scanner::is_local_dev_domain(refused)) << refused;
  }
}

TEST(DomainFromAppUrl, Examples) {
  struct Case {
    std::string url;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases{
      {"http://shop.test:8000/admin", "shop.test"},
      {"'https://My.App.Test'", "My.App.Test"},
      {"\"http://quoted.test\"", "quoted.test"},
      {"  \"'https://mixed.test/'\"  ", "mixed.test"},
      {"bare.test", "bare.test"},
      {"ftp://files.test", "ftp"},
      {"HTTP://upper.test", "upper.test"},
      {"Https://Mixed.Test:443", "Mixed.Test"},
      {"https://", std::nullopt},
      {"http://:8000", std::nullopt},
      {"   ", std::nullopt},
      {"\"\"", std::nullopt},
      {"http://[::1]:8000/x", "[::1]"},
      {"[fe80::1]", "[fe80::1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(scanner::domain_from_app_url(c.url), c.host) << c.url;
}

TEST(ValidateLocalDevDomain, Examples) {
  const std::string kEmpty = "Enter a domain name.";
  const std::string kLong = "Domain is too long.";
  const std::string kHostOnly = "Use a hostname only (no http:// or port).";
  const std::string kLabels = "Use lowercase letters, numbers and hyphens (e.g. api.myapp.local).";
  const auto public_suffix = [](const std::string& suffix) {
    return "Use a local dev domain such as .local or .test — not a public suffix like " + suffix + ".";
  };
  // 253 bytes: three labels of 63 bytes, one of 56 and "test", with the dots.
  const std::string longest = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                              std::string(56, 'd') + ".test";
  ASSERT_EQ(longest.size(), 253u);

  struct Case {
    std::string input;
    std::string result;  // the accepted domain, or the message
  };
  const std::vector<Case> cases{
      {"", kEmpty},
      {"   ", kEmpty},
      {"...", kEmpty},
      {longest, longest},
      {"x" + longest, kLong},
      {"http://" + std::string(247, 'a'), kLong},
      {"http://myapp.test", kHostOnly},
      {"a.test:8000", kHostOnly},
      {"a/b.test", kHostOnly},
      {"a..test", kLabels},
      {".a.test", kLabels},
      {"-a.test", kLabels},
      {"a-.test", kLabels},
      {"my_app.test", kLabels},
      {"café.test", kLabels},
      {std::string(64, 'a') + ".test", kLabels},
      {std::string(63, 'a') + ".test", std::string(63, 'a') + ".test"},
      {"localhost", "localhost"},
      {" LocalHost. ", "localhost"},
      {"myapp.com", public_suffix(".com")},
      {"myapp", public_suffix(".myapp")},
      {"API.MyApp.Local", "api.myapp.local"},
      {"  MyApp.Test.  ", "myapp.test"},
  };
  for (const auto& c : cases) {
    // Holds either the accepted domain or the message, so one comparison covers both outcomes and
    // a failure shows which of them happened.
    std::string result;
    try {
      result = scanner::validate_local_dev_domain(c.input);
    } catch (const Error& e) {
      result = e.message();
    }
    EXPECT_EQ(result, c.result) << c.input;
  }
}

}  // namespace
}  // namespace harvoke
