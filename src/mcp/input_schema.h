// The JSON Schema (2020-12) that clients see for a tool's arguments.
#pragma once

#include "params.h"

namespace harvoke::mcp {

// The schema of an argument record: "$schema", "title", "type", "properties" and, when a field
// is required, "required".
GenericJson input_schema(const RecordSpec& spec);

// The schema of a tool that takes no arguments.
GenericJson empty_input_schema();

}  // namespace harvoke::mcp
