/*
 * Holds an error as a list of messages, outermost first, and turns other exceptions into a list of
 * one.
 */
#include "error.h"

namespace harvoke {

// This first entry is what message() and what() need, as both read front() unchecked.
Error::Error(std::string message) { chain_.push_back(std::move(message)); }

Error Error::context(std::string message) const {
  Error wrapped(std::move(message));
  // Causes go behind the new message: {"b", "c"} wrapped under "a" becomes {"a", "b", "c"}.
  wrapped.chain_.insert(wrapped.chain_.end(), chain_.begin(), chain_.end());
  return wrapped;
}

std::string Error::full_text() const {
  std::string text;
  for (const auto& part : chain_) {
    if (!text.empty()) text += ": ";
    text += part;
  }
  return text;
}

std::string top_level_message(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->message();
  return error.what();
}

Error as_error(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return *own;
  return Error(error.what());
}

}  // namespace harvoke
