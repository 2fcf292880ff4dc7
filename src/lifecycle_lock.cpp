#include "lifecycle_lock.h"

#include <array>
#include <string_view>

#include "error.h"
#include "platform.h"

namespace harvoke::lifecycle_lock {

using file_lock::FileLock;

namespace {

constexpr std::array<Operation, 4> kOperations = {Operation::Start, Operation::Stop, Operation::Rebuild,
                                                  Operation::Delete};

// Every operation locks the first byte, so no two overlap; the length of its range names it, so
// that whoever is refused can tell which one runs from the one lock, held or let go as a whole.
file_lock::Range range_of(Operation operation) { return {0, 1 + static_cast<off_t>(operation)}; }

std::optional<Operation> operation_of(file_lock::Range range) {
  for (const auto operation : kOperations) {
    if (range_of(operation) == range) return operation;
  }
  return std::nullopt;
}

std::string_view noun(Operation operation) {
  switch (operation) {
    case Operation::Start:
      return "start";
    case Operation::Stop:
      return "stop";
    case Operation::Rebuild:
      return "rebuild";
    case Operation::Delete:
      return "delete";
  }
  return "change";
}

FileLock take(const std::filesystem::path& file, Operation operation) {
  return with_context("Could not lock " + file.string(),
                      [&] { return FileLock(file, FileLock::Mode::IfFree, range_of(operation)); });
}

}  // namespace

Hold::Hold(const std::string& project_id, Operation operation) : lock_(take(lock_path(project_id), operation)) {
  if (lock_.held()) return;
  // Let go of meanwhile: the refusal still names an operation, the one that was asked for.
  throw Error(busy_message(running(project_id).value_or(operation)));
}

std::optional<Operation> running(const std::string& project_id) {
  const auto file = lock_path(project_id);
  const auto range = with_context("Could not check " + file.string(), [&] { return file_lock::held_range(file); });
  if (!range) return std::nullopt;
  // A range of no operation here: a program of another version holds the lock.
  return operation_of(*range).value_or(Operation::Start);
}

std::string busy_message(Operation operation) {
  return "A " + std::string(noun(operation)) + " of this project is running; its status shows when it ends.";
}

std::filesystem::path lock_path(const std::string& project_id) {
  return platform::data_dir().value_or("/tmp") / "harvoke" / "starts" / (project_id + ".lock");
}

}  // namespace harvoke::lifecycle_lock
