/*
 * Runs the semantic version parser and the composer constraint check over tables of texts.
 * Accepted versions are compared field by field and then printed back to the same text, while
 * refused ones must throw Error. A constraint is asked about one PHP 8 minor at a time, and the
 * answers are gathered into a short string of digits.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error.h"
#include "semver.h"

namespace harvoke::semver {
namespace {

TEST(Semver, ParsesReleasesPreReleasesAndBuilds) {
  struct Case {
    std::string text;
    std::uint64_t major, minor, patch;
    std::string pre_release, build;
  };
  // Zeros may lead in a build ("001") but not in a numeric pre-release part ("1.2.3-01" is refused
  // below); "0a" passes because it is not all digits. The last row is the largest 64-bit number,
  // and the refusals hold the one after it.
  const std::vector<Case> cases = {
      {"0.1.15", 0, 1, 15, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x-y.0a", 1, 0, 0, "x-y.0a", ""},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0+001", 1, 0, 0, "", "001"},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Version version = parse(c.text);
    EXPECT_EQ(version.major, c.major);
    EXPECT_EQ(version.minor, c.minor);
    EXPECT_EQ(version.patch, c.patch);
    EXPECT_EQ(version.pre_release, c.pre_release);
    EXPECT_EQ(version.build, c.build);
    EXPECT_EQ(to_string(version), c.text);
  }
}

TEST(Semver, RefusesTextsThatAreNoSemanticVersion) {
  for (const std::string text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", "1.2.3-", "1.2.3+", "1.2.3-01",
        "1.2.3-a..b", "1.2.3-a_b", "1.2.-3", "1.2.3 ", " 1.2.3", "1.2.x", "18446744073709551616.0.0"}) {
    // The brackets make an empty text or a blank at either end visible in the failure message.
    EXPECT_THROW(parse(text), Error) << "[" << text << "]";
  }
}

// Which PHP 8 minors a composer constraint lets in; none for a text that is no constraint.
TEST(ComposerConstraint, AdmitsMinorReleases) {
  struct Case {
    std::string constraint;
    std::string admitted;  // of 8.0 to 8.5, the minors admitted; "?" when unreadable
  };
  // A minor counts as soon as one of its patch releases fits: "^8.0.2" still admits 0, and "!=8.2"
  // still admits 2. "~8.1.0" stays within 8.1, whereas "~8.1" runs on to 8.5. An empty result
  // means readable but admitting none of the six, which differs from "?".
  const std::vector<Case> cases = {
      {"^7.3|^8.0", "012345"},   {"^8.0.2", "012345"},   {"^8.1", "12345"},       {">=8.1", "12345"},
      {"^8.2 || ^8.3", "2345"},  {"~8.1.0", "1"},        {"~8.1", "12345"},       {"8.2.*", "2"},
      {"8.*", "012345"},         {"*", "012345"},        {">=8.1 <8.4", "123"},   {">= 8.1, < 8.4", "123"},
      {">8.3", "345"},           {">8.3.0 <8.4", "3"},   {"<=8.1", "01"},         {"<8.1", "0"},
      {"8.0 - 8.2", "012"},      {"8.0 - 8.2.5", "012"}, {"8.2.3", "2"},          {"=8.3", "3"},
      {"^7.4", ""},              {"^9.0", ""},           {">=8.4@dev", "45"},     {"^8.2-dev", "2345"},
      {"v8.3.*", "3"},           {"!=8.2", "012345"},    {"^0.1", ""},            {"8.1 or so", "?"},
      {"", "?"},                 {"^", "?"},             {"8.*.1", "?"},          {"^8.1|", "?"},
  };
  for (const auto& c : cases) {
    std::string admitted;
    for (std::uint64_t minor = 0; minor <= 5; ++minor) {
      const auto answer = admits_minor(c.constraint, 8, minor);
      if (!answer) {
        admitted = "?";
        break;
      }
      if (*answer) admitted += std::to_string(minor);
    }
    EXPECT_EQ(admitted, c.admitted) << c.constraint;
  }
}

}  // namespace
}  // namespace harvoke::semver
