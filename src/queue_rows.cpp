/*
 * Turns the captured output of the database clients, redis-cli and rabbitmqctl into job lists and
 * counts; it runs no command itself. Database rows arrive as JSON objects or as tab-separated
 * lines with backslash escapes, and both forms end in extract_job_class and set_state, so a job is
 * named and judged alike from either. Redis listings take their own path, because there a score
 * carries the time. A row that cannot be read is left out and the rest goes on, and summed counts
 * and rounded times stop at their type's limit instead of wrapping.
 */
#include "queue_rows.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <regex>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include "text.h"

namespace harvoke::queue_manager {

namespace {

using models::QueueJob;
using models::QueueJobState;

// Times beyond the 64-bit range are held at these two ends.
constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinTime = std::numeric_limits<int64_t>::min();
// Counted in characters, not bytes; see truncate.
constexpr std::size_t kPreviewCharacters = 240;
const char* const kUnknownJob = "Unknown job";

// A whole decimal number with an optional sign ("+" included), nothing else.
template <class Number>
std::optional<Number> parse_integer(std::string_view text) {
  // std::from_chars does not accept a leading plus, so it is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up and fit the type: "12a" gives none, and so does "4294967296"
  // for a 32-bit number.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Tolerates blanks around the number; a minus sign gives none, as from_chars takes it for signed
// types alone.
std::optional<uint32_t> parse_u32(std::string_view text) { return parse_integer<uint32_t>(text::trim_view(text)); }

// How a NULL value stands in a batch row: "NULL" from the MySQL and MariaDB clients, "\N" from
// the SQLite reader.
bool is_null_marker(std::string_view value) { return value == "NULL" || value == "\\N"; }

// What a backslash and `letter` stand for in a batch row; none for a pair the clients never
// write as an escape.
std::optional<char> escaped_character(char letter) {
  switch (letter) {
    case '\\':
      return '\\';
    case 't':
      return '\t';
    case 'n':
      return '\n';
    case '0':
      return '\0';
    default:
      return std::nullopt;
  }
}

// The batch form's lines: a row ends at "\n" only, as a "\r" inside a value is printed as it is.
std::vector<std::string_view> batch_lines(std::string_view output) {
  // The parts are views into `output`, which must outlive them. "a\nb\n" gives "a" and "b": the
  // break at the end adds no empty line.
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    const auto end = output.find('\n');
    lines.push_back(output.substr(0, end));
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return lines;
}

int64_t saturating_round(double value) {
  const double rounded = std::round(value);  // halves away from zero
  // 2 to the power of 63 is exact as a double while kMaxTime is not, so the check is made against
  // it with ">=". Without the two checks the cast of a value out of range would be undefined.
  if (rounded >= 9223372036854775808.0) return kMaxTime;
  if (rounded < -9223372036854775808.0) return kMinTime;
  return static_cast<int64_t>(rounded);
}

// A decimal floating-point number, read the same whatever locale the program runs in. One
// beyond the double range reads as infinite and saturates; one below it reads as 0.
std::optional<double> parse_decimal(const std::string& text) {
  // strtod alone would also take "inf", "nan", hexadecimal numbers and leading blanks. The pattern
  // lets ".5", "12." and "1e3" through and stops "1e".
  static const std::regex decimal(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
  if (!std::regex_match(text, decimal)) return std::nullopt;
  // Made on first use and kept for the life of the program. A plain strtod would follow the
  // current locale, where the decimal sign may be a comma.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

int64_t saturating_elapsed(int64_t now, int64_t since) {
  int64_t elapsed = 0;
  // On overflow the order of the two times tells the direction: a `since` near the lowest value
  // gives the largest elapsed time.
  if (__builtin_sub_overflow(now, since, &elapsed)) return now < since ? kMinTime : kMaxTime;
  return elapsed;
}

// Pending or delayed by its available time; processing, or stuck once reserved too long ago.
void set_state(QueueJob& job, int64_t available, std::optional<int64_t> reserved, int64_t now) {
  // A reservation outweighs the available time. Exactly kStuckSeconds is still processing, and a
  // job available exactly now is pending, like the "<=" in the SQL.
  if (reserved) {
    job.stuck = saturating_elapsed(now, *reserved) > kStuckSeconds;
    job.state = job.stuck ? QueueJobState::Stuck : QueueJobState::Processing;
  } else {
    job.stuck = false;
    job.state = available > now ? QueueJobState::Delayed : QueueJobState::Pending;
  }
}

// The text of a `"key":"…"` member, doubled backslashes made single; none when absent or open.
std::optional<std::string> member_text(std::string_view payload, std::string_view key) {
  // Searches the text instead of parsing it, since the queries cut payloads and a cut one is no
  // longer valid JSON. It expects no blanks around the colon, as PHP's json_encode writes it.
  const std::string start = "\"" + std::string(key) + "\":\"";
  const auto at = payload.find(start);
  if (at == std::string_view::npos) return std::nullopt;
  const auto begin = at + start.size();
  const auto end = payload.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  // The payload text App\\Jobs\\SendMail becomes App\Jobs\SendMail.
  return text::replace_all(std::string(payload.substr(begin, end - begin)), "\\\\", "\\");
}

// A time member of a PostgreSQL row: a text read as a Unix time, or a number rounded.
std::optional<int64_t> json_time(const Json& row, const char* key) {
  const auto member = row.find(key);
  if (member == row.end()) return std::nullopt;
  if (member->is_string()) return parse_unix(member->get<std::string>());
  // Must come before the signed check, because the JSON library calls unsigned numbers integers
  // too, and reading a large one as signed would make it negative.
  if (member->is_number_unsigned()) {
    const auto value = member->get<uint64_t>();
    return value > static_cast<uint64_t>(kMaxTime) ? kMaxTime : static_cast<int64_t>(value);
  }
  if (member->is_number_integer()) return member->get<int64_t>();
  if (member->is_number_float()) return saturating_round(member->get<double>());
  return std::nullopt;
}

// Accepts a string and nothing else, so a number or null counts as absent; json_text also takes
// numbers.
std::optional<std::string> json_string(const Json& row, const char* key) {
  const auto member = row.find(key);
  if (member == row.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// For members that may be a number or a text: an id of 17 is read as "17".
std::optional<std::string> json_text(const Json& row, const char* key) {
  const auto member = row.find(key);
  if (member == row.end()) return std::nullopt;
  return json_value_to_string(*member);
}

// A JSON integer that is not negative, or none.
std::optional<uint64_t> json_count(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

std::optional<Json> json_object_line(std::string_view line) {
  // Parsing with exceptions off yields a discarded value for bad input, so a stray line from the
  // client is skipped instead of ending the listing.
  Json row = Json::parse(line, nullptr, false);
  if (row.is_discarded() || !row.is_object()) return std::nullopt;
  return row;
}

std::optional<QueueJob> read_json_job(std::string_view line, int64_t now) {
  const auto row = json_object_line(line);
  if (!row) return std::nullopt;
  auto id = json_text(*row, "id");
  auto queue = json_string(*row, "queue");
  // A row without an id or a queue name is dropped; the members read below have defaults.
  if (!id || !queue) return std::nullopt;
  QueueJob job;
  job.id = std::move(*id);
  job.queue = std::move(*queue);
  if (const auto attempts = row->find("attempts"); attempts != row->end()) {
    job.attempts = static_cast<uint32_t>(json_count(*attempts).value_or(0));
  }
  // A missing time reads as 0, which lies in the past, so an unreserved job counts as pending. The
  // batch reader instead drops a row whose available time it cannot read.
  const int64_t available = json_time(*row, "available_at").value_or(0);
  const auto created = json_time(*row, "created_at");
  const auto reserved = json_time(*row, "reserved_at");
  job.payload = json_string(*row, "payload").value_or("");
  job.available_at = std::to_string(available);
  if (created) job.created_at = std::to_string(*created);
  if (reserved) job.reserved_at = std::to_string(*reserved);
  job.job_class = extract_job_class(job.payload);
  set_state(job, available, reserved, now);
  return job;
}

std::optional<QueueJob> read_batch_job(std::string_view line, int64_t now) {
  auto fields = batch_fields(line);
  // Six fixed columns come before the payload, in the order list_database_jobs_where selects them;
  // a shorter line is not a job row.
  if (fields.size() < 6) return std::nullopt;
  const auto available = parse_unix(fields[3]);
  if (!available) return std::nullopt;
  QueueJob job;
  job.id = text::trim(fields[0]);
  job.queue = text::trim(fields[1]);
  job.attempts = parse_u32(fields[2]).value_or(0);
  job.available_at = text::trim(fields[3]);
  // A NULL leaves created_at unset instead of storing the marker's text.
  if (std::string created = text::trim(fields[4]); !created.empty() && !is_null_marker(created)) {
    job.created_at = std::move(created);
  }
  // parse_unix gives none for a NULL marker, which is how an unreserved job is recognised.
  const auto reserved = parse_unix(fields[5]);
  if (reserved) job.reserved_at = std::to_string(*reserved);
  // Tabs inside a payload normally arrive escaped; should one come through as it is, joining the
  // remaining fields puts it back. With exactly six fields the payload is empty.
  job.payload = text::join(std::vector<std::string>(fields.begin() + 6, fields.end()), "\t");
  job.job_class = extract_job_class(job.payload);
  set_state(job, *available, reserved, now);
  return job;
}

std::optional<models::FailedJob> read_json_failed(std::string_view line) {
  const auto row = json_object_line(line);
  if (!row) return std::nullopt;
  auto id = json_text(*row, "id");
  auto uuid = json_text(*row, "uuid");
  auto connection = json_string(*row, "connection");
  auto queue = json_string(*row, "queue");
  auto failed_at = json_text(*row, "failed_at");
  // These five members identify the failure, so a row lacking one is dropped; a missing exception
  // or payload just reads as empty.
  if (!id || !uuid || !connection || !queue || !failed_at) return std::nullopt;
  const std::string exception = json_string(*row, "exception").value_or("");
  const std::string payload = json_string(*row, "payload").value_or("");
  // The values are matched to FailedJob by position, so this order must follow its declaration, as
  // in read_batch_failed.
  return models::FailedJob{std::move(*id),    std::move(*uuid),      std::move(*connection),
                           std::move(*queue), extract_job_class(payload), std::move(*failed_at),
                           truncate(exception), payload};
}

std::optional<models::FailedJob> read_batch_failed(std::string_view line) {
  auto fields = batch_fields(line);
  if (fields.size() < 7) return std::nullopt;
  // Indexes follow the columns of list_failed, where payload and exception come before failed_at;
  // the result puts failed_at ahead of the exception.
  return models::FailedJob{fields[0], fields[1], fields[2], fields[3], extract_job_class(fields[4]),
                           fields[6], truncate(fields[5]), fields[4]};
}

// The id Laravel gave the job in its payload ("id", else "uuid"), so an open job card follows
// the job and not its place in the list; the place only when the payload names none.
std::string redis_job_id(std::string_view payload, const std::string& place) {
  // An empty "id" is passed over for "uuid". A payload that is not a JSON object takes the place.
  if (const auto object = json_object_line(payload)) {
    for (const char* key : {"id", "uuid"}) {
      if (auto id = json_text(*object, key); id && !id->empty()) return *id;
    }
  }
  return place;
}

}  // namespace

int64_t unix_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, not a negative time.
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// Takes the first line that is a number by itself, so blank or wordy lines before it do no harm:
// "\n42\n" gives 42.
uint32_t parse_count(std::string_view text) {
  for (const auto& line : text::split_lines(text)) {
    if (const auto count = parse_u32(line)) return *count;
  }
  return 0;
}

std::optional<int64_t> parse_unix(std::string_view text) {
  const std::string trimmed = text::trim(text);
  const std::string lower = text::to_ascii_lower(trimmed);
  // These spellings mean no value, which must stay apart from 0, a real time.
  if (trimmed.empty() || trimmed == "\\N" || lower == "null") return std::nullopt;
  // Whole numbers are tried first because a double loses exactness above 2 to the power of 53. One
  // too long for 64 bits then goes through the decimal path and saturates, and "1700000000.5"
  // becomes 1700000001.
  if (const auto whole = parse_integer<int64_t>(trimmed)) return whole;
  if (const auto decimal = parse_decimal(trimmed)) return saturating_round(*decimal);
  return std::nullopt;
}

// displayName is preferred, with commandName as the second choice; neither being found gives
// "Unknown job".
std::string extract_job_class(std::string_view payload) {
  if (auto name = member_text(payload, "displayName")) return *name;
  if (auto name = member_text(payload, "commandName")) return *name;
  return kUnknownJob;
}

std::string truncate(std::string_view text) {
  // Line breaks become blanks so that a stack trace fits one line; "\r\n" leaves two.
  const std::string flat = text::replace_all(text::replace_all(std::string(text), "\n", " "), "\r", " ");
  std::size_t characters = 0;
  for (std::size_t at = 0; at < flat.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The cut falls
    // where the 241st character starts, so no character is split and a text of exactly 240 is
    // returned whole.
    const bool starts_character = (static_cast<unsigned char>(flat[at]) & 0xC0) != 0x80;
    if (starts_character && characters++ == kPreviewCharacters) return flat.substr(0, at) + "…";
  }
  return flat;
}

// Booleans, null, arrays and objects give none, so they cannot end up as an id.
std::optional<std::string> json_value_to_string(const Json& value) {
  if (value.is_number()) return value.dump();
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// The readers here use it for JSON rows, where a "\r" inside a value is written as an escape and a
// bare one at the end is no data. Batch rows do not pass through it, as theirs may belong to a
// value.
std::string normalize_query_line(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return std::string(line);
}

void add_count(uint32_t& total, uint64_t amount) {
  // The amount is capped before adding, so the 64-bit sum cannot overflow: 4294967290 plus 10 ends
  // at 4294967295.
  const uint64_t sum = static_cast<uint64_t>(total) + std::min<uint64_t>(amount, std::numeric_limits<uint32_t>::max());
  total = static_cast<uint32_t>(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
}

JobCounts read_redis_counts(std::string_view output) {
  const auto fields = text::split(text::trim_view(output), '\t');
  const auto field = [&](std::size_t index) -> uint32_t {
    // A missing or unreadable field counts as 0, so output that is cut short still gives the
    // counts before the gap.
    return index < fields.size() ? parse_u32(fields[index]).value_or(0) : 0;
  };
  JobCounts counts;
  counts.pending = field(0);
  counts.delayed = field(1);
  counts.processing = field(2);
  counts.stuck = field(3);
  return counts;
}

JobCounts read_rabbitmq_counts(std::string_view output) {
  JobCounts counts;
  const std::string_view trimmed = text::trim_view(output);
  if (trimmed.empty()) return counts;
  const Json queues = Json::parse(trimmed, nullptr, false);
  // Malformed JSON comes back as a discarded value, which is no array, so it ends here with zero
  // counts as well.
  if (!queues.is_array()) return counts;
  for (const auto& queue : queues) {
    if (!queue.is_object()) continue;
    if (const auto ready = queue.find("messages_ready"); ready != queue.end()) {
      // Sums over the queues in the answer; a negative or non-integer count adds nothing.
      add_count(counts.pending, json_count(*ready).value_or(0));
    }
    if (const auto unacked = queue.find("messages_unacknowledged"); unacked != queue.end()) {
      add_count(counts.processing, json_count(*unacked).value_or(0));
    }
  }
  return counts;
}

// Walks the lines with the current section as its state. In the pending section each line is a
// job; in the other two a job takes two lines, its payload and then its score, and `member` holds
// the payload until the score arrives.
models::QueueJobLists read_redis_listing(std::string_view output, const std::string& queue, int64_t now) {
  enum class Section { None, Pending, Delayed, Reserved };
  models::QueueJobLists lists;
  Section section = Section::None;
  std::optional<std::string> member;
  // One counter serves both sections: after two delayed jobs the first reserved one gets the place
  // "redis-reserved-2".
  std::size_t scored = 0;  // delayed and reserved jobs listed so far
  for (auto& line : text::split_lines(output)) {
    if (line == "__PENDING__" || line == "__DELAYED__" || line == "__RESERVED__") {
      section = line == "__PENDING__" ? Section::Pending : line == "__DELAYED__" ? Section::Delayed : Section::Reserved;
      // A payload whose score never came is dropped, so that it cannot pair with a line of the
      // next section.
      member.reset();
      continue;
    }
    // Lines before the first marker, and blank ones, belong to no job.
    if (section == Section::None || text::trim_view(line).empty()) continue;
    if (section == Section::Pending) {
      QueueJob job;
      job.id = redis_job_id(line, "redis-pending-" + std::to_string(lists.pending.size()));
      job.queue = queue;
      job.job_class = extract_job_class(line);
      // Moved last, since the id and the class are read from the same line above.
      job.payload = std::move(line);
      lists.pending.push_back(std::move(job));
      continue;
    }
    if (!member) {
      member = std::move(line);
      continue;
    }
    const int64_t score = parse_integer<int64_t>(line).value_or(0);
    const bool reserved = section == Section::Reserved;
    QueueJob job;
    const std::string place = std::string("redis-") + (reserved ? "reserved-" : "delayed-") + std::to_string(scored++);
    job.id = redis_job_id(*member, place);
    job.queue = queue;
    job.job_class = extract_job_class(*member);
    job.available_at = std::to_string(score);
    if (reserved) {
      job.reserved_at = std::to_string(score);
      // The score is already the time the reservation runs out, so it is compared with now
      // directly and kStuckSeconds plays no part.
      job.stuck = score < now;
      job.state = job.stuck ? QueueJobState::Stuck : QueueJobState::Processing;
    } else {
      job.state = QueueJobState::Delayed;
    }
    // The payload is handed over after its last use, and the reset makes the next line count as a
    // new payload.
    job.payload = std::move(*member);
    member.reset();
    (reserved ? lists.processing : lists.delayed).push_back(std::move(job));
  }
  return lists;
}

std::vector<std::string> batch_fields(std::string_view line) {
  // Begins with one field, so an empty line gives one empty field and a tab at the end gives an
  // empty last one.
  std::vector<std::string> fields(1);
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '\t') {
      fields.emplace_back();
      continue;
    }
    if (c == '\\' && at + 1 < line.size()) {
      // Unknown pairs stay as they are, which keeps "\N" readable as NULL. Reading once from left
      // to right matters: two backslashes and an "n" become a backslash and an "n", not a line
      // break.
      if (const auto decoded = escaped_character(line[at + 1])) {
        fields.back() += *decoded;
        ++at;
        continue;
      }
    }
    fields.back() += c;
  }
  return fields;
}

std::vector<QueueJob> read_job_rows(std::string_view output, bool json_rows, int64_t now) {
  std::vector<QueueJob> jobs;
  if (json_rows) {
    for (const auto& raw : text::split_lines(output)) {
      const std::string line = normalize_query_line(raw);
      if (line.empty()) continue;
      if (auto job = read_json_job(line, now)) jobs.push_back(std::move(*job));
    }
    return jobs;
  }
  // Uses batch_lines, since a "\r" inside a payload must not end or shorten a row.
  for (const auto line : batch_lines(output)) {
    if (line.empty()) continue;
    if (auto job = read_batch_job(line, now)) jobs.push_back(std::move(*job));
  }
  return jobs;
}

// Same split as read_job_rows, but no time is needed, because a failed job has no state to work
// out.
std::vector<models::FailedJob> read_failed_rows(std::string_view output, bool json_rows) {
  std::vector<models::FailedJob> jobs;
  if (json_rows) {
    for (const auto& raw : text::split_lines(output)) {
      const std::string line = normalize_query_line(raw);
      if (line.empty()) continue;
      if (auto job = read_json_failed(line)) jobs.push_back(std::move(*job));
    }
    return jobs;
  }
  for (const auto line : batch_lines(output)) {
    // Lines of nothing but blanks are passed over before the fields are counted.
    if (text::trim_view(line).empty()) continue;
    if (auto job = read_batch_failed(line)) jobs.push_back(std::move(*job));
  }
  return jobs;
}

}  // namespace harvoke::queue_manager
