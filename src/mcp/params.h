// The argument records of the tools, how their fields are declared, and their strict decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "json_form.h"

namespace harvoke::mcp {

// Schemas and other values built here as generic JSON: object keys are kept in byte order.
using GenericJson = nlohmann::json;

// The container exec runs in when the call names none.
std::string default_target();

struct ProjectIdParams {
  std::optional<std::string> project_id;
};

struct ExecParams {
  std::optional<std::string> project_id;
  std::string command;
  std::string target;
};

struct SqlParams {
  std::optional<std::string> project_id;
  std::string sql;
  bool expanded = false;
};

struct LogsParams {
  std::optional<std::string> project_id;
  std::string source;
  uint32_t tail = 0;
};

enum class FieldKind { OptionalText, Text, Boolean, Uint32 };

struct FieldSpec {
  std::string name;
  FieldKind kind;
  // A field without a default (and not optional text) is required.
  std::optional<GenericJson> default_value;
  std::optional<std::string> description;
};

bool is_required(const FieldSpec& field);

// One argument record as clients see it: its title and its fields in order.
struct RecordSpec {
  std::string title;
  std::vector<FieldSpec> fields;
};

template <class Params>
const RecordSpec& record_spec();

// Arguments that do not fit a record; the message is the reader's description of the misfit.
class ParamsError : public Error {
 public:
  using Error::Error;
};

// Reads an arguments object into a record: keys match exactly, unknown keys are ignored,
// missing optional text is none and missing defaulted fields take their default; null reads as
// an empty object. Throws ParamsError.
template <class Params>
Params decode_params(const Json& arguments);

template <>
const RecordSpec& record_spec<ProjectIdParams>();
template <>
const RecordSpec& record_spec<ExecParams>();
template <>
const RecordSpec& record_spec<SqlParams>();
template <>
const RecordSpec& record_spec<LogsParams>();
template <>
ProjectIdParams decode_params<ProjectIdParams>(const Json& arguments);
template <>
ExecParams decode_params<ExecParams>(const Json& arguments);
template <>
SqlParams decode_params<SqlParams>(const Json& arguments);
template <>
LogsParams decode_params<LogsParams>(const Json& arguments);

}  // namespace harvoke::mcp
