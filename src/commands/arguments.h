// Reading one command argument from the invocation's argument object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "error.h"
#include "json_form.h"
#include "models.h"

namespace harvoke::commands {

// The text of a rejected argument, naming the key, the command and the problem.
Error argument_error(std::string_view command, std::string_view key, const std::string& problem);

// Reads a present, non-null value of one parameter type; throws Error with the problem.
template <class T>
struct ArgumentReader {
  // Records read through their own from_json, which accepts an object or an array in
  // declaration order.
  static T read(const Json& value) {
    try {
      return value.get<T>();
    } catch (const Error&) {
      throw;
    } catch (const std::exception& error) {
      throw Error(error.what());
    }
  }
};

template <>
struct ArgumentReader<std::string> {
  static std::string read(const Json& value);
};

template <>
struct ArgumentReader<bool> {
  static bool read(const Json& value);
};

template <>
struct ArgumentReader<uint32_t> {
  static uint32_t read(const Json& value);
};

template <>
struct ArgumentReader<models::CommandTarget> {
  static models::CommandTarget read(const Json& value);
};

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// The value under `key` of `args`. Absent or null is a rejection for a required parameter and
// none for an optional one (the command applies its default).
template <class T>
T read_argument(const Json& args, std::string_view command, std::string_view key) {
  const Json* value = nullptr;
  if (args.is_object()) {
    const auto found = args.find(std::string(key));
    if (found != args.end() && !found->is_null()) value = &*found;
  }
  if (value == nullptr) {
    if constexpr (is_optional_v<T>) {
      return std::nullopt;
    } else {
      throw argument_error(command, key, "missing required key " + std::string(key));
    }
  }
  try {
    if constexpr (is_optional_v<T>) {
      return ArgumentReader<typename T::value_type>::read(*value);
    } else {
      return ArgumentReader<T>::read(*value);
    }
  } catch (const Error& problem) {
    throw argument_error(command, key, problem.message());
  }
}

}  // namespace harvoke::commands
