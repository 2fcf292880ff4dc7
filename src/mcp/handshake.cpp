/*
 * Turns a connection's first line into the initialize answer, or into an Error that says what came
 * instead. The line is parsed within bounds, classified as JSON-RPC and checked for its method and
 * version. Only then is the handler's info completed with the negotiated version and wrapped under
 * the request's id.
 */
#include "mcp/handshake.h"

#include <algorithm>

#include "error.h"
#include "mcp/json_rpc.h"

namespace harvoke::mcp {

namespace {

// What arrived instead of an initialize request.
Error unexpected(const std::string& what) { return Error(what).context("expected an initialize request"); }

}  // namespace

std::string negotiate_protocol_version(std::string_view requested) {
  // Dates written year first sort as text: "2024-11-05" is answered with itself, "2026-01-01" with
  // "2025-03-26".
  return std::string(std::min(requested, kProtocolVersion));
}

Json answer_initialize(const HarvokeMcp& handler, std::string_view first_line) {
  json_form::BoundedParse parsed;
  try {
    parsed = json_form::parse_bounded(first_line);
  } catch (const Error&) {
    throw unexpected("received a line that is not JSON");
  }
  if (parsed.too_deep) throw unexpected("received a line " + json_form::too_deep_text());
  const auto message = rpc::classify(std::move(parsed.value));
  if (message.kind != rpc::Message::Kind::Request || message.method != "initialize") {
    // The method is also empty when classify stopped early, as for a non-object or a "jsonrpc"
    // other than "2.0".
    throw unexpected(message.method.empty() ? "received a message without a method"
                                            : "received `" + message.method + "`");
  }
  // Absent params are null, so end() stands for "not found" in both cases.
  const auto version = message.params.is_object() ? message.params.find("protocolVersion") : message.params.end();
  if (version == message.params.end() || !version->is_string()) {
    throw unexpected("received an initialize request without a protocolVersion");
  }

  Json result = handler.get_info();
  result["protocolVersion"] = negotiate_protocol_version(version->get_ref<const std::string&>());
  return rpc::result_message(message.id, std::move(result));
}

}  // namespace harvoke::mcp
