// The top-level message of the Error a call throws, for comparing failure texts in tables.
#pragma once

#include <functional>
#include <string>

#include "error.h"

namespace harvoke::testing {

// "(no error)" when the call succeeds.
inline std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& error) {
    return error.message();
  }
  return "(no error)";
}

}  // namespace harvoke::testing
