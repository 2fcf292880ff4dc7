// The words with which logs and exec name what they read or run in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models.h"

namespace harvoke::mcp {

// Words are compared after Unicode lower-casing, the form error messages show too.
std::string lower_case_word(std::string_view word);

// "laravel" and "app-log": the Laravel application log file.
bool is_laravel_log_source(std::string_view lowered);

// "app", "node" and "frontend": the app container; "queue": the first queue worker; "db".
std::optional<models::CommandTarget> container_target(std::string_view lowered);

// "{prefix}-app", "{prefix}-queue-1" or "{prefix}-db".
std::string container_name(std::string_view prefix, models::CommandTarget target);

// Log reads take 1 to 5000 lines.
uint32_t clamp_log_tail(uint32_t tail);

}  // namespace harvoke::mcp
