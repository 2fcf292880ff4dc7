/*
 * Sends path, append, tail and clear through one shared file object, so they work on the same log.
 */
#include "environment_log.h"

#include "log_file.h"

namespace harvoke::environment_log {

namespace {
constexpr log_file::LogFile kFile("environment.log");
}

std::filesystem::path EnvironmentLog::path() { return kFile.path(); }
void EnvironmentLog::append(std::string_view line) { kFile.append(line); }
std::vector<std::string> EnvironmentLog::tail(uint32_t count) { return kFile.tail(count); }

void EnvironmentLog::clear(std::string_view project_name) {
  // The trailing newline keeps text appended later off the heading's line.
  kFile.replace("--- Building environment: " + std::string(project_name) + " ---\n");
}

}  // namespace harvoke::environment_log
