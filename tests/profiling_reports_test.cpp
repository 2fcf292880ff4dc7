/*
 * Feeds text to two parsers of ProfilingManager and checks the records that come back, with no
 * container or fake tool involved. The query log is read line by line, and a line that cannot be
 * used is dropped while the rest survive. The report list is read as one JSON document, and a
 * single unreadable entry fails it as a whole. Both results come back newest first.
 */
#include <gtest/gtest.h>

#include "error.h"
#include "profiling.h"

namespace harvoke::profiling {
namespace {

using Queries = std::vector<models::ProfilingQuery>;

// Three of the seven lines survive. Dropped are the blank second line, the fourth without time_ms,
// the cut-off fifth and the sixth, which names sql twice; its ts of 300 would otherwise have put
// it first.
TEST(QueryLog, LinesBecomeQueriesNewestFirst) {
  const std::string log =
      R"({"sql":"select 1","bindings":[1,"a",null,true,{"k":[2]}],"time_ms":1.5,"connection":"pgsql","ts":100.5,"seq":1,"uri":"/a","method":"GET","host":"shop.test","rid":"ab","request_started":100.0})"
      "\r\n"
      "\n"
      R"({"sql":"select 3","bindings":[],"time_ms":2,"ts":100.5,"connection":null,"host":null})"
      "\n"
      R"({"sql":"no time","bindings":[],"ts":200})"
      "\n"
      R"({"sql":"cut off","bindings":[],"ti)"
      "\n"
      R"(  {"sql":"newest","bindings":[],"time_ms":0.1,"ts":300,"seq":7,"sql":"twice"})"
      "\n"
      R"(  {"sql":"later","bindings":[],"time_ms":0.1,"ts":150,"seq":null}  )";
  const Queries queries = ProfilingManager::parse_query_log(log);
  ASSERT_EQ(queries.size(), 3u);

  EXPECT_EQ(queries[0].sql, "later");
  EXPECT_EQ(queries[0].seq, 7u);  // the seventh line of the log

  // Same ts: the higher seq first; a missing seq is the line's number.
  EXPECT_EQ(queries[1].sql, "select 3");
  EXPECT_EQ(queries[1].seq, 3u);
  // A null connection becomes a name, while a null host and a missing uri or method become a dash.
  EXPECT_EQ(queries[1].connection, "default");
  EXPECT_EQ(queries[1].host, "\u2014");
  EXPECT_EQ(queries[1].uri, "\u2014");
  EXPECT_EQ(queries[1].method, "\u2014");
  EXPECT_EQ(queries[1].time_ms, 2.0);

  EXPECT_EQ(queries[2].sql, "select 1");
  EXPECT_EQ(queries[2].seq, 1u);
  // A string binding loses its quotes; the others are kept as their JSON text.
  EXPECT_EQ(queries[2].bindings, (std::vector<std::string>{"1", "a", "null", "true", R"({"k":[2]})"}));
  EXPECT_EQ(queries[2].connection, "pgsql");
  EXPECT_EQ(queries[2].ts, 100.5);
  EXPECT_EQ(queries[2].uri, "/a");
  EXPECT_EQ(queries[2].method, "GET");
  EXPECT_EQ(queries[2].host, "shop.test");
}

// Neither ts nor seq separates these two, so the sort has to be stable to keep them in log order.
TEST(QueryLog, EqualTimesAndSequencesKeepLogOrder) {
  const Queries queries = ProfilingManager::parse_query_log(
      R"({"sql":"first","bindings":[],"time_ms":1,"ts":5,"seq":2})"
      "\n"
      R"({"sql":"second","bindings":[],"time_ms":1,"ts":5,"seq":2})");
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].sql, "first");
  EXPECT_EQ(queries[1].sql, "second");
}

// Left out are the entry with cli 1 and the requests whose URI carries SPX_KEY= or SPX_UI_URI; a
// bare "SPX" is not enough. A cli of 0, null or no cli at all passes.
TEST(ReportMetadata, FiltersConvertsAndSorts) {
  const std::string output = R"({"results":[
      {"key":"web-old","exec_ts":10,"http_method":"GET","http_request_uri":"/orders","http_host":"shop.test",
       "wall_time_ms":2500,"peak_memory_usage":2048,"recorded_call_count":99,"cli":0,"extra":"ignored"},
      {"key":"cli","exec_ts":50,"cli":1},
      {"key":"spx-ui","exec_ts":60,"http_request_uri":"/?SPX_KEY=qzj&SPX_UI_URI=/"},
      {"key":"spx-ui-2","exec_ts":61,"http_request_uri":"/index.php?SPX_UI_URI=/data"},
      {"key":"spx-key","exec_ts":62,"http_request_uri":"/?SPX_KEY=qzj"},
      {"key":"short","exec_ts":30,"http_request_uri":"/?SPX","wall_time_ms":2499},
      {"key":"bare","exec_ts":20,"cli":null}
  ]})";
  const auto reports = ProfilingManager::parse_report_metadata(output);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].key, "short");
  EXPECT_EQ(reports[0].wall_time_ms, 2u);
  EXPECT_EQ(reports[1].key, "bare");
  EXPECT_EQ(reports[1].http_method, "\u2014");
  EXPECT_EQ(reports[1].http_request_uri, "\u2014");
  EXPECT_EQ(reports[1].http_host, "\u2014");
  EXPECT_EQ(reports[1].wall_time_ms, 0u);
  EXPECT_EQ(reports[1].peak_memory_usage, 0u);
  EXPECT_EQ(reports[2].key, "web-old");
  EXPECT_EQ(reports[2].exec_ts, 10);
  EXPECT_EQ(reports[2].http_request_uri, "/orders");
  // 2500 / 1000 = 2.5 is rounded up to 3, while the 2499 of "short" gives 2.
  EXPECT_EQ(reports[2].wall_time_ms, 3u);
  EXPECT_EQ(reports[2].peak_memory_usage, 2048u);
  EXPECT_EQ(reports[2].recorded_call_count, 99u);
}

TEST(ReportMetadata, UnreadableOutputFailsTheWholeList) {
  // The first case shows that a good entry is lost along with a bad one, the second that text
  // after a complete JSON document counts as unreadable too.
  const std::vector<std::string> cases = {
      R"({"results":[{"key":"a","exec_ts":1},{"key":"no exec_ts"}]})",
      "{\"results\":[]}\nPHP Warning:  file_get_contents(/tmp/spx/spx-full-1.json): Failed to open stream",
      R"({"results":[{"key":"a","exec_ts":1,"wall_time_ms":1.5}]})",
      R"({"results":[{"key":"a","exec_ts":1,"cli":"0"}]})",
      R"({"rows":[]})",
      "Could not open input file",
  };
  for (const auto& output : cases) {
    try {
      ProfilingManager::parse_report_metadata(output);
      ADD_FAILURE() << output;
    } catch (const Error& error) {
      EXPECT_EQ(error.message(), "Failed to parse SPX report metadata") << output;
      // The chain holds the message above and the cause beneath it.
      EXPECT_EQ(error.chain().size(), 2u) << output;
    }
  }
}

}  // namespace
}  // namespace harvoke::profiling
