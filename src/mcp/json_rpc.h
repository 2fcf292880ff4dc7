// JSON-RPC 2.0 messages as they cross the connection, one per line.
#pragma once

#include <exception>
#include <string>

#include "json_form.h"

namespace harvoke::mcp::rpc {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

// A failure answered to the client as an error object (without "data").
class RpcError : public std::exception {
 public:
  RpcError(int code, std::string message) : code_(code), message_(std::move(message)) {}
  int code() const { return code_; }
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  int code_;
  std::string message_;
};

struct Message {
  // Responses are what a client sends back to a server request; this server sends none.
  enum class Kind { Request, Notification, Response, Invalid };
  Kind kind = Kind::Invalid;
  Json id;  // string or number for a request; null when none can be read
  std::string method;
  Json params;  // null when absent
};

// Takes the value apart: its params move into the message.
Message classify(Json value);

Json result_message(const Json& id, Json result);
Json error_message(const Json& id, int code, const std::string& message);

}  // namespace harvoke::mcp::rpc
