// The hosts file: the lookup of a domain and the rewrite that drops a domain's lines. The file's
// reader and the text reader agree, a rewrite leaves no live line for the domain unless it
// also names localhost, and every other line stays (line ends and blank lines at the end aside).
#include <fstream>

#include "hosts.h"
#include "hosts_lines.h"
#include "support/fuzz_world.h"
#include "text.h"

namespace harvoke {
namespace {

fuzz::FuzzWorld& world() {
  static fuzz::FuzzWorld instance;
  return instance;
}

// The fixed names, and the first host name of the file's first live line.
std::vector<std::string> domains_for(const std::string& content) {
  std::vector<std::string> domains = {"shop.test", "localhost", "shop.local"};
  for (const auto& line : text::split_lines(content)) {
    if (const auto parsed = hosts_lines::parse_line(line)) {
      domains.emplace_back(parsed->first_host);
      break;
    }
  }
  return domains;
}

bool names_domain(const std::string& line, const std::string& domain) {
  const auto parsed = hosts_lines::parse_line(line);
  return parsed && parsed->first_host == domain && !parsed->names_localhost;
}

// Without the lines of `domain`, every other line in its place.
void check_rewrite(const std::string& content, const std::string& domain) {
  const auto rewritten = hosts_lines::without_lines_for(content, {domain});
  if (!rewritten) return;
  std::vector<std::string> expected;
  for (const auto& line : text::split_lines(content)) {
    if (!names_domain(line, domain)) expected.push_back(line);
  }
  auto kept = text::split_lines(*rewritten);
  // Line ends become "\n", and blank lines at the end may go with the last line break.
  for (auto* lines : {&expected, &kept}) {
    for (auto& line : *lines) {
      while (line.ends_with('\r')) line.pop_back();
    }
    while (!lines->empty() && lines->back().empty()) lines->pop_back();
  }
  fuzz::check(kept == expected, "the rewrite changed lines that do not name the domain");
}

}  // namespace
}  // namespace harvoke

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harvoke::hosts::set_hosts_file(harvoke::world().folder() / "hosts");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace harvoke;
  const std::string content(fuzz::as_text(data, size));
  std::ofstream(hosts::hosts_file(), std::ios::binary | std::ios::trunc) << content;
  for (const auto& domain : domains_for(content)) {
    // A file that is not UTF-8 cannot be read; the text reader takes any bytes.
    if (text::is_valid_utf8(content)) {
      fuzz::check(hosts::HostsManager::has_entry(domain) == hosts_lines::lists(content, domain),
                  "the file's reader and the text reader disagree");
    }
    check_rewrite(content, domain);
  }
  return 0;
}
