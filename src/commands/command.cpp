/*
 * Rethrows the captured exception to reach its message; anything not a std::exception keeps the
 * text "unknown error".
 */
#include "commands/command.h"

namespace harvoke::commands {

Answer failure_answer(std::exception_ptr failure) {
  std::string text = "unknown error";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    text = top_level_message(error);
  } catch (...) {
  }
  return Answer{false, Json(text)};
}

}  // namespace harvoke::commands
