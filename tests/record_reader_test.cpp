/*
 * Checks how strictly JSON text is read into the model structs and plain numbers, mostly by
 * comparing exact error messages. Text goes through json_form::parse, then either get<T>() for a
 * whole record or record_reader::read_value for one value, and a failure in either step surfaces
 * as an Error whose message the helpers hand back as a string. Two complete wizard records, one as
 * an object and one as an array, are the base that many error cases edit by text replacement.
 * Other tests cover the nesting limit, the values that arrive in the fields, and numbers at the
 * edges of their types.
 */
#include <gtest/gtest.h>

#include <functional>

#include "error.h"
#include "models.h"
#include "record_reader.h"
#include "text.h"

namespace harvoke {
namespace {

using models::ExposeOptions;
using models::ProjectScan;
using models::WizardConfig;

// The error message of reading `text` as T, or "" when it reads.
template <class T>
std::string read_error(const std::string& text) {
  try {
    // Syntax faults and conversion faults both end up in the catch below, so a case can't tell
    // which step failed except by the message. Exceptions other than Error pass through and fail
    // the test.
    json_form::parse(text).get<T>();
    return "";
  } catch (const Error& e) {
    return e.message();
  }
}

// Kept without spaces because the cases search it for exact pieces such as "mode":"auto", with the
// comma after it. Changing a value or the spacing here means checking the search texts in
// ErrorTable too.
const std::string kWizard =
    R"({"mode":"auto","stack":"laravel","php_version":"8.3","node_version":"22","package_manager":"npm",)"
    R"("dev_command":"npm run dev","database":"mysql","cache":"redis","queue":"database","web_server":"nginx",)"
    R"("domain":"shop.test","use_hosts":true})";

// The same twelve fields by position, in the order of the object above: element 0 is the mode,
// element 11 is use_hosts.
const std::string kWizardArray =
    R"(["manual","javascript","8.4","20","pnpm","pnpm run dev","none","none","none","auto","app.test",false])";

TEST(StrictRecords, ErrorTable) {
  struct Case {
    std::string what;
    // Deferred, so that each read runs inside the loop at the end, next to the name of its case.
    std::function<std::string()> read;
    std::string error;
  };
  // The search text should occur exactly once in the record. "{" does, so replacing it puts extra
  // keys in front of the real ones.
  const auto wizard_with = [](const std::string& from, const std::string& to) {
    return text::replace_all(kWizard, from, to);
  };
  const auto wizard_array_with = [](const std::string& from, const std::string& to) {
    return text::replace_all(kWizardArray, from, to);
  };
  const std::vector<Case> cases{
      {"wizard object", [&] { return read_error<WizardConfig>(kWizard); }, ""},
      {"wizard array", [&] { return read_error<WizardConfig>(kWizardArray); }, ""},
      {"unknown keys are skipped, even repeated",
       [&] { return read_error<WizardConfig>(wizard_with("{", R"({"extra":1,"extra":2,)")); }, ""},
      {"missing field", [&] { return read_error<WizardConfig>(wizard_with(R"("mode":"auto",)", "")); },
       "missing field `mode`"},
      {"duplicate field",
       [&] { return read_error<WizardConfig>(wizard_with(R"("domain":)", R"("domain":"x","domain":)")); },
       "duplicate field `domain`"},
      {"keys that look like the reader's own duplicate marks are plain unknown keys",
       [&] {
         return read_error<WizardConfig>(
             wizard_with("{", R"({"\u0001duplicate:domain":1,"\u00ffduplicate:domain":2,"\ufffdduplicate:domain":3,)"));
       },
       ""},
      {"duplicate after a type fault: the first fault wins",
       [&] { return read_error<WizardConfig>(wizard_with(R"("mode":"auto")", R"("mode":1,"mode":"auto")")); },
       "invalid type: integer `1`, expected `auto` or `manual`"},
      {"variant case", [&] { return read_error<WizardConfig>(wizard_with(R"("auto")", R"("Auto")")); },
       "unknown variant `Auto`, expected `auto` or `manual`"},
      {"boolean as text", [&] { return read_error<WizardConfig>(wizard_with("true}", R"("true"})")); },
       "invalid type: string \"true\", expected a boolean"},
      {"required text as null", [&] { return read_error<WizardConfig>(wizard_with(R"("8.3")", "null")); },
       "invalid type: null, expected a string"},
      {"array too short", [&] { return read_error<WizardConfig>(wizard_array_with(",false]", "]")); },
       "invalid length 11, expected struct WizardConfig with 12 elements"},
      {"array too long", [&] { return read_error<WizardConfig>(wizard_array_with("false]", "false,null]")); },
       "invalid length 13, expected fewer elements in array"},
      {"array element of the wrong type", [&] { return read_error<WizardConfig>(wizard_array_with("\"8.4\"", "8.4")); },
       "invalid type: floating point `8.4`, expected a string"},
      {"not a record", [] { return read_error<WizardConfig>(R"("auto")"); },
       "invalid type: string \"auto\", expected struct WizardConfig"},
      {"null is not a record", [] { return read_error<ExposeOptions>("null"); },
       "invalid type: null, expected struct ExposeOptions"},
      {"empty options", [] { return read_error<ExposeOptions>("{}"); }, ""},
      {"options of nulls", [] { return read_error<ExposeOptions>(R"({"password":null,"timeout_minutes":null})"); },
       ""},
      {"options array", [] { return read_error<ExposeOptions>(R"([null,30])"); }, ""},
      {"options array too short", [] { return read_error<ExposeOptions>("[]"); },
       "invalid length 0, expected struct ExposeOptions with 2 elements"},
      {"negative minutes", [] { return read_error<ExposeOptions>(R"({"timeout_minutes":-1})"); },
       "invalid value: integer `-1`, expected u32"},
      {"minutes beyond 32 bits", [] { return read_error<ExposeOptions>(R"({"timeout_minutes":4294967296})"); },
       "invalid value: integer `4294967296`, expected u32"},
      {"fractional minutes", [] { return read_error<ExposeOptions>(R"({"timeout_minutes":1.5})"); },
       "invalid type: floating point `1.5`, expected u32"},
      {"scan array too short", [] { return read_error<ProjectScan>("[]"); },
       "invalid length 0, expected struct ProjectScan with 26 elements"},
      {"warnings of the wrong type",
       [] { return read_error<ProjectScan>(R"({"warnings":["ok",3]})"); }, "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(), c.error) << c.what;
}

TEST(StrictRecords, NestingIsLimited) {
  // Gives balanced empty arrays: nested(3) is "[[[]]]", which is three levels deep.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit is inclusive: exactly kMaxDepth levels still parse, and one more is an Error.
  EXPECT_NO_THROW(json_form::parse(nested(json_form::kMaxDepth)));
  EXPECT_THROW(json_form::parse(nested(json_form::kMaxDepth + 1)), Error);

  // What lies beyond the limit is cut off as null; a sibling after it is kept.
  const auto bounded = json_form::parse_bounded(R"({"a":)" + nested(100000) + R"(,"b":)" + nested(3) + "}");
  EXPECT_TRUE(bounded.too_deep);
  EXPECT_EQ(bounded.value.at("b").dump(), "[[[]]]");
  auto level = bounded.value.at("a");
  // The surrounding object uses up one level, so "a" may keep only kMaxDepth - 1 arrays. With a
  // limit of 4, the count would start at 1, pass three arrays and stop at 4 on the null.
  std::size_t depth = 1;  // the object
  while (level.is_array()) {
    // The child is copied out first, because at(0) refers into the very value being replaced. The
    // deepest array kept must hold the null placeholder, since at(0) throws on an empty array.
    level = Json(level.at(0));
    ++depth;
  }
  EXPECT_EQ(depth, json_form::kMaxDepth);
  EXPECT_TRUE(level.is_null());
}

TEST(StrictRecords, WizardValues) {
  const auto config = json_form::parse(kWizardArray).get<WizardConfig>();
  EXPECT_EQ(config.mode, models::WizardMode::Manual);
  EXPECT_EQ(config.stack, models::ProjectStack::Javascript);
  EXPECT_EQ(config.dev_command, "pnpm run dev");
  EXPECT_EQ(config.web_server, models::WebServerType::Auto);
  EXPECT_EQ(config.domain, "app.test");
  EXPECT_FALSE(config.use_hosts);
  EXPECT_EQ(json_form::parse(kWizard).get<WizardConfig>().database, models::DatabaseType::Mysql);
  // 4294967295 is the largest value 32 unsigned bits can hold; ErrorTable rejects the number after
  // it.
  EXPECT_EQ(json_form::parse(R"({"timeout_minutes":4294967295})").get<ExposeOptions>().timeout_minutes, 4294967295u);
}

TEST(StrictRecords, ScanOptionalFieldsMayBeMissingButRequiredOnesMayNot) {
  ProjectScan scan;
  scan.path = "/p";
  scan.name = "p";
  scan.php_version = "8.4";
  scan.app_url = "http://p.test";
  scan.suggested_domain = "p.test";
  scan.warnings = {"a", "b"};
  // Writing the struct out and reading it back must give an equal struct, including the optional
  // fields left unset here.
  Json json = scan;
  EXPECT_EQ(json.get<ProjectScan>(), scan);

  json.erase("app_url");
  // An unknown key goes in together with the missing app_url, so one read shows that neither is a
  // fault.
  json["added_by_the_interface"] = true;
  const auto without_url = json.get<ProjectScan>();
  EXPECT_EQ(without_url.app_url, std::nullopt);
  EXPECT_EQ(without_url.warnings, scan.warnings);

  json.erase("warnings");
  // app_url is still missing at this point, yet the message names only `warnings`, the required
  // field. The dump is needed because read_error takes text.
  EXPECT_EQ(read_error<ProjectScan>(json_form::dump(json)), "missing field `warnings`");
}

// The message of reading `text` as T, or the value read as compact JSON.
template <class T>
std::string number_read(const std::string& text) {
  try {
    T value{};
    record_reader::read_value(json_form::parse(text), value);
    // Writing the value back as JSON shows the type it was read into: "2" read as a double comes
    // back as "2.0".
    return Json(value).dump();
  } catch (const Error& e) {
    return e.message();
  }
}

TEST(StrictRecords, NumberReaders) {
  // The reads happen while this list is being built; the loop only compares. Several inputs sit at
  // a type's edge: 9223372036854775808 is one past the largest int64_t, and 18446744073709551615
  // is the largest uint64_t.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {number_read<int64_t>("-5"), "-5"},
      {number_read<int64_t>("9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64"},
      {number_read<int64_t>("1.5"), "invalid type: floating point `1.5`, expected i64"},
      {number_read<uint64_t>("18446744073709551615"), "18446744073709551615"},
      {number_read<uint64_t>("-1"), "invalid value: integer `-1`, expected u64"},
      {number_read<uint64_t>("\"1\""), "invalid type: string \"1\", expected u64"},
      {number_read<int32_t>("-2147483648"), "-2147483648"},
      {number_read<int32_t>("2147483648"), "invalid value: integer `2147483648`, expected i32"},
      {number_read<double>("2"), "2.0"},
      {number_read<double>("null"), "invalid type: null, expected f64"},
      {number_read<Json>("[1,{\"a\":null}]"), "[1,{\"a\":null}]"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST(StrictRecords, SignedWholeNumbersBuiltInCode) {
  // A Json built from int64_t holds a signed number even when it is positive, so the readers must
  // range-check signed values as well. The unsigned read comes first, which is why -1 reports u32
  // although it would fit an int32_t.
  const auto read = [](const Json& json) {
    try {
      uint32_t u = 0;
      record_reader::read_value(json, u);
      int32_t i = 0;
      record_reader::read_value(json, i);
      return std::to_string(u) + " " + std::to_string(i);
    } catch (const Error& e) {
      return e.message();
    }
  };
  EXPECT_EQ(read(Json(int64_t{30})), "30 30");
  EXPECT_EQ(read(Json(int64_t{-1})), "invalid value: integer `-1`, expected u32");
  // Cut to 32 bits, 4294967296 would become 0 and look like a valid value.
  EXPECT_EQ(read(Json(int64_t{4294967296})), "invalid value: integer `4294967296`, expected u32");
  int32_t i = 0;
  // Read directly, because 2147483648 fits a uint32_t and only the int32_t read may refuse it.
  // Truncated, it would turn into -2147483648.
  EXPECT_THROW(record_reader::read_value(Json(int64_t{2147483648}), i), Error) << "no silent truncation";
}

}  // namespace
}  // namespace harvoke
