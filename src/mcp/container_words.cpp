/*
 * Turns a client's words into container targets, container names and a bounded line count. The
 * lookups compare exact lower-case text, so a word must pass through lower_case_word first; one
 * that matches nothing yields nullopt, which the caller has to handle.
 */
#include "mcp/container_words.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace harvoke::mcp {

std::string lower_case_word(std::string_view word) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  return lowered;
}

bool is_laravel_log_source(std::string_view lowered) { return lowered == "laravel" || lowered == "app-log"; }

std::optional<models::CommandTarget> container_target(std::string_view lowered) {
  if (lowered == "app" || lowered == "node" || lowered == "frontend") return models::CommandTarget::App;
  if (lowered == "queue") return models::CommandTarget::Queue;
  if (lowered == "db") return models::CommandTarget::Db;
  return std::nullopt;
}

std::string container_name(std::string_view prefix, models::CommandTarget target) {
  switch (target) {
    case models::CommandTarget::App:
      return std::string(prefix) + "-app";
    case models::CommandTarget::Queue:
      return std::string(prefix) + "-queue-1";
    case models::CommandTarget::Db:
      return std::string(prefix) + "-db";
  }
  return std::string(prefix);
}

// A tail of 0 becomes 1 and 9000 becomes 5000.
uint32_t clamp_log_tail(uint32_t tail) { return std::clamp<uint32_t>(tail, 1, 5000); }

}  // namespace harvoke::mcp
