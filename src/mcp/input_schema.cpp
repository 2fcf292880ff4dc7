/*
 * Builds the JSON Schema of a tool's arguments from the same RecordSpec that decoding reads, so
 * what clients are told and what is enforced share one declaration. Each field becomes a property,
 * and is_required decides whether its name is also listed as required.
 */
#include "input_schema.h"

namespace harvoke::mcp {

namespace {

GenericJson property_schema(const FieldSpec& field) {
  GenericJson property;
  switch (field.kind) {
    case FieldKind::OptionalText:
      // Optional text is the one kind for which decoding accepts an explicit null.
      property = {{"type", "string"}, {"nullable", true}};
      break;
    case FieldKind::Text:
      property = {{"type", "string"}};
      break;
    case FieldKind::Boolean:
      property = {{"type", "boolean"}};
      break;
    case FieldKind::Uint32:
      property = {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}};
      break;
  }
  if (field.default_value) property["default"] = *field.default_value;
  if (field.description) property["description"] = *field.description;
  return property;
}

}  // namespace

GenericJson input_schema(const RecordSpec& spec) {
  GenericJson properties = GenericJson::object();
  GenericJson required = GenericJson::array();
  for (const auto& field : spec.fields) {
    properties[field.name] = property_schema(field);
    if (is_required(field)) required.push_back(field.name);
  }
  GenericJson schema = {{"$schema", "https://json-schema.org/draft/2020-12/schema"},
                        {"title", spec.title},
                        {"type", "object"},
                        {"properties", properties}};
  // For ExecParams this holds only "command", as the target has a default. ProjectIdParams
  // requires nothing, so the key is left out.
  if (!required.empty()) schema["required"] = required;
  return schema;
}

GenericJson empty_input_schema() { return {{"type", "object"}, {"properties", GenericJson::object()}}; }

}  // namespace harvoke::mcp
