// What the queue storages' clients print, read through every reader: redis-cli counts and
// listings, rabbitmqctl's JSON, and the jobs and failed_jobs rows of the SQL clients.
#include "queue_rows.h"
#include "support/fuzz_world.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace harvoke::queue_manager;
  const auto text = harvoke::fuzz::as_text(data, size);
  constexpr int64_t kNow = 1767225600;
  parse_count(text);
  parse_unix(text);
  extract_job_class(text);
  truncate(text);
  read_redis_counts(text);
  read_rabbitmq_counts(text);
  read_redis_listing(text, "default", kNow);
  for (const bool json_rows : {true, false}) {
    read_job_rows(text, json_rows, kNow);
    read_failed_rows(text, json_rows);
  }
  return 0;
}
