#include "env_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "process.h"
#include "support/ci_skip.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace harvoke::env_file {
namespace {

namespace fs = std::filesystem;
using Map = std::map<std::string, std::string>;
using testing::error_of;

// Debian's phpdotenv (php-vlucas-phpdotenv), the reader Laravel uses, loading FOLDER/.env.
constexpr const char* kLaravelReader =
    "require '/usr/share/php/Dotenv/autoload.php';"
    "echo json_encode(Dotenv\\Dotenv::createArrayBacked($argv[1])->load(),"
    " JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES);";

// What Laravel's reader makes of `text`; none when php is not installed.
std::optional<Map> laravel_reads(const std::string& text) {
  if (!process::find_program("php")) return std::nullopt;
  testing::TempDir dir;
  dir.write(".env", text);
  process::Command php;
  php.program = "php";
  php.args = {"-r", kLaravelReader, dir.path().string()};
  const auto output = process::run(php);
  EXPECT_TRUE(output.success()) << output.stderr_text() << output.stdout_text();
  Map values;
  if (!output.success()) return values;
  const auto loaded = nlohmann::json::parse(output.stdout_bytes);
  for (const auto& [key, value] : loaded.items()) {
    if (value.is_string()) values[key] = value.get<std::string>();  // null: the key was unset
  }
  return values;
}

// Without php the checks against Laravel's reader are skipped (under CI=true, failed).
constexpr const char* kNoPhp = "php is not installed (scripts/setup installs php-cli and php-vlucas-phpdotenv)";

struct ReadCase {
  std::string text;
  Map values;
};

// Texts Laravel accepts: the reader agrees with phpdotenv on each.
const std::vector<ReadCase> kLaravelTexts = {
    {"\xEF\xBB\xBF" "APP_URL=http://a.test\n", {{"APP_URL", "http://a.test"}}},
    {"export DB_HOST=db\nexport  APP_ENV=local\n", {{"DB_HOST", "db"}, {"APP_ENV", "local"}}},
    {"DB_CONNECTION=mysql # local\nA=foo#bar\nB=#all comment\n", {{"DB_CONNECTION", "mysql"}, {"A", "foo"}, {"B", ""}}},
    {"DB_HOST='my\"db\"host'\nA='x y' # c\nB='$x \\n'\n", {{"DB_HOST", "my\"db\"host"}, {"A", "x y"}, {"B", "$x \\n"}}},
    {"A=\"a \\\"q\\\" \\\\ \\$x \\t\\n\" # c\n", {{"A", "a \"q\" \\ $x \t\n"}}},
    {"DB_PORT = 5432\r\n  # c=1\r\n\r\nA=it's\r\nB=\r\n\"QUOTED\"=q\r\n", {{"DB_PORT", "5432"}, {"A", "it's"}, {"B", ""}, {"QUOTED", "q"}}},
    {"A=1\nA=2\nB=1\nB\n", {{"A", "2"}}},
    {"KEY=\"-----BEGIN-----\nab=c\n-----END-----\"\nNEXT=1\n", {{"KEY", "-----BEGIN-----\nab=c\n-----END-----"}, {"NEXT", "1"}}},
    {"A=Caf\xC3\xA9\nB=\"\xE2\x82\xAC\"\n", {{"A", "Caf\xC3\xA9"}, {"B", "\xE2\x82\xAC"}}},
};

TEST(EnvRead, ReadsAsLaravelDoes) {
  for (const auto& c : kLaravelTexts) EXPECT_EQ(parse(c.text), c.values) << c.text;
}

TEST(EnvRead, LaravelsOwnReaderAgrees) {
  const auto probe = laravel_reads("");
  if (!probe) SKIP_OR_FAIL_UNDER_CI(kNoPhp);
  for (const auto& c : kLaravelTexts) EXPECT_EQ(laravel_reads(c.text), c.values) << c.text;
}

// Texts Laravel refuses as a whole are read for what they plainly mean.
TEST(EnvRead, LinesLaravelRefusesAreReadLeniently) {
  const std::vector<ReadCase> cases = {
      {"APP_NAME=My Shop App  # c\n", {{"APP_NAME", "My Shop App"}}},
      {"A=\"a\\qb\"\nB='open\nC=\"x\"y\n", {{"A", "a\\qb"}, {"B", "open"}, {"C", "x"}}},
      {"bad name=1\n=2\nOK=3\n", {{"OK", "3"}}},
      {"A=\"never closed\nB=1\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.values) << c.text;
}

TEST(EnvRead, FilesWithInvalidUtf8AreRead) {
  testing::TempDir dir;
  dir.write(".env", "APP_NAME=\"Caf\xE9\"\nDB_CONNECTION=mysql\n");
  EXPECT_EQ(project_value(dir.path().string(), "APP_NAME"), "Caf\xEF\xBF\xBD");
  EXPECT_EQ(project_value(dir.path().string(), "DB_CONNECTION"), "mysql");
  EXPECT_EQ(project_value(dir.path().string(), "MISSING"), std::nullopt);
  EXPECT_EQ(project_value((dir.path() / "none").string(), "DB_CONNECTION"), std::nullopt);
  EXPECT_EQ(error_of([&] { read(dir.path() / "nope"); }), "Could not read " + (dir.path() / "nope").string());

  // A fifo under the name is unreadable, not a wait for a writer that never comes.
  fs::remove(dir.path() / ".env");
  ASSERT_EQ(mkfifo((dir.path() / ".env").c_str(), 0600), 0);
  EXPECT_EQ(project_value(dir.path().string(), "DB_CONNECTION"), std::nullopt);
}

// A container may make .env a link to a file of the user's: its lines never reach the program.
TEST(EnvRead, ProjectValuesComeOnlyFromInsideTheProject) {
  testing::TempDir dir;
  const auto project = dir.path() / "shop";
  dir.write("home/notes", "APP_URL=http://outside\n");
  dir.write("shop/shared/.env", "APP_URL=http://inside\n");
  fs::create_symlink("../home/notes", project / ".env");
  EXPECT_EQ(project_value(project.string(), "APP_URL"), std::nullopt);
  fs::remove(project / ".env");
  fs::create_symlink("shared/.env", project / ".env");
  EXPECT_EQ(project_value(project.string(), "APP_URL"), "http://inside");
}

// ---- The rewrite ----

TEST(EnvRewrite, KeysAreReplacedAtTheEndAndOtherLinesKeepTheirPlace) {
  const Values values = {{"DB_HOST", "harvoke-shop-db"}, {"DB_PORT", "5432"}};
  struct Case {
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"APP_NAME=Shop\nDB_HOST=127.0.0.1\nDB_PORT=3306\nDB_DATABASE=shop\n",
       "APP_NAME=Shop\nDB_DATABASE=shop\nDB_HOST=harvoke-shop-db\nDB_PORT=5432\n"},
      // Only lines that start exactly with "KEY=" go.
      {"  DB_HOST=a\nexport DB_HOST=b\nDB_HOST =c\nDB_HOST_EXTRA=1\n# DB_HOST=d\ndb_host=e\n",
       "  DB_HOST=a\nexport DB_HOST=b\nDB_HOST =c\nDB_HOST_EXTRA=1\n# DB_HOST=d\ndb_host=e\nDB_HOST=harvoke-shop-db\n"
       "DB_PORT=5432\n"},
      {"", "DB_HOST=harvoke-shop-db\nDB_PORT=5432\n"},
      {"\n", "DB_HOST=harvoke-shop-db\nDB_PORT=5432\n"},
      {"A=1\r\nDB_HOST=x\r\nB=2\rC=3\r\n", "A=1\nB=2\nC=3\nDB_HOST=harvoke-shop-db\nDB_PORT=5432\n"},
      {"A=1", "A=1\nDB_HOST=harvoke-shop-db\nDB_PORT=5432\n"},
      {"A=1\n\n\nB=2\n", "A=1\n\n\nB=2\nDB_HOST=harvoke-shop-db\nDB_PORT=5432\n"},
      {"DB_HOST=1\nDB_HOST=2\n", "DB_HOST=harvoke-shop-db\nDB_PORT=5432\n"},
      {"\xEF\xBB\xBF" "DB_HOST=1\nA=1\n", "\xEF\xBB\xBF" "A=1\nDB_HOST=harvoke-shop-db\nDB_PORT=5432\n"},
      // A value spanning lines goes whole; a line inside another's value is that value's.
      {"DB_HOST=\"a\nb=c\"\nKEY=\"x\nDB_PORT=1\"\n", "KEY=\"x\nDB_PORT=1\"\nDB_HOST=harvoke-shop-db\nDB_PORT=5432\n"},
      // A line an earlier writer left opening a value that never closes goes alone.
      {"DB_HOST='pa=\"ss'\nREDIS_HOST=r\n", "REDIS_HOST=r\nDB_HOST=harvoke-shop-db\nDB_PORT=5432\n"},
  };
  for (const auto& [before, after] : cases) EXPECT_EQ(rewrite(before, values), after) << before;
}

TEST(EnvRewrite, RefusesWhatLaravelCouldNotReadBack) {
  EXPECT_EQ(error_of([] { rewrite("A=1\nNOTE=\"open\nB=2\n", {{"DB_HOST", "x"}}); }),
            "The quoted value on line 2 of .env never closes, so Laravel reads nothing after it. Close it and start "
            "again.");
  EXPECT_EQ(error_of([] { rewrite("", {{"DB_PASSWORD", std::string("a\0b", 3)}}); }),
            "The value for DB_PASSWORD holds a NUL byte, which .env cannot carry.");
}

// Values written plain where nothing would be misread, else quoted.
TEST(EnvRewrite, ValuesAreQuotedWhereLaravelsReaderNeedsIt) {
  struct Case {
    std::string value;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"mulvox", "DB_PASSWORD=mulvox"},
      {"p@ss:w/rd,+=%!", "DB_PASSWORD=p@ss:w/rd,+=%!"},
      {"", "DB_PASSWORD="},
      {"two words", "DB_PASSWORD='two words'"},
      {"a#b", "DB_PASSWORD='a#b'"},
      {"${APP_KEY}$x", "DB_PASSWORD='${APP_KEY}$x'"},
      {"back\\slash", "DB_PASSWORD='back\\slash'"},
      {"caf\xC3\xA9", "DB_PASSWORD='caf\xC3\xA9'"},
      {"pa=\"ss", "DB_PASSWORD=\"pa=\\\"ss\""},
      {"it's $5 \"now\" \\", "DB_PASSWORD=\"it's \\$5 \\\"now\\\" \\\\\""},
      {"line\nbreak\r", "DB_PASSWORD=\"line\\nbreak\\r\""},
  };
  for (const auto& [value, line] : cases) {
    EXPECT_EQ(rewrite("A=1\n", {{"DB_PASSWORD", value}}), "A=1\n" + line + "\n") << value;
  }
}

// Every value written reads back exactly, under this reader and under Laravel's.
TEST(EnvRewrite, WrittenValuesReadBackUnderLaravelsReader) {
  const std::vector<std::string> tricky = {
      "pa=\"ss",       "pa='ss",         "both ' and \" quotes", "=\"",          "#hash",       "a #b",
      "$dollar",       "${APP_KEY}",     "x${APP_KEY}y$",        "back\\slash\\", "\\\"",       "\\\\n",
      "tab\there",     "caf\xC3\xA9 \xE2\x82\xAC", " padded ",   "",             "two\nlines\r", "\"quoted\"",
      "'single'",      "export X=1",     "\\$x",                 "\f\v",
  };
  // The .env an earlier writer left: its password line opened a value that swallowed the rest.
  Values values = {{"DB_PASSWORD", "pa=\"ss"}};
  for (std::size_t i = 0; i < tricky.size(); ++i) values.emplace_back("V" + std::to_string(i), tricky[i]);
  values.emplace_back("REDIS_HOST", "after-them-all");
  const std::string text = rewrite("APP_KEY=base64:k\nDB_PASSWORD='pa=\"ss'\n", values);

  Map expected{{"APP_KEY", "base64:k"}};
  for (const auto& [key, value] : values) expected[key] = value;
  EXPECT_EQ(parse(text), expected) << text;
  const auto laravel = laravel_reads(text);
  if (!laravel) SKIP_OR_FAIL_UNDER_CI(kNoPhp);
  EXPECT_EQ(*laravel, expected) << text;
}

}  // namespace
}  // namespace harvoke::env_file
