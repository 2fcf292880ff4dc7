// A stand-in for any outside program (docker, brew, pkexec, ...), installed under that name.
// It records each call and answers from the rules that testing::FakeTools writes; see
// tests/support/fake_tools.h. Its folder of state is $HARVOKE_FAKE_TOOL_DIR.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json read_json(const fs::path& path, json fallback) {
  std::ifstream in(path);
  if (!in) return fallback;
  std::stringstream content;
  content << in.rdbuf();
  if (content.str().empty()) return fallback;
  return json::parse(content.str());
}

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool matches(const json& rule, const std::string& tool, const std::vector<std::string>& args) {
  if (rule.at("tool").get<std::string>() != tool) return false;
  if (rule.contains("prefix")) {
    const auto prefix = rule.at("prefix").get<std::vector<std::string>>();
    if (prefix.size() > args.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (prefix[i] != args[i]) return false;
    }
  }
  if (rule.contains("regex")) {
    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) joined += (i > 0 ? " " : "") + args[i];
    if (!std::regex_match(joined, std::regex(rule.at("regex").get<std::string>()))) return false;
  }
  return true;
}

void write_all(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count <= 0) return;
    written += static_cast<size_t>(count);
  }
}

// `docker exec -i` hands its standard input to the process in the container. The scripts the
// program runs that way ("sh -c SCRIPT sh BYTES ...", see src/container_shell.cpp) read the BYTES
// they name and keep the rest open as a lifeline; any other process reads to the end.
std::string read_exec_input(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "exec" || std::find(args.begin(), args.end(), "-i") == args.end()) return "";
  std::size_t wanted = std::string::npos;
  const auto script = std::find(args.begin(), args.end(), "-c");
  if (args.end() - script > 3 && script[2] == "sh" && !script[3].empty() &&
      script[3].find_first_not_of("0123456789") == std::string::npos) {
    wanted = std::stoul(script[3]);
  }
  std::string input;
  char buffer[65536];
  while (input.size() < wanted) {
    const ssize_t count = ::read(STDIN_FILENO, buffer, std::min(sizeof buffer, wanted - input.size()));
    if (count <= 0) break;
    input.append(buffer, static_cast<std::size_t>(count));
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string tool = fs::path(argv[0]).filename().string();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const char* dir_value = std::getenv("HARVOKE_FAKE_TOOL_DIR");
  if (dir_value == nullptr) {
    std::cerr << "fake tool " << tool << ": HARVOKE_FAKE_TOOL_DIR is not set\n";
    return 127;
  }
  const fs::path dir(dir_value);
  const std::string input = read_exec_input(args);

  // One call at a time decides its rule and records itself, so hit counters stay exact.
  const int lock = ::open((dir / "lock").c_str(), O_CREAT | O_RDWR, 0644);
  ::flock(lock, LOCK_EX);

  const json config = read_json(dir / "rules.json", json::object());
  json hits = read_json(dir / "hits.json", json::object());
  json reply = json::object();
  const json rules = config.value("rules", json::array());
  for (size_t i = 0; i < rules.size(); ++i) {
    const json& rule = rules[i];
    const std::string key = std::to_string(i);
    const int used = hits.value(key, 0);
    const int times = rule.value("times", 0);
    if ((times == 0 || used < times) && matches(rule, tool, args)) {
      hits[key] = used + 1;
      std::ofstream(dir / "hits.json") << dump(hits);
      reply = rule;
      break;
    }
  }

  json env = json::object();
  for (const auto& name : config.value("record_env", json::array())) {
    const char* value = std::getenv(name.get<std::string>().c_str());
    env[name.get<std::string>()] = value == nullptr ? json(nullptr) : json(value);
  }
  const json call{{"tool", tool}, {"args", args}, {"env", env}, {"pid", ::getpid()}, {"input", input}};
  std::ofstream(dir / "calls.jsonl", std::ios::app) << dump(call) << "\n";

  ::flock(lock, LOCK_UN);
  ::close(lock);

  // The test holds the gate locked; a shared lock is granted once it lets go.
  if (const std::string gate = reply.value("gate", std::string()); !gate.empty()) {
    const int fd = ::open(gate.c_str(), O_RDONLY);
    ::flock(fd, LOCK_SH);
    ::close(fd);
  }
  if (const int delay = reply.value("delay_ms", 0); delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  write_all(STDOUT_FILENO, reply.value("stdout", std::string()));
  write_all(STDERR_FILENO, reply.value("stderr", std::string()));
  return reply.value("exit", 0);
}
