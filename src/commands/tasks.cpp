/*
 * Rethrows the captured exception to learn its type: a std::exception adds its what() text,
 * anything else keeps the preset wording.
 */
#include "commands/tasks.h"

namespace harvoke::tasks {

Error background_task_failure(std::exception_ptr failure) {
  std::string cause = "the job threw an unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    cause = std::string("the job threw an exception: ") + error.what();
  } catch (...) {
  }
  return Error("Background task failed: " + cause);
}

}  // namespace harvoke::tasks
