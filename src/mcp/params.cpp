/*
 * Declares the tools' argument records as field lists and decodes calls against them.
 * decode_params hands a record's spec to read_fields, which checks each declared field that was
 * sent through read_value and then fills the gaps. The typed getters rely on finding each key with
 * its checked type, so a field's spec, struct member and decoder must change together.
 */
#include "params.h"

#include <limits>

namespace harvoke::mcp {

namespace {

constexpr const char* kProjectIdDescription = "Harvoke project ID. Defaults to HARVOKE_PROJECT_ID env or cwd match.";

FieldSpec undescribed_project_id() { return {"project_id", FieldKind::OptionalText, std::nullopt, std::nullopt}; }

// Completes the "expected ..." part of a type error; the last return serves only a kind outside
// the enum.
std::string expected_text(FieldKind kind) {
  switch (kind) {
    case FieldKind::OptionalText:
    case FieldKind::Text:
      return "a string";
    case FieldKind::Boolean:
      return "a boolean";
    case FieldKind::Uint32:
      return "u32";
  }
  return "a value";
}

// Checks one present value against its field and answers it in generic form.
GenericJson read_value(const FieldSpec& field, const Json& value) {
  // Only builds the error; the callers throw it.
  const auto invalid_type = [&] {
    return ParamsError("invalid type: " + json_form::describe(value) + ", expected " + expected_text(field.kind));
  };
  switch (field.kind) {
    case FieldKind::OptionalText:
      // Null passes for optional text alone. For required or defaulted text it reaches the string
      // check and is refused.
      if (value.is_null()) return nullptr;
      [[fallthrough]];
    case FieldKind::Text:
      if (!value.is_string()) throw invalid_type();
      // Text reaches programs as C strings, which would end at the NUL.
      if (value.get_ref<const std::string&>().find('\0') != std::string::npos) {
        throw ParamsError("invalid value: `" + field.name + "` holds a NUL byte");
      }
      return value.get<std::string>();
    case FieldKind::Boolean:
      if (!value.is_boolean()) throw invalid_type();
      return value.get<bool>();
    case FieldKind::Uint32: {
      // A number with a fraction part, such as 200.0, is held as floating point and refused here.
      if (!value.is_number_integer()) throw invalid_type();
      // The parser holds negative integers as signed and others as unsigned, so each is compared
      // in its own type. 4294967295 fits, 4294967296 does not, and -1 fails the signed test
      // instead of wrapping to a large number.
      const bool fits = value.is_number_unsigned()
                            ? value.get<uint64_t>() <= std::numeric_limits<uint32_t>::max()
                            : value.get<int64_t>() >= 0 && value.get<int64_t>() <= std::numeric_limits<uint32_t>::max();
      if (!fits) throw ParamsError("invalid value: " + json_form::describe(value) + ", expected u32");
      return value.get<uint32_t>();
    }
  }
  throw invalid_type();
}

// Every field of the record by name: the value given, else its default, else null.
GenericJson read_fields(const RecordSpec& spec, const Json& given) {
  static const Json empty = Json::object();
  if (!given.is_null() && !given.is_object()) {
    throw ParamsError("invalid type: " + json_form::describe(given) + ", expected struct " + spec.title);
  }
  // Both choices are lvalues of the same type, so this binds a reference and copies nothing.
  const Json& arguments = given.is_null() ? empty : given;
  GenericJson fields = GenericJson::object();
  for (const auto& field : spec.fields) {
    // Checked before the value is read, so a repeated field is reported as such whatever its type.
    // Only declared fields are looked up, which is why unknown keys pass.
    if (arguments.contains(json_form::duplicate_key_marker(field.name))) {
      throw ParamsError("duplicate field `" + field.name + "`");
    }
    const auto found = arguments.find(field.name);
    if (found != arguments.end()) fields[field.name] = read_value(field, *found);
  }
  // A second pass, so a bad value is reported before a missing field: ExecParams given {"target":
  // 5} fails on the type of target, not on the absent command.
  for (const auto& field : spec.fields) {
    if (fields.contains(field.name)) continue;
    if (is_required(field)) throw ParamsError("missing field `" + field.name + "`");
    // Only optional text gets here without a default, so null is stored for no other kind.
    fields[field.name] = field.default_value.value_or(nullptr);
  }
  return fields;
}

// Turns the null that read_fields stores for absent text into an empty optional.
std::optional<std::string> optional_text(const GenericJson& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

std::string default_target() { return "app"; }

// Used by both the schema and read_fields, so they agree: "command" is required, while "target"
// has a default and "project_id" is optional text.
bool is_required(const FieldSpec& field) {
  return field.kind != FieldKind::OptionalText && !field.default_value.has_value();
}

template <>
const RecordSpec& record_spec<ProjectIdParams>() {
  // Built once, on first use, and kept until the program ends, so the returned reference stays
  // valid.
  static const RecordSpec spec{"ProjectIdParams",
                               {{"project_id", FieldKind::OptionalText, std::nullopt, kProjectIdDescription}}};
  return spec;
}

template <>
const RecordSpec& record_spec<ExecParams>() {
  // Taking the default from default_target() keeps the schema and the decoded value the same.
  static const RecordSpec spec{
      "ExecParams",
      {undescribed_project_id(),
       {"command", FieldKind::Text, std::nullopt, "Shell command to run inside the container."},
       {"target", FieldKind::Text, GenericJson(default_target()), "Target container: app, queue, or db."}}};
  return spec;
}

template <>
const RecordSpec& record_spec<SqlParams>() {
  static const RecordSpec spec{"SqlParams",
                               {undescribed_project_id(),
                                {"sql", FieldKind::Text, std::nullopt, std::nullopt},
                                {"expanded", FieldKind::Boolean, GenericJson(false), std::nullopt}}};
  return spec;
}

template <>
const RecordSpec& record_spec<LogsParams>() {
  // With {"tail": 50} the source is "laravel" and the tail 50; with no arguments the tail is 200.
  // Decoding checks only the uint32 range.
  static const RecordSpec spec{"LogsParams",
                               {undescribed_project_id(),
                                {"source", FieldKind::Text, GenericJson("laravel"),
                                 "Log source: app, queue, db, or laravel (application log file)."},
                                {"tail", FieldKind::Uint32, GenericJson(200), std::nullopt}}};
  return spec;
}

template <>
ProjectIdParams decode_params<ProjectIdParams>(const Json& arguments) {
  const auto fields = read_fields(record_spec<ProjectIdParams>(), arguments);
  // Indexing a const object needs the key to exist, which holds because read_fields stores every
  // field of the spec.
  return {optional_text(fields["project_id"])};
}

template <>
ExecParams decode_params<ExecParams>(const Json& arguments) {
  const auto fields = read_fields(record_spec<ExecParams>(), arguments);
  // The values follow the struct's member order. Command and target are both strings, so swapping
  // them would still compile.
  return {optional_text(fields["project_id"]), fields["command"].get<std::string>(),
          fields["target"].get<std::string>()};
}

template <>
SqlParams decode_params<SqlParams>(const Json& arguments) {
  const auto fields = read_fields(record_spec<SqlParams>(), arguments);
  return {optional_text(fields["project_id"]), fields["sql"].get<std::string>(), fields["expanded"].get<bool>()};
}

template <>
LogsParams decode_params<LogsParams>(const Json& arguments) {
  const auto fields = read_fields(record_spec<LogsParams>(), arguments);
  // The range check in read_value means this conversion cannot cut the number short.
  return {optional_text(fields["project_id"]), fields["source"].get<std::string>(), fields["tail"].get<uint32_t>()};
}

}  // namespace harvoke::mcp
