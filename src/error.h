// The one error type of the library: a top-level message over a chain of causes.
#pragma once

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace harvoke {

class Error : public std::exception {
 public:
  explicit Error(std::string message);

  // A new error whose top-level message is `message`, caused by this one.
  Error context(std::string message) const;

  // The top-level message: what command and MCP boundaries show.
  const std::string& message() const { return chain_.front(); }
  // Top-level message first, then each cause.
  const std::vector<std::string>& chain() const { return chain_; }
  // "top: cause: deeper cause", for diagnostics.
  std::string full_text() const;

  const char* what() const noexcept override { return chain_.front().c_str(); }

 private:
  std::vector<std::string> chain_;
};

// The message a boundary shows for any exception.
std::string top_level_message(const std::exception& error);

// Builds an Error for a caught exception, keeping an Error's causes.
Error as_error(const std::exception& error);

// Runs `body`; any exception it throws is rethrown wrapped under `message`.
template <class Body>
auto with_context(const std::string& message, Body&& body) -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& cause) {
    throw as_error(cause).context(message);
  }
}

}  // namespace harvoke
