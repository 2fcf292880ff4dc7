/*
 * Links one fake program under many names and steers it through files in a state folder, which it
 * finds through HARVOKE_FAKE_TOOL_DIR. Each change to the rules or recorded variables rewrites
 * rules.json whole, so it takes effect for programs started later. Calls come back through
 * calls.jsonl, one JSON record a line, which calls() parses afresh each time. FakeGate is
 * separate: it holds a file lock that a reply can name.
 */
#include "support/fake_tools.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "text.h"

namespace harvoke::testing {

namespace fs = std::filesystem;
using nlohmann::json;

FakeTools::FakeTools(std::initializer_list<std::string> names)
    : program_(HARVOKE_FAKE_TOOL),
      bin_dir_(dir_.path() / "bin"),
      state_dir_(dir_.path() / "state"),
      path_("PATH", bin_dir_.string()),
      state_env_("HARVOKE_FAKE_TOOL_DIR", state_dir_.string()) {
  fs::create_directories(bin_dir_);
  fs::create_directories(state_dir_);
  for (const auto& name : names) install(name);
  write_config();
}

fs::path FakeTools::install(const std::string& name) {
  const fs::path path = bin_dir_ / name;
  install_at(path);
  return path;
}

void FakeTools::install_at(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // Creating a symlink fails when the path exists, so an earlier fake under this name goes first.
  fs::remove(path);
  fs::create_symlink(program_, path);
  installed_.push_back(path);
}

void FakeTools::use_own_copy() {
  program_ = copy_program(HARVOKE_FAKE_TOOL, dir_.path());
  // install_at appends to installed_, so the list is emptied and walked as a separate copy; each
  // path is then relinked and listed once.
  for (const auto& path : std::vector<fs::path>(std::exchange(installed_, {}))) install_at(path);
}

namespace {

json rule_of(const std::string& tool, const FakeReply& reply, int times) {
  return {{"tool", tool},          {"stdout", reply.out},         {"stderr", reply.err}, {"exit", reply.exit_code},
          {"delay_ms", reply.delay_ms}, {"gate", reply.gate.string()}, {"times", times}};
}

}  // namespace

FakeTools& FakeTools::on(const std::string& tool, const Args& prefix, const FakeReply& reply, int times) {
  json rule = rule_of(tool, reply, times);
  rule["prefix"] = prefix;
  rules_.push_back(rule.dump());
  write_config();
  return *this;
}

FakeTools& FakeTools::on_regex(const std::string& tool, const std::string& pattern, const FakeReply& reply,
                               int times) {
  json rule = rule_of(tool, reply, times);
  rule["regex"] = pattern;
  rules_.push_back(rule.dump());
  write_config();
  return *this;
}

FakeGate::FakeGate() : path_(dir_.path() / "gate") {
  // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor, which would hold
  // the lock past release().
  fd_ = ::open(path_.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("could not lock " + path_.string());
}

FakeGate::~FakeGate() { release(); }

void FakeGate::release() {
  // The destructor calls this again after an explicit release; fd_ at -1 makes that a no-op.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void FakeTools::record_env(const std::vector<std::string>& names) {
  record_env_ = names;
  write_config();
}

void FakeTools::write_config() const {
  json rules = json::array();
  for (const auto& rule : rules_) rules.push_back(json::parse(rule));
  // Written aside and renamed, so a fake running at this moment never reads half a file.
  const fs::path temporary = state_dir_ / "rules.json.new";
  // The stream is a temporary, closed at the end of this statement, so the text is written out
  // before the rename.
  std::ofstream(temporary) << json{{"rules", rules}, {"record_env", record_env_}}.dump();
  fs::rename(temporary, state_dir_ / "rules.json");
}

std::vector<FakeCall> FakeTools::calls() const {
  std::vector<FakeCall> calls;
  // A fake may be writing its record right now: only lines that have their newline are whole.
  auto records = read_file(state_dir_ / "calls.jsonl");
  // For "a\nb" the last newline is at 1, so "b" is cut from 2 on. With no newline, npos + 1 wraps
  // to 0 and everything goes.
  records.erase(records.find_last_of('\n') + 1);
  for (const auto& line : text::split_lines(records)) {
    if (line.empty()) continue;
    const json record = json::parse(line);
    FakeCall call{record.at("tool").get<std::string>(), record.at("args").get<Args>(), {}, record.at("pid").get<int>(),
                  record.at("input").get<std::string>()};
    for (const auto& [name, value] : record.at("env").items()) {
      // A JSON null means the variable was unset, which stays distinct from an empty value.
      call.env[name] = value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<Args> FakeTools::args(const std::string& tool) const {
  std::vector<Args> result;
  for (const auto& call : calls()) {
    if (call.tool == tool) result.push_back(call.args);
  }
  return result;
}

void FakeTools::clear_calls() { fs::remove(state_dir_ / "calls.jsonl"); }

}  // namespace harvoke::testing
