/*
 * Passes every operation to one constant log file object, so appending, reading the tail and
 * clearing all act on the same file.
 */
#include "install_log.h"

#include "log_file.h"

namespace harvoke::install_log {

namespace {
constexpr log_file::LogFile kFile("install.log");
}

std::filesystem::path InstallLog::path() { return kFile.path(); }
void InstallLog::append(std::string_view line) { kFile.append(line); }
std::vector<std::string> InstallLog::tail(uint32_t count) { return kFile.tail(count); }
void InstallLog::clear() { kFile.replace("--- Harvoke install session ---\n"); }

}  // namespace harvoke::install_log
