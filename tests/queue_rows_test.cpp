/*
 * Checks how text printed by database clients, Redis and RabbitMQ becomes job records, failed-job
 * records and counts. The first tests cover the small readers of counts, times, class names and
 * line ends; the later ones feed in whole rows and listings, whose expected values depend on those
 * same rules. Record tests share one path: a reader turns text into records, as_json prints them,
 * and compact reprints the expected literal in the same form so that two strings can be compared.
 * The current time is passed to the readers that need it, so no result depends on the clock. The
 * tests share no mutable state and can run in any order.
 */
#include "queue_rows.h"

#include <gtest/gtest.h>

#include <limits>

namespace harvoke::queue_manager {
namespace {

// The literals in the row tests are placed around this value: 1000000 is available now, 1000001 is
// one second ahead, and 999400 is exactly 600 seconds ago. Changing it means changing those rows
// too.
constexpr int64_t kNow = 1'000'000;

// Records compared through their JSON forms, which name every field.
template <class Record>
std::string as_json(const std::vector<Record>& records) {
  // Starting from an explicit array makes an empty vector print as [], which is what the cases
  // with rejected rows compare against.
  Json list = Json::array();
  for (const auto& record : records) list.push_back(record);
  return json_form::dump(list);
}
// Parsing and dumping again drops the line breaks and indentation of the raw literals, so expected
// JSON can be wrapped freely. Malformed expected text makes the parse fail instead of comparing
// unequal.
std::string compact(const std::string& json) { return json_form::dump(Json::parse(json)); }

TEST(QueueRowsTest, ParseCount) {
  // A line that is no valid count is passed over and the next one is tried: "count" gives way to
  // 7, and 4294967296, one above the uint32_t maximum, gives way to 9. When no line fits, as with
  // "-3" or empty input, the result is 0.
  const std::vector<std::pair<std::string, uint32_t>> cases{
      {"\n  12  \n", 12}, {"count\n7\n", 7}, {"-3\n", 0},   {"", 0},
      {"+5", 5},          {"4294967296\n9", 9}, {"1\r\n", 1}, {"4294967295", 4294967295u},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed input tells which case
  // failed.
  for (const auto& [text, count] : cases) EXPECT_EQ(parse_count(text), count) << text;
}

TEST(QueueRowsTest, ParseUnix) {
  constexpr int64_t max = std::numeric_limits<int64_t>::max();
  constexpr int64_t min = std::numeric_limits<int64_t>::min();
  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Numbers beyond int64_t are
  // clamped to its limits, even when they overflow a double as -1e400 does, and 1e-400 underflows
  // to 0. Blank text, the NULL markers, inf, nan, hexadecimal and trailing letters give no time at
  // all, which callers can tell apart from 0.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases{
      {"1700000000", 1700000000}, {" +42 ", 42},       {"-5", -5},          {"1700000000.6", 1700000001},
      {"2.5", 3},                 {"-2.5", -3},        {"1e3", 1000},       {".4", 0},
      {"", std::nullopt},         {"  ", std::nullopt}, {"\\N", std::nullopt}, {"NULL", std::nullopt},
      {"null", std::nullopt},     {"abc", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
      {"0x10", std::nullopt},     {"12abc", std::nullopt}, {"1e30", max},    {"-1e400", min},
      {"1e-400", 0},              {"9223372036854775808", max},
  };
  for (const auto& [text, time] : cases) EXPECT_EQ(parse_unix(text), time) << text;
}

TEST(QueueRowsTest, ExtractJobClass) {
  // The name is found even in a payload that is cut short: in the third case the displayName value
  // has no closing quote, so commandName is used. A space after the colon is enough to miss the
  // name, hence "Unknown job" for the fourth case. Escaped backslashes come back as single ones.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"uuid":"u","displayName":"App\\Jobs\\SendMail","job":"x"})", R"(App\Jobs\SendMail)"},
      {R"({"data":{"commandName":"App\\Jobs\\Build"}})", R"(App\Jobs\Build)"},
      {R"({"commandName":"Fallback","displayName":"Open)", "Fallback"},
      {R"({"displayName": "Spaced"})", "Unknown job"},
      {"not json", "Unknown job"},
  };
  for (const auto& [payload, name] : cases) EXPECT_EQ(extract_job_class(payload), name) << payload;
}

TEST(QueueRowsTest, TruncateKeepsAtMost240CharactersOnOneLine) {
  EXPECT_EQ(truncate(std::string(240, 'a')), std::string(240, 'a'));
  EXPECT_EQ(truncate(std::string(241, 'a')), std::string(240, 'a') + "…");
  // Each carriage return and each line feed becomes its own space, so "\r\n" leaves two spaces and
  // a lone "\n" one.
  EXPECT_EQ(truncate("first\r\nsecond\nthird"), "first  second third");
  std::string accented;
  // The limit counts characters, not bytes. "é" takes two bytes in UTF-8, so 241 of them are 482
  // bytes, and keeping 240 characters means keeping 480 bytes. A cut at 240 bytes would fail here.
  for (int i = 0; i < 241; ++i) accented += "é";
  EXPECT_EQ(truncate(accented), accented.substr(0, 480) + "…");
}

TEST(QueueRowsTest, JsonValueToStringAndLineEnds) {
  EXPECT_EQ(json_value_to_string(Json(5)), "5");
  EXPECT_EQ(json_value_to_string(Json(-3)), "-3");
  EXPECT_EQ(json_value_to_string(Json(1.5)), "1.5");
  EXPECT_EQ(json_value_to_string(Json("x")), "x");
  // Types without a plain text form give no value rather than "null" or "true". Row readers can
  // then reject a row whose id is null.
  for (const auto& other : {Json(nullptr), Json(true), Json::array(), Json::object()}) {
    EXPECT_EQ(json_value_to_string(other), std::nullopt) << other.dump();
  }
  EXPECT_EQ(normalize_query_line("a\r\r"), "a");
  // Trailing carriage returns go first, then line feeds. That order clears "a\n\r" completely but
  // leaves "a\r" from "a\r\n", because the carriage return is no longer at the end when its turn
  // comes.
  EXPECT_EQ(normalize_query_line("a\n\r"), "a");
  EXPECT_EQ(normalize_query_line("a\r\n"), "a\r");
}

// Shared by the two job row tests. The name is printed when a case fails, and an expected "[]"
// means the row is dropped.
struct RowCase {
  std::string name;
  std::string line;
  std::string expected;  // JSON list of the jobs read
};

// One row of the batch form, its values joined by tabs as the clients print them.
std::string batch_row(const std::vector<std::string>& values) {
  // The separator depends on the row built so far being non-empty, so the first value must not be
  // empty: {"", "q"} would give "q" with no tab. Empty values further on keep their place.
  std::string row;
  for (const auto& value : values) row += (row.empty() ? "" : "\t") + value;
  return row;
}

// What mysql and mariadb -N -B print inside a value (and the SQLite reader alike): \\, \t, \n
// and \0 decoded, nothing else; the NULL markers stay as printed.
TEST(QueueRowsTest, BatchFieldsDecodeTheClientsEscapes) {
  using Fields = std::vector<std::string>;
  // Decoding is a single pass from left to right: in \\t the two backslashes are used up as a
  // pair, so the t stays a letter. Unknown escapes and a lone backslash at the end are kept. The
  // explicit length 12 is needed because a plain literal would end at the embedded null character.
  const std::vector<std::pair<std::string, Fields>> cases{
      {R"(App\\Jobs\\Fail)", {R"(App\Jobs\Fail)"}},
      {R"(line\none\ttab)", {"line\none\ttab"}},
      {R"(nul\0 \x \N \)", {std::string("nul\0 \\x \\N \\", 12)}},
      {"NULL\t\\N\t\tZürich\r", {"NULL", "\\N", "", "Zürich\r"}},
      {R"(\\t is a backslash and a t)", {R"(\t is a backslash and a t)"}},
  };
  for (const auto& [line, fields] : cases) EXPECT_EQ(batch_fields(line), fields) << line;
}

// Rows of mysql -N -B or of the SQLite reader: id, queue, attempts, available_at, created_at,
// reserved_at, payload.
TEST(QueueRowsTest, BatchJobRows) {
  // A reservation time decides the state before the available time does: 999400 is 600 seconds old
  // and processing, 999399 is 601 seconds old and stuck. Without one, a job is pending up to and
  // including now and delayed after it. Backslashes shrink in two steps: four in the printed row
  // become two in the payload, and one in job_class. Six fields are enough, with an empty payload;
  // a row whose available time can't be read is dropped.
  const std::vector<RowCase> cases{
      {"pending, NULL as the clients print it",
       batch_row({"7", "default", "2", "999000", "998000", "NULL", R"({"displayName":"App\\\\Jobs\\\\A"})"}),
       R"([{"id":"7","queue":"default","job_class":"App\\Jobs\\A","state":"pending","attempts":2,
           "available_at":"999000","reserved_at":null,"created_at":"998000","stuck":false,
           "payload":"{\"displayName\":\"App\\\\Jobs\\\\A\"}"}])"},
      {"available now is pending, fields trimmed", batch_row({" 8 ", " emails ", "+1", " 1000000 ", "", "", "p"}),
       R"([{"id":"8","queue":"emails","job_class":"Unknown job","state":"pending","attempts":1,
           "available_at":"1000000","reserved_at":null,"created_at":null,"stuck":false,"payload":"p"}])"},
      {"delayed, NULL as the SQLite reader prints it", batch_row({"9", "default", "x", "1000001", "\\N", "\\N", "p"}),
       R"([{"id":"9","queue":"default","job_class":"Unknown job","state":"delayed","attempts":0,
           "available_at":"1000001","reserved_at":null,"created_at":null,"stuck":false,"payload":"p"}])"},
      {"reserved 600 seconds ago is processing", batch_row({"1", "q", "1", "0", "0", "999400"}),
       R"([{"id":"1","queue":"q","job_class":"Unknown job","state":"processing","attempts":1,
           "available_at":"0","reserved_at":"999400","created_at":"0","stuck":false,"payload":""}])"},
      {"reserved 601 seconds ago is stuck", batch_row({"1", "q", "1", "0", "0", "999399.0"}),
       R"([{"id":"1","queue":"q","job_class":"Unknown job","state":"stuck","attempts":1,
           "available_at":"0","reserved_at":"999399","created_at":"0","stuck":true,"payload":""}])"},
      {"a payload's tab, line break, backslash, carriage return and non-ASCII text come back exactly",
       batch_row({"2", "q", "0", "5", "5", "NULL", "a\\tb\\nc\\\\d é\r"}),
       R"([{"id":"2","queue":"q","job_class":"Unknown job","state":"pending","attempts":0,
           "available_at":"5","reserved_at":null,"created_at":"5","stuck":false,"payload":"a\tb\nc\\d é\r"}])"},
      {"extra fields are joined to the payload", batch_row({"2", "q", "0", "5", "5", "", "a", "b", "", "c"}),
       R"([{"id":"2","queue":"q","job_class":"Unknown job","state":"pending","attempts":0,
           "available_at":"5","reserved_at":null,"created_at":"5","stuck":false,"payload":"a\tb\t\tc"}])"},
      {"fewer than six fields", batch_row({"2", "q", "0", "5", "5"}), "[]"},
      {"unreadable available time", batch_row({"2", "q", "0", "soon", "5", ""}), "[]"},
  };
  for (const auto& row : cases) {
    // The leading line break adds a blank line, which must not produce a record. The false selects
    // the tab-separated form.
    EXPECT_EQ(as_json(read_job_rows("\n" + row.line + "\n", false, kNow)), compact(row.expected)) << row.name;
  }
}

// One line of psql output holding a json_build_object row.
TEST(QueueRowsTest, JsonJobRows) {
  // A missing available_at counts as 0 here, while an unreadable one drops a batch row. Times may
  // be numbers or texts and are rounded, so 999000.5 becomes 999001. Attempts must be a
  // non-negative number: both -1 and the text "2" give 0. A payload that isn't a string becomes
  // empty, but a bad id or queue drops the row.
  const std::vector<RowCase> cases{
      {"pending",
       R"({"id":3,"queue":"emails","attempts":1,"available_at":999000,"created_at":998000,"reserved_at":null,"payload":"{\"displayName\":\"X\"}"})",
       R"([{"id":"3","queue":"emails","job_class":"X","state":"pending","attempts":1,"available_at":"999000",
           "reserved_at":null,"created_at":"998000","stuck":false,"payload":"{\"displayName\":\"X\"}"}])"},
      {"times as texts and fractions, missing available time and payload",
       R"({"id":"a","queue":"q","attempts":-1,"created_at":"999000.5","reserved_at":999399.4})",
       R"([{"id":"a","queue":"q","job_class":"Unknown job","state":"stuck","attempts":0,"available_at":"0",
           "reserved_at":"999399","created_at":"999001","stuck":true,"payload":""}])"},
      {"delayed, attempts as text read as 0",
       R"({"id":4,"queue":"q","attempts":"2","available_at":"1000001","payload":7})",
       R"([{"id":"4","queue":"q","job_class":"Unknown job","state":"delayed","attempts":0,"available_at":"1000001",
           "reserved_at":null,"created_at":null,"stuck":false,"payload":""}])"},
      {"id missing", R"({"queue":"q","available_at":1})", "[]"},
      {"id of another type", R"({"id":null,"queue":"q"})", "[]"},
      {"queue not a string", R"({"id":1,"queue":5})", "[]"},
      {"not JSON", "7\tdefault\t0\t1\t1\t\\N", "[]"},
      {"not an object", "[1,2]", "[]"},
  };
  for (const auto& row : cases) {
    // The doubled carriage return checks that the line end is stripped before the line is read as
    // JSON.
    EXPECT_EQ(as_json(read_job_rows("\n" + row.line + "\r\r\n", true, kNow)), compact(row.expected)) << row.name;
  }
}

TEST(QueueRowsTest, FailedRows) {
  const std::string exception(300, 'e');
  // The 300-character exception must be cut to 240 characters plus the ellipsis, by the same rule
  // as truncate.
  const std::string preview = std::string(240, 'e') + "…";
  // Batch columns run id, uuid, connection, queue, payload, exception, failed_at, and all seven
  // are required. Unlike job rows, their outer spaces are kept, as in " 1". The preview turns line
  // breaks into spaces but keeps tabs. In the JSON form payload and exception may be missing,
  // while a missing failed_at or a null connection drops the row; a numeric failed_at becomes
  // text.
  const std::vector<std::tuple<std::string, bool, std::string, std::string>> cases{
      {"batch row, fields as they are", false,
       batch_row({" 1", "uuid-1", "redis", "default", R"({"displayName":"App\\\\Jobs\\\\A"})", exception,
                  "2024-01-01 10:00:00 "}),
       R"([{"id":" 1","uuid":"uuid-1","connection":"redis","queue":"default","job_class":"App\\Jobs\\A",
           "failed_at":"2024-01-01 10:00:00 ","exception_preview":")" + preview +
           R"(","payload":"{\"displayName\":\"App\\\\Jobs\\\\A\"}"}])"},
      {"batch row with a multi-line exception holding a tab, a backslash and non-ASCII text", false,
       batch_row({"3", "6f1c", "database", "default", R"({"displayName":"App\\\\Jobs\\\\Fail\\\\Über"})",
                  R"(RuntimeException: Zürich\tfailed in App\\Jobs\nStack trace:\n#0 {main})", "2026-12-17 10:00:00"}),
       R"([{"id":"3","uuid":"6f1c","connection":"database","queue":"default","job_class":"App\\Jobs\\Fail\\Über",
           "failed_at":"2026-12-17 10:00:00",
           "exception_preview":"RuntimeException: Zürich\tfailed in App\\Jobs Stack trace: #0 {main}",
           "payload":"{\"displayName\":\"App\\\\Jobs\\\\Fail\\\\Über\"}"}])"},
      {"tab row with six fields", false, "1\tu\tc\tq\tp\te", "[]"},
      {"JSON row", true,
       R"({"id":1,"uuid":"u-1","connection":"database","queue":"default","payload":"{\"commandName\":\"B\"}","exception":"Boom\nat line 3","failed_at":"2024-01-01T10:00:00"})",
       R"([{"id":"1","uuid":"u-1","connection":"database","queue":"default","job_class":"B",
           "failed_at":"2024-01-01T10:00:00","exception_preview":"Boom at line 3","payload":"{\"commandName\":\"B\"}"}])"},
      {"JSON row without payload and exception", true,
       R"({"id":"2","uuid":"u-2","connection":"c","queue":"q","failed_at":17})",
       R"([{"id":"2","uuid":"u-2","connection":"c","queue":"q","job_class":"Unknown job","failed_at":"17",
           "exception_preview":"","payload":""}])"},
      {"JSON row without failed_at", true, R"({"id":1,"uuid":"u","connection":"c","queue":"q"})", "[]"},
      {"JSON row with a null connection", true,
       R"({"id":1,"uuid":"u","connection":null,"queue":"q","failed_at":"t"})", "[]"},
      {"JSON form, line not JSON", true, "1\tu\tc\tq\tp\te\tt", "[]"},
  };
  for (const auto& [name, json_rows, line, expected] : cases) {
    EXPECT_EQ(as_json(read_failed_rows("  \n" + line + "\n", json_rows)), compact(expected)) << name;
  }
}

TEST(QueueRowsTest, RedisListing) {
  // Pending jobs take one line each, while delayed and reserved ones take two, the payload and
  // then its score. The line of spaces is skipped without using up a number, so B is still
  // redis-pending-1. A marker ends a pair that is still open, which is why D disappears and E
  // starts cleanly.
  const std::string output =
      "stray line before any marker\n"
      "__PENDING__\n"
      "{\"displayName\":\"A\"}\n"
      "   \n"
      "{\"displayName\":\"B\"}\r\n"
      "__DELAYED__\n"
      "{\"displayName\":\"C\"}\n"
      "1500\n"
      "{\"displayName\":\"D\"}\n"  // its score never came: dropped
      "__RESERVED__\n"
      "{\"displayName\":\"E\"}\n"
      "1000\n"
      "{\"displayName\":\"F\"}\n"
      "999\n"
      "{\"displayName\":\"G\"}\n"
      "1.5e3\n";
  // With now at 1000, a reserved score below it means stuck, with no 600-second allowance as in
  // the database rows. The score fills both available_at and reserved_at. Scores are read as whole
  // numbers, so 1.5e3 counts as 0, although parse_unix accepts exponents. Generated ids count from
  // 0 for pending and delayed jobs, but from 1 for reserved ones.
  const auto lists = read_redis_listing(output, "emails", 1000);
  EXPECT_EQ(as_json(lists.pending), compact(R"([
      {"id":"redis-pending-0","queue":"emails","job_class":"A","state":"pending","attempts":0,"available_at":null,
       "reserved_at":null,"created_at":null,"stuck":false,"payload":"{\"displayName\":\"A\"}"},
      {"id":"redis-pending-1","queue":"emails","job_class":"B","state":"pending","attempts":0,"available_at":null,
       "reserved_at":null,"created_at":null,"stuck":false,"payload":"{\"displayName\":\"B\"}"}])"));
  EXPECT_EQ(as_json(lists.delayed), compact(R"([
      {"id":"redis-delayed-0","queue":"emails","job_class":"C","state":"delayed","attempts":0,"available_at":"1500",
       "reserved_at":null,"created_at":null,"stuck":false,"payload":"{\"displayName\":\"C\"}"}])"));
  // A score equal to now is still processing; one below it is stuck; an unreadable score is 0.
  EXPECT_EQ(as_json(lists.processing), compact(R"([
      {"id":"redis-reserved-1","queue":"emails","job_class":"E","state":"processing","attempts":0,
       "available_at":"1000","reserved_at":"1000","created_at":null,"stuck":false,"payload":"{\"displayName\":\"E\"}"},
      {"id":"redis-reserved-2","queue":"emails","job_class":"F","state":"stuck","attempts":0,
       "available_at":"999","reserved_at":"999","created_at":null,"stuck":true,"payload":"{\"displayName\":\"F\"}"},
      {"id":"redis-reserved-3","queue":"emails","job_class":"G","state":"stuck","attempts":0,
       "available_at":"0","reserved_at":"0","created_at":null,"stuck":true,"payload":"{\"displayName\":\"G\"}"}])"));
}

// A job keeps the id Laravel gave it ("id", else "uuid") wherever it stands in the list.
TEST(QueueRowsTest, RedisJobsCarryTheirOwnIds) {
  // The first payload has a uuid and a nested id ahead of its own id, so taking the first match in
  // the text would give the wrong one. An empty id counts as absent. The generated id uses the
  // position in the list, so C is redis-pending-2 although the two jobs before it have ids of
  // their own.
  const std::string output =
      "__PENDING__\n"
      "{\"uuid\":\"u-1\",\"displayName\":\"A\",\"data\":{\"id\":\"nested\"},\"id\":\"Jx1\",\"attempts\":0}\n"
      "{\"uuid\":\"u-2\",\"displayName\":\"B\"}\n"
      "{\"displayName\":\"C\",\"id\":\"\"}\n"
      "__DELAYED__\n"
      "{\"displayName\":\"D\",\"id\":\"Jx4\"}\n"
      "1500\n"
      "__RESERVED__\n"
      "{\"displayName\":\"E\",\"id\":\"Jx5\"}\n"
      "900\n";
  const auto lists = read_redis_listing(output, "emails", 1000);
  std::vector<std::string> ids;
  // The lists are joined in this fixed order, which the expected ids follow.
  for (const auto* list : {&lists.pending, &lists.delayed, &lists.processing}) {
    for (const auto& job : *list) ids.push_back(job.id);
  }
  // The parentheses around the vector are needed because the preprocessor would otherwise split
  // the macro arguments at the commas inside the braces.
  EXPECT_EQ(ids, (std::vector<std::string>{"Jx1", "u-2", "redis-pending-2", "Jx4", "Jx5"}));
}

TEST(QueueRowsTest, RedisCounts) {
  // Fields are read by position. An empty or unreadable one becomes 0 without shifting those after
  // it, and missing ones at the end are 0 as well.
  const std::vector<std::pair<std::string, std::array<uint32_t, 4>>> cases{
      // pending, delayed, processing, stuck
      {"3\t1\t2\t1\n", {3, 1, 2, 1}},
      {"3\t1", {3, 1, 0, 0}},
      {"x\t1\t\t-1", {0, 1, 0, 0}},
      {"", {0, 0, 0, 0}},
  };
  for (const auto& [output, expected] : cases) {
    const auto counts = read_redis_counts(output);
    // Gathering the four counts into one array compares them together, in the order of the
    // expected columns.
    EXPECT_EQ((std::array{counts.pending, counts.delayed, counts.processing, counts.stuck}), expected) << output;
  }
}

TEST(QueueRowsTest, RabbitmqCounts) {
  // Counts are summed over the queues, so 2 and 3 ready messages give 5 pending. The sum stops at
  // the uint32_t maximum: 5000000000 plus 1 gives 4294967295 rather than wrapping to a small
  // number. Negative and fractional values add nothing, and an element that isn't an object is
  // skipped without losing the rest. Output that isn't a JSON array gives zeros instead of an
  // error.
  const std::vector<std::tuple<std::string, uint32_t, uint32_t>> cases{
      {R"([{"name":"a","messages_ready":2,"messages_unacknowledged":1},
           {"name":"b","messages_ready":3,"messages_unacknowledged":0}])",
       5, 1},
      {R"([{"messages_ready":-1,"messages_unacknowledged":1.5}])", 0, 0},
      {R"([{"messages_ready":5000000000},{"messages_ready":1}])", 4294967295u, 0},
      {R"([5,{"messages_ready":1}])", 1, 0},
      {R"({"messages_ready":1})", 0, 0},
      {"Error: unable to connect", 0, 0},
      {"  \n", 0, 0},
  };
  for (const auto& [output, pending, processing] : cases) {
    const auto counts = read_rabbitmq_counts(output);
    EXPECT_EQ(counts.pending, pending) << output;
    EXPECT_EQ(counts.processing, processing) << output;
    // Unacknowledged messages count as processing, and nothing in this output feeds the delayed or
    // stuck counts.
    EXPECT_EQ(counts.delayed + counts.stuck, 0u) << output;
  }
}

}  // namespace
}  // namespace harvoke::queue_manager
