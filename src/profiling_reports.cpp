// Reading what profiling collects in the app container: SPX's report metadata and the SQL
// query log the bootstrap overlay appends.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>

#include "error.h"
#include "json_form.h"
#include "profiling.h"
#include "record_reader.h"
#include "text.h"

namespace harvoke::profiling {

namespace {

using record_reader::RecordReader;

// Shown for a request detail that was not recorded.
constexpr const char* kMissing = "\u2014";

// One line of the query log.
struct QueryLogRow {
  std::string sql;
  // Kept as raw JSON because a binding can be a string, a number or null; binding_text turns each
  // into text for display.
  std::vector<Json> bindings;
  double time_ms = 0;
  std::optional<std::string> connection;
  double ts = 0;
  // Counts the queries within one request, starting at 1, so the same number turns up again in
  // other requests. When it is absent, to_query uses the line number instead.
  std::optional<uint64_t> seq;
  std::optional<std::string> uri;
  std::optional<std::string> method;
  std::optional<std::string> host;
};

// The reader is built on the first call and shared afterwards. The keys must match those the
// bootstrap overlay writes; its "rid" and "request_started" have no field here.
const RecordReader<QueryLogRow>& query_log_row_reader() {
  static const auto reader = RecordReader<QueryLogRow>("QueryLogRow")
                                 .field("sql", &QueryLogRow::sql)
                                 .field("bindings", &QueryLogRow::bindings)
                                 .field("time_ms", &QueryLogRow::time_ms)
                                 .field("connection", &QueryLogRow::connection)
                                 .field("ts", &QueryLogRow::ts)
                                 .field("seq", &QueryLogRow::seq)
                                 .field("uri", &QueryLogRow::uri)
                                 .field("method", &QueryLogRow::method)
                                 .field("host", &QueryLogRow::host);
  return reader;
}

// The fields of one SPX report metadata file that are read.
struct MetadataRow {
  std::string key;
  int64_t exec_ts = 0;
  std::optional<std::string> http_method;
  std::optional<std::string> http_request_uri;
  std::optional<std::string> http_host;
  // Holds microseconds despite its name, until to_report divides it by 1000: 1500 becomes 2 and
  // 499 becomes 0.
  std::optional<uint64_t> wall_time_ms;
  std::optional<uint64_t> peak_memory_usage;
  std::optional<uint64_t> recorded_call_count;
  // Only a non-zero value marks a command-line run; is_app_request treats a missing one like 0.
  std::optional<int32_t> cli;
};

const RecordReader<MetadataRow>& metadata_row_reader() {
  static const auto reader = RecordReader<MetadataRow>("MetadataRow")
                                 .field("key", &MetadataRow::key)
                                 .field("exec_ts", &MetadataRow::exec_ts)
                                 .field("http_method", &MetadataRow::http_method)
                                 .field("http_request_uri", &MetadataRow::http_request_uri)
                                 .field("http_host", &MetadataRow::http_host)
                                 .field("wall_time_ms", &MetadataRow::wall_time_ms)
                                 .field("peak_memory_usage", &MetadataRow::peak_memory_usage)
                                 .field("recorded_call_count", &MetadataRow::recorded_call_count)
                                 .field("cli", &MetadataRow::cli);
  return reader;
}

// What the report script prints; each row is read by metadata_row_reader.
struct MetadataResponse {
  // Left as JSON so that parse_report_metadata can read the rows one at a time with their own
  // reader.
  std::vector<Json> results;
};

const RecordReader<MetadataResponse>& metadata_response_reader() {
  static const auto reader = RecordReader<MetadataResponse>("MetadataResponse").field("results", &MetadataResponse::results);
  return reader;
}

// Prints {"results": [...]} with every SPX metadata file of the data folder, newest first. It
// travels as one single-quoted shell word, so it holds no single quote.
constexpr const char* kReportScript =
    "$dir = \"/tmp/spx\"; $rows = []; $paths = glob($dir . \"/spx-full-*.json\"); "
    "if ($paths === false) { $paths = []; } "
    "foreach ($paths as $path) { $row = json_decode((string) file_get_contents($path), true); "
    "if (is_array($row)) { $rows[] = $row; } } "
    "usort($rows, function ($a, $b) { return ($b[\"exec_ts\"] ?? 0) <=> ($a[\"exec_ts\"] ?? 0); }); "
    "echo json_encode([\"results\" => $rows], JSON_UNESCAPED_SLASHES);";

// A string is taken as it is, since dumping it would add JSON quotes and escapes; any other value
// becomes its JSON text, so null shows as "null".
std::string binding_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : json_form::dump(value);
}

models::ProfilingQuery to_query(QueryLogRow row, uint64_t line_seq) {
  models::ProfilingQuery query;
  query.sql = std::move(row.sql);
  for (const auto& binding : row.bindings) query.bindings.push_back(binding_text(binding));
  query.time_ms = row.time_ms;
  query.connection = row.connection.value_or("default");
  query.ts = row.ts;
  // line_seq counts from 1 and includes blank lines, so a row without "seq" on the third line of
  // the log gets 3.
  query.seq = row.seq.value_or(line_seq);
  query.uri = row.uri.value_or(kMissing);
  query.method = row.method.value_or(kMissing);
  query.host = row.host.value_or(kMissing);
  return query;
}

// Command-line runs and the requests of SPX's own web interface are not app requests.
bool is_app_request(const MetadataRow& row) {
  if (row.cli && *row.cli != 0) return false;
  // A missing address becomes empty text, which matches neither pattern below, so such a request
  // is kept and to_report gives it the dash.
  const std::string uri = row.http_request_uri.value_or("");
  // The first pattern counts only at the very start, the second anywhere: "/?SPX_KEY=k" and
  // "/orders?SPX_UI_URI=/" are dropped, while "/orders?SPX_KEY=k" stays.
  return !uri.starts_with("/?SPX_KEY=") && !text::contains(uri, "SPX_UI_URI=");
}

models::ProfilingReport to_report(MetadataRow row) {
  models::ProfilingReport report;
  report.key = std::move(row.key);
  report.exec_ts = row.exec_ts;
  report.http_method = row.http_method.value_or(kMissing);
  report.http_request_uri = row.http_request_uri.value_or(kMissing);
  report.http_host = row.http_host.value_or(kMissing);
  // SPX records microseconds; halves round away from zero.
  report.wall_time_ms =
      row.wall_time_ms ? static_cast<uint64_t>(std::round(static_cast<double>(*row.wall_time_ms) / 1000.0)) : 0;
  // Here and in the next line, 0 can also mean that the value was not recorded.
  report.peak_memory_usage = row.peak_memory_usage.value_or(0);
  report.recorded_call_count = row.recorded_call_count.value_or(0);
  return report;
}

}  // namespace

std::vector<models::ProfilingQuery> ProfilingManager::parse_query_log(std::string_view log) {
  std::vector<models::ProfilingQuery> queries;
  const auto lines = text::split_lines(log);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::string_view line = text::trim_view(lines[index]);
    if (line.empty()) continue;
    try {
      // The try block covers a single line, so a bad one costs only itself, and nothing is added
      // unless both reading and converting succeed.
      queries.push_back(to_query(query_log_row_reader().read(json_form::parse(line)), index + 1));
    } catch (const std::exception&) {
      // A line cut off by a concurrent append, or otherwise unreadable, is skipped.
    }
  }
  // Queries with the same time are ordered by seq, highest first: (ts 10, seq 1), (10, 2), (12, 1)
  // become (12, 1), (10, 2), (10, 1). Full ties keep their log order.
  std::stable_sort(queries.begin(), queries.end(), [](const auto& a, const auto& b) {
    if (a.ts != b.ts) return a.ts > b.ts;
    return a.seq > b.seq;
  });
  return queries;
}

std::vector<models::ProfilingReport> ProfilingManager::parse_report_metadata(std::string_view output) {
  std::vector<MetadataRow> rows;
  // Unlike the query log, one unreadable row fails the whole call. Rows are read before they are
  // filtered, so this holds even for a command-line run that would have been dropped.
  with_context("Failed to parse SPX report metadata", [&] {
    for (const auto& row : metadata_response_reader().read(json_form::parse(output)).results) {
      rows.push_back(metadata_row_reader().read(row));
    }
  });
  std::vector<models::ProfilingReport> reports;
  for (auto& row : rows) {
    // The row is moved from only after the filter has looked at it, and rows is not used again
    // after this loop.
    if (is_app_request(row)) reports.push_back(to_report(std::move(row)));
  }
  // The order does not depend on the script's own sorting, as the text may come from another
  // caller; rows with equal exec_ts stay in the order they were printed.
  std::stable_sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) { return a.exec_ts > b.exec_ts; });
  return reports;
}

std::vector<models::ProfilingReport> ProfilingManager::load_reports_from_container(const std::string& container) {
  const CommandOutput output = exec_container_output(container, "php -r " + text::shell_quote(kReportScript));
  // A failed or silent script counts as no reports, while text that cannot be parsed throws. An
  // empty data folder takes neither path: the script prints an empty "results" list, which parses
  // to no reports.
  if (!output.success || text::trim_view(output.text).empty()) return {};
  return parse_report_metadata(output.text);
}

}  // namespace harvoke::profiling
