/*
 * Answers one request by its method name. A tool call is checked for a name, looked up and run;
 * its text becomes the result's content, and its failure becomes an RpcError whose code tells
 * unfit arguments from a body that failed.
 */
#include "mcp/methods.h"

#include "error.h"
#include "mcp/json_rpc.h"

namespace harvoke::mcp {

namespace {

using rpc::RpcError;

Json list_tools(const HarvokeMcp& handler) {
  Json tools = Json::array();
  // The listed name is the table's key, the same one get_tool searches by.
  for (const auto& [name, tool] : handler.tools()) {
    tools.push_back({{"name", name}, {"description", tool.description}, {"inputSchema", Json(tool.input_schema)}});
  }
  return {{"tools", std::move(tools)}};
}

// The arguments as sent; null when there are none. Each tool reads them its own way.
const Json& arguments_of(const Json& params) {
  // Static because a reference is returned; a local null would be gone by the time the caller
  // reads it.
  static const Json none;
  const auto arguments = params.find("arguments");
  return arguments == params.end() ? none : *arguments;
}

Json call_tool(const HarvokeMcp& handler, const Json& params) {
  // The order matters: operator[] on a const object needs the key to exist, so contains comes
  // first. arguments_of also relies on params being an object.
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
    throw RpcError(rpc::kInvalidParams, "Invalid params: a tool name is required");
  }
  const Tool* tool = handler.get_tool(params["name"].get_ref<const std::string&>());
  if (tool == nullptr) throw RpcError(rpc::kInvalidParams, "tool not found");
  // An explicit null counts as no task.
  if (params.contains("task") && !params["task"].is_null()) {
    throw RpcError(rpc::kInvalidParams, "Tool does not support task-based invocation");
  }
  const Json& arguments = arguments_of(params);

  std::string text;
  try {
    text = tool->run(handler, arguments);
  } catch (const ParamsError& misfit) {
    // Caught ahead of the general handler, so a misfit keeps the invalid-params code instead of
    // becoming an internal error.
    throw RpcError(rpc::kInvalidParams, "failed to deserialize parameters: " + misfit.message());
  } catch (const std::exception& failure) {
    throw RpcError(rpc::kInternalError, top_level_message(failure));
  }
  Json content = Json::array({Json{{"type", "text"}, {"text", std::move(text)}}});
  return {{"content", std::move(content)}, {"isError", false}};
}

}  // namespace

Json answer_request(const HarvokeMcp& handler, std::string_view method, const Json& params) {
  if (method == "ping") return Json::object();
  if (method == "tools/list") return list_tools(handler);
  if (method == "tools/call") return call_tool(handler, params);
  // Named separately so that a repeated handshake is told apart from an unknown method.
  if (method == "initialize") throw RpcError(rpc::kInvalidRequest, "Server already initialized");
  throw RpcError(rpc::kMethodNotFound, "Method not found");
}

}  // namespace harvoke::mcp
