/*
 * Sorts a parsed value into request, notification, response or invalid, and builds the two reply
 * shapes. A misfit is returned as Invalid with whatever id and method were read before the check
 * that stopped it.
 */
#include "mcp/json_rpc.h"

namespace harvoke::mcp::rpc {

namespace {

bool is_request_id(const Json& id) { return id.is_string() || id.is_number(); }

}  // namespace

Message classify(Json value) {
  Message message;
  if (!value.is_object()) return message;
  const auto id = value.find("id");
  // Read before the version check, so even an Invalid message can carry the id its error answer
  // needs.
  if (id != value.end() && is_request_id(*id)) message.id = *id;
  if (value.value("jsonrpc", Json()) != "2.0") return message;

  const auto method = value.find("method");
  if (method == value.end()) {
    // The id only has to be present here; null will do.
    if (id != value.end() && (value.contains("result") || value.contains("error"))) {
      message.kind = Message::Kind::Response;
    }
    return message;
  }
  if (!method->is_string()) return message;
  message.method = method->get<std::string>();
  if (const auto params = value.find("params"); params != value.end()) message.params = std::move(*params);
  // A present but unusable id, such as null or true, leaves the message Invalid instead of making
  // it a notification.
  if (id == value.end()) {
    message.kind = Message::Kind::Notification;
  } else if (is_request_id(*id)) {
    message.kind = Message::Kind::Request;
  }
  return message;
}

Json result_message(const Json& id, Json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json error_message(const Json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

}  // namespace harvoke::mcp::rpc
