// The strict JSON reader and the records read from JSON that arrives from the interface or an
// MCP client. Every failure must be an Error; a document that parses must print.
#include "json_form.h"
#include "mcp/params.h"
#include "models.h"
#include "project_config.h"
#include "support/fuzz_world.h"

namespace harvoke {
namespace {

template <class Read>
void try_read(Read read) {
  try {
    read();
  } catch (const Error&) {
  }
}

}  // namespace
}  // namespace harvoke

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace harvoke;
  const auto text = fuzz::as_text(data, size);
  try_read([&] { project_config::parse_queue_workers_json(text); });

  json_form::BoundedParse parsed;
  try {
    parsed = json_form::parse_bounded(text);
  } catch (const Error&) {
    return 0;
  }
  const Json& value = parsed.value;
  json_form::dump(value);
  json_form::dump(value, 2);
  try_read([&] { value.get<models::WizardConfig>(); });
  try_read([&] { value.get<models::ExposeOptions>(); });
  try_read([&] { value.get<models::ProjectScan>(); });
  try_read([&] { models::queue_worker_from_json(value); });
  try_read([&] { mcp::decode_params<mcp::ProjectIdParams>(value); });
  try_read([&] { mcp::decode_params<mcp::ExecParams>(value); });
  try_read([&] { mcp::decode_params<mcp::SqlParams>(value); });
  try_read([&] { mcp::decode_params<mcp::LogsParams>(value); });
  return 0;
}
