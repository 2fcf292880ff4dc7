/*
 * Builds the table that maps each tool's name to its schema and body. tool_with derives both the
 * schema and the argument decoding from a body's parameter type, so the two cannot drift apart.
 */
#include "mcp/tool_table.h"

#include "mcp/input_schema.h"
#include "mcp/tools.h"

namespace harvoke::mcp {

namespace {

// `Params` is deduced from the body's signature: giving a tool another parameter struct changes
// its schema and decoding without an edit here.
template <class Params>
Tool tool_with(std::string name, std::string description, std::string (*body)(const HarvokeMcp&, const Params&)) {
  return {std::move(name), std::move(description), input_schema(record_spec<Params>()),
          [body](const HarvokeMcp& handler, const Json& arguments) {
            // Arguments are decoded at each call, before the body starts; if decoding throws, the
            // body does not run.
            return body(handler, decode_params<Params>(arguments));
          }};
}

}  // namespace

ToolTable build_tool_table() {
  Tool tools[] = {
      // Takes no parameters: whatever arguments come, of any type, are ignored.
      {"list_projects", "List all Harvoke projects with id, name, path, and status.", empty_input_schema(),
       [](const HarvokeMcp& handler, const Json&) { return tools::list_projects(handler); }},
      tool_with("status", "Get environment status: containers, URL, and running state.", &tools::status),
      tool_with("exec", "Run a shell command inside a Harvoke Docker container (app, queue, or db).", &tools::exec),
      tool_with("sql", "Run SQL against the project's database container.", &tools::sql),
      tool_with("logs", "Read logs from a container (app/queue/db) or Laravel log file (laravel).", &tools::logs),
      tool_with("start", "Start the Harvoke environment for a project.", &tools::start),
      tool_with("stop", "Stop the Harvoke environment for a project.", &tools::stop),
  };
  ToolTable table;
  for (auto& tool : tools) table.emplace(tool.name, std::move(tool));
  // The server does not end the processes of these two when a client cancels them after they
  // began. at() throws for a name missing from the table, so renaming either tool means changing
  // this list too.
  for (const char* lifecycle : {"start", "stop"}) table.at(lifecycle).runs_to_its_end = true;
  return table;
}

}  // namespace harvoke::mcp
