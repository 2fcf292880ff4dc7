// Strict readers of records that arrive as JSON arguments, in object form or array form.
//
// Object form: keys in any order, unknown keys skipped, a repeated key refused ("duplicate
// field `x`"), a required key that never came refused ("missing field `x`"); an optional key may
// be absent or null. Array form: one element per field in declaration order, exactly as many as
// the record has fields. Values are read in the order they arrive, so the first fault wins.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "json_form.h"

namespace harvoke::record_reader {

// Field value readers; a wrong JSON type fails with "invalid type: ..., expected ...".
void read_value(const Json& json, std::string& out);
void read_value(const Json& json, bool& out);
void read_value(const Json& json, uint32_t& out);
void read_value(const Json& json, int32_t& out);
void read_value(const Json& json, uint64_t& out);
void read_value(const Json& json, int64_t& out);
// Any number.
void read_value(const Json& json, double& out);
// Any JSON value, kept as it is.
void read_value(const Json& json, Json& out);

template <TextEnum E>
void read_value(const Json& json, E& out) {
  out = enum_from_json<E>(json);
}

template <class T>
void read_value(const Json& json, std::vector<T>& out);

// null reads as an absent value.
template <class T>
void read_value(const Json& json, std::optional<T>& out) {
  if (json.is_null()) {
    out.reset();
    return;
  }
  T value{};
  read_value(json, value);
  out = std::move(value);
}

[[noreturn]] void fail_expected_sequence(const Json& json);

template <class T>
void read_value(const Json& json, std::vector<T>& out) {
  if (!json.is_array()) fail_expected_sequence(json);
  out.clear();
  for (const auto& item : json) {
    T value{};
    read_value(item, value);
    out.push_back(std::move(value));
  }
}

// The record-level faults, shared by every record type.
[[noreturn]] void fail_not_a_record(const Json& json, const std::string& record_name);
[[noreturn]] void fail_too_few_elements(std::size_t count, const std::string& record_name, std::size_t fields);
[[noreturn]] void fail_too_many_elements(std::size_t count);
[[noreturn]] void fail_duplicate_field(const std::string& name);
[[noreturn]] void fail_missing_field(const std::string& name);

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// Describes one record: its name (as the messages show it) and its fields in declaration order.
//
//   static const auto reader = RecordReader<ExposeOptions>("ExposeOptions")
//                                  .field("password", &ExposeOptions::password)
//                                  .field("timeout_minutes", &ExposeOptions::timeout_minutes);
//   ExposeOptions options = reader.read(json);
template <class Record>
class RecordReader {
 public:
  explicit RecordReader(std::string record_name) : record_name_(std::move(record_name)) {}

  // Optional members (std::optional) may be left out of the object form; all others are required.
  template <class T>
  RecordReader field(std::string name, T Record::*member) && {
    Field entry;
    entry.duplicate_key = json_form::duplicate_key_marker(name);
    entry.name = std::move(name);
    entry.required = !is_optional_v<T>;
    entry.read = [member](const Json& json, Record& record) { read_value(json, record.*member); };
    fields_.push_back(std::move(entry));
    return std::move(*this);
  }

  Record read(const Json& json) const {
    if (json.is_object()) return read_object(json);
    if (json.is_array()) return read_array(json);
    fail_not_a_record(json, record_name_);
  }

 private:
  struct Field {
    std::string name;
    std::string duplicate_key;
    bool required = true;
    std::function<void(const Json&, Record&)> read;
  };

  Record read_object(const Json& json) const {
    Record record{};
    std::vector<bool> seen(fields_.size(), false);
    for (const auto& [key, value] : json.items()) {
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (key == fields_[i].duplicate_key || (key == fields_[i].name && seen[i])) {
          fail_duplicate_field(fields_[i].name);
        }
        if (key == fields_[i].name) {
          fields_[i].read(value, record);
          seen[i] = true;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].required && !seen[i]) fail_missing_field(fields_[i].name);
    }
    return record;
  }

  Record read_array(const Json& json) const {
    Record record{};
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i >= json.size()) fail_too_few_elements(json.size(), record_name_, fields_.size());
      fields_[i].read(json[i], record);
    }
    if (json.size() > fields_.size()) fail_too_many_elements(json.size());
    return record;
  }

  std::string record_name_;
  std::vector<Field> fields_;
};

}  // namespace harvoke::record_reader
