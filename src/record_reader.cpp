/*
 * Turns single JSON values into C++ values and words the faults that the header's templates raise.
 * Each scalar reader checks the JSON type first and writes `out` only once the value has passed,
 * so a throw leaves `out` as it was. The integer overloads share one range check and differ only
 * in the type name shown in the message.
 */
#include "record_reader.h"

#include <limits>

namespace harvoke::record_reader {

namespace {

[[noreturn]] void fail_type(const Json& json, const std::string& expected) {
  throw Error("invalid type: " + json_form::describe(json) + ", expected " + expected);
}

}  // namespace

void read_value(const Json& json, std::string& out) {
  if (!json.is_string()) fail_type(json, "a string");
  out = json.get<std::string>();
}

void read_value(const Json& json, bool& out) {
  if (!json.is_boolean()) fail_type(json, "a boolean");
  out = json.get<bool>();
}

namespace {

// An integer of the wrong range is a wrong value; anything else is a wrong type.
template <class Integer>
void read_integer(const Json& json, Integer& out, const char* expected) {
  // A whole number built in code may be signed even when it is not negative.
  if (json.is_number_unsigned() || (json.is_number_integer() && json.get<int64_t>() >= 0)) {
    // Comparing as unsigned 64-bit keeps the whole u64 range usable. For u32, 4294967295 is
    // stored, while 4294967296 falls through to the throw below.
    const auto value = json.get<uint64_t>();
    if (value <= static_cast<uint64_t>(std::numeric_limits<Integer>::max())) {
      out = static_cast<Integer>(value);
      return;
    }
  } else if (json.is_number_integer()) {
    const auto value = json.get<int64_t>();
    // Only negative numbers get here, so the lower bound is the one left to check: -1 fits i32 but
    // is refused for u32.
    if (std::numeric_limits<Integer>::is_signed && value >= static_cast<int64_t>(std::numeric_limits<Integer>::min())) {
      out = static_cast<Integer>(value);
      return;
    }
  }
  // The JSON library counts unsigned numbers as integers too, so 4294967296 for u32 is an invalid
  // value, whereas 1.0 is a float and so an invalid type.
  if (json.is_number_integer()) throw Error("invalid value: " + json_form::describe(json) + ", expected " + expected);
  fail_type(json, expected);
}

}  // namespace

void read_value(const Json& json, uint32_t& out) { read_integer(json, out, "u32"); }

void read_value(const Json& json, int32_t& out) { read_integer(json, out, "i32"); }

void read_value(const Json& json, uint64_t& out) { read_integer(json, out, "u64"); }

void read_value(const Json& json, int64_t& out) { read_integer(json, out, "i64"); }

void read_value(const Json& json, double& out) {
  if (!json.is_number()) fail_type(json, "f64");
  // Integers are accepted as well; beyond 2^53 they may be rounded to the nearest double.
  out = json.get<double>();
}

void read_value(const Json& json, Json& out) { out = json; }

void fail_expected_sequence(const Json& json) { fail_type(json, "a sequence"); }

void fail_not_a_record(const Json& json, const std::string& record_name) {
  fail_type(json, "struct " + record_name);
}

void fail_too_few_elements(std::size_t count, const std::string& record_name, std::size_t fields) {
  throw Error("invalid length " + std::to_string(count) + ", expected struct " + record_name + " with " +
              std::to_string(fields) + (fields == 1 ? " element" : " elements"));
}

void fail_too_many_elements(std::size_t count) {
  throw Error("invalid length " + std::to_string(count) + ", expected fewer elements in array");
}

void fail_duplicate_field(const std::string& name) { throw Error("duplicate field `" + name + "`"); }

void fail_missing_field(const std::string& name) { throw Error("missing field `" + name + "`"); }

}  // namespace harvoke::record_reader
