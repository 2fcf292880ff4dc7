/*
 * Turns one JSON value into a typed command argument, or throws an Error that holds only the
 * problem. read_argument catches that Error and hands its message to argument_error, which adds
 * the key and the command. Null does not arrive through read_argument, which treats it as absent.
 */
#include "commands/arguments.h"

#include <limits>

namespace harvoke::commands {

namespace {

Error invalid_type(const Json& value, std::string_view expected) {
  return Error("invalid type: " + json_form::describe(value) + ", expected " + std::string(expected));
}

}  // namespace

Error argument_error(std::string_view command, std::string_view key, const std::string& problem) {
  return Error("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + problem);
}

std::string ArgumentReader<std::string>::read(const Json& value) {
  if (!value.is_string()) throw invalid_type(value, "a string");
  auto text = value.get<std::string>();
  // Text reaches programs as C strings, which would end at the NUL.
  if (text.find('\0') != std::string::npos) throw Error("invalid value: a string holding a NUL byte");
  return text;
}

bool ArgumentReader<bool>::read(const Json& value) {
  if (!value.is_boolean()) throw invalid_type(value, "a boolean");
  return value.get<bool>();
}

uint32_t ArgumentReader<uint32_t>::read(const Json& value) {
  constexpr auto kMax = std::numeric_limits<uint32_t>::max();
  if (value.is_number_unsigned() && value.get<uint64_t>() <= kMax) return static_cast<uint32_t>(value.get<uint64_t>());
  // is_number_integer is also true for unsigned values, so the second test leaves only signed
  // storage here.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const auto number = value.get<int64_t>();
    if (number >= 0 && number <= static_cast<int64_t>(kMax)) return static_cast<uint32_t>(number);
  }
  // A whole number out of range, such as -1 or 4294967296, is an invalid value; 1.5 is an invalid
  // type.
  if (value.is_number_integer()) throw Error("invalid value: " + json_form::describe(value) + ", expected u32");
  throw invalid_type(value, "u32");
}

models::CommandTarget ArgumentReader<models::CommandTarget>::read(const Json& value) {
  return enum_from_json<models::CommandTarget>(value);
}

}  // namespace harvoke::commands
