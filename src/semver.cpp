/*
 * Reads version texts in two separate ways: parse takes a full semantic version strictly and
 * throws on a mistake, while admits_minor takes a composer constraint loosely and returns none
 * when it cannot read it. For a constraint, the text is split at '|' into alternatives and each
 * alternative into words. Each word becomes a range of number triples, and the ranges of one
 * alternative are intersected. The answer is whether what remains of at least one alternative
 * overlaps the span of the requested minor version.
 */
#include "semver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "error.h"

namespace harvoke::semver {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// True for an empty text as well, so callers test for emptiness themselves.
bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// `part` is the piece to convert; `text` is the whole version and serves only the error message.
std::uint64_t number(std::string_view part, std::string_view text) {
  std::uint64_t value = 0;
  // A lone "0" is a number, but "08" is refused for its leading zero.
  const bool digits = !part.empty() && all_digits(part) && (part.size() == 1 || part.front() != '0');
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars reports a value beyond 64 bits as an error, so an oversized number throws instead
  // of wrapping round.
  if (!digits || error != std::errc() || end != part.data() + part.size()) {
    throw Error("Invalid version \"" + std::string(text) + "\": \"" + std::string(part) + "\" is not a version number");
  }
  return value;
}

// Dot-separated identifiers, none empty; numeric pre-release identifiers have no leading zero.
void check_identifiers(std::string_view identifiers, bool numeric_without_leading_zero, std::string_view text) {
  size_t start = 0;
  while (true) {
    const size_t dot = identifiers.find('.', start);
    const std::string_view identifier = identifiers.substr(start, dot == std::string_view::npos ? dot : dot - start);
    bool valid = !identifier.empty();
    for (const char c : identifier) valid = valid && is_identifier_char(c);
    // "1.0.0-01" is refused here, whereas "1.0.0-0a" is not purely numeric and passes. Build
    // identifiers skip the rule, so "1.0.0+01" passes too.
    if (valid && numeric_without_leading_zero && all_digits(identifier)) {
      valid = identifier.size() == 1 || identifier.front() != '0';
    }
    if (!valid) {
      throw Error("Invalid version \"" + std::string(text) + "\": bad identifier \"" + std::string(identifier) + "\"");
    }
    if (dot == std::string_view::npos) return;
    // After a trailing dot, start equals the length and the next round sees an empty identifier,
    // which is refused.
    start = dot + 1;
  }
}

}  // namespace

Version parse(std::string_view text) {
  Version version;
  std::string_view core = text;
  // The build is cut off first because it may hold a '-' of its own: "1.2.3+a-b" has the build
  // "a-b" and no pre-release.
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    check_identifiers(version.build, false, text);
    core = core.substr(0, plus);
  }
  // Only the first '-' separates, so "1.0.0-rc-1" has the pre-release "rc-1".
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    check_identifiers(version.pre_release, true, text);
    core = core.substr(0, dash);
  }
  const size_t first = core.find('.');
  const size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos || core.find('.', second + 1) != std::string_view::npos) {
    throw Error("Invalid version \"" + std::string(text) + "\": expected MAJOR.MINOR.PATCH");
  }
  version.major = number(core.substr(0, first), text);
  version.minor = number(core.substr(first + 1, second - first - 1), text);
  version.patch = number(core.substr(second + 1), text);
  return version;
}

std::string to_string(const Version& version) {
  std::string text =
      std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace harvoke::semver

namespace harvoke::semver {

namespace {

using Triple = std::array<std::uint64_t, 3>;

// One end of a range. Triples compare from the first number on, so {8, 2, 0} sorts below {8, 10,
// 0}, as versions do.
struct Bound {
  Triple version;
  bool inclusive;
};

// Versions between two bounds; a missing bound leaves that side open.
struct Range {
  std::optional<Bound> lower;
  std::optional<Bound> upper;
};

// A version as a constraint writes it: up to three numbers, possibly ending in a wildcard.
struct Partial {
  Triple version{};
  std::size_t parts = 0;  // numbers given
  // The wildcard is not counted in parts: "8.*" has one part, and "*" alone has none.
  bool wildcard = false;
};

std::optional<Partial> parse_partial(std::string_view text) {
  // Stability flags and pre-release suffixes go first, so "8.1.0-beta@dev" is read as 8.1.0.
  if (const std::size_t at = text.find('@'); at != std::string_view::npos) text = text.substr(0, at);
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) text = text.substr(0, dash);
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  Partial partial;
  std::size_t start = 0;
  // The "<=" lets the loop visit an empty last part, which makes "8." and an empty text
  // unreadable.
  while (start <= text.size()) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, dot - start);
    if (part == "*" || part == "x" || part == "X") {
      partial.wildcard = true;
    } else {
      std::uint64_t number = 0;
      const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
      // Only further wildcards may follow a wildcard: "8.*.*" is read, "8.*.1" is not.
      if (partial.wildcard || part.empty() || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
      if (partial.parts < 3) partial.version[partial.parts] = number;  // a fourth number changes nothing here
      ++partial.parts;
    }
    start = dot + 1;
  }
  // Capped so that parts can serve as an index limit for the triple after a fourth number was
  // read.
  partial.parts = std::min<std::size_t>(partial.parts, 3);
  return partial;
}

// The first version past every one that starts with the given numbers.
Triple next_after(const Partial& partial) {
  Triple next{};
  for (std::size_t i = 0; i < partial.parts; ++i) next[i] = partial.version[i];
  // Needs at least one part, or the index would wrap below zero; callers rule out zero parts. With
  // two parts, 8.1 becomes 8.2.0.
  ++next[partial.parts - 1];
  return next;
}

Range starting_with(const Partial& partial) {
  // A bare "*" sets no bound on either side.
  if (partial.parts == 0) return {};
  return {Bound{partial.version, true}, Bound{next_after(partial), false}};
}

Range caret(const Partial& partial) {
  Partial kept = partial;
  kept.parts = 1;
  // The first non-zero number is the one that may not change: "^8.1" ends before 9.0.0, "^0.3.2"
  // before 0.4.0 and "^0.0.3" before 0.0.4. "^0.0" gives only two numbers and ends before 0.1.0.
  if (partial.version[0] == 0 && partial.parts > 1) kept.parts = partial.version[1] == 0 && partial.parts > 2 ? 3 : 2;
  return {Bound{partial.version, true}, Bound{next_after(kept), false}};
}

Range tilde(const Partial& partial) {
  Partial kept = partial;
  // The last given number may grow, so the one before it sets the limit: "~8.1" ends before 9.0.0,
  // "~8.1.0" before 8.2.0. A single number limits itself.
  kept.parts = partial.parts == 1 ? 1 : partial.parts - 1;
  return {Bound{partial.version, true}, Bound{next_after(kept), false}};
}

std::optional<Range> atom_range(std::string_view atom) {
  // Longer operators come before their own first characters. Were ">" tried first, ">=8.1" would
  // leave "=8.1", which is not readable as a version.
  for (const std::string_view op : {">=", "<=", "!=", "<>", "==", ">", "<", "=", "^", "~"}) {
    if (!atom.starts_with(op)) continue;
    const auto partial = parse_partial(atom.substr(op.size()));
    if (!partial || partial->parts == 0 || (partial->wildcard && op != "=" && op != "==")) return std::nullopt;
    const Triple& v = partial->version;
    if (op == ">=") return Range{Bound{v, true}, std::nullopt};
    if (op == ">") return Range{Bound{v, false}, std::nullopt};
    if (op == "<=") return Range{std::nullopt, Bound{v, true}};
    if (op == "<") return Range{std::nullopt, Bound{v, false}};
    if (op == "!=" || op == "<>") return Range{};  // all but one release: every minor stays
    if (op == "^") return caret(*partial);
    if (op == "~") return tilde(*partial);
    if (partial->wildcard) return starting_with(*partial);
    return Range{Bound{v, true}, Bound{v, true}};
  }
  const auto partial = parse_partial(atom);
  if (!partial) return std::nullopt;
  if (partial->wildcard) return starting_with(*partial);
  if (partial->parts == 0) return std::nullopt;
  // Numbers left out count as zero, so a plain "8.1" means exactly 8.1.0.
  return Range{Bound{partial->version, true}, Bound{partial->version, true}};
}

// Of two lower bounds the higher, of two upper bounds the lower; an open bound never wins.
std::optional<Bound> tighter(const std::optional<Bound>& a, const std::optional<Bound>& b, bool lower) {
  if (!a) return b;
  if (!b) return a;
  // For upper bounds 9.0.0 and 8.4.0 the comparison is true and `lower` is false, so the second,
  // smaller one is taken.
  if (a->version != b->version) return (a->version > b->version) == lower ? a : b;
  // At equal versions the exclusive bound is the stricter one and wins.
  return a->inclusive ? b : a;
}

Range intersect(const Range& a, const Range& b) {
  return {tighter(a.lower, b.lower, true), tighter(a.upper, b.upper, false)};
}

bool is_empty(const Range& range) {
  if (!range.lower || !range.upper) return false;
  if (range.lower->version != range.upper->version) return range.lower->version > range.upper->version;
  // Equal ends leave a single version, and only if both include it. "<8.2" against the 8.2
  // releases meets at 8.2.0 with an exclusive upper end, so nothing is left.
  return !(range.lower->inclusive && range.upper->inclusive);
}

// The words are views into `text` and must not outlive it.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    start = text.find_first_not_of(" \t,", start);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t,", start), text.size());
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// Constraints that must all hold ("," or blanks between them, or "A - B"); none when unreadable.
std::optional<Range> all_of(std::string_view text) {
  const auto parts = words(text);
  if (parts.empty()) return std::nullopt;
  // The dash counts as a range only when blanks set it apart as a word of its own.
  if (parts.size() == 3 && parts[1] == "-") {
    const auto from = parse_partial(parts[0]);
    const auto to = parse_partial(parts[2]);
    if (!from || !to || from->parts == 0 || to->parts == 0 || from->wildcard || to->wildcard) return std::nullopt;
    // A shortened upper end covers everything that starts with it: "8.0 - 8.2" ends before 8.3.0,
    // while "8.0 - 8.2.5" ends with 8.2.5 itself.
    const Bound upper = to->parts < 3 ? Bound{next_after(*to), false} : Bound{to->version, true};
    return Range{Bound{from->version, true}, upper};
  }
  // Starts open on both sides, so the first intersection simply takes over that word's range.
  Range range;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string atom(parts[i]);
    // An operator standing alone belongs to the version after it (">= 8.1").
    if (atom.find_first_not_of("<>=!^~") == std::string::npos && i + 1 < parts.size()) atom += parts[++i];
    const auto next = atom_range(atom);
    if (!next) return std::nullopt;
    range = intersect(range, *next);
  }
  return range;
}

}  // namespace

std::optional<bool> admits_minor(std::string_view constraint, std::uint64_t major, std::uint64_t minor) {
  // Half-open, so that 8.1 covers 8.1.0 up to but not including 8.2.0.
  const Range releases{Bound{{major, minor, 0}, true}, Bound{{major, minor + 1, 0}, false}};
  bool admitted = false;
  std::size_t start = 0;
  while (start <= constraint.size()) {
    const std::size_t bar = std::min(constraint.find('|', start), constraint.size());
    const std::string_view alternative = constraint.substr(start, bar - start);
    start = bar + 1;
    if (bar < constraint.size() && start < constraint.size() && constraint[start] == '|') ++start;  // "||"
    const auto range = all_of(alternative);
    // One unreadable alternative makes the whole answer none, even if an earlier one already
    // admitted the minor. An empty alternative, as after a trailing '|', counts as unreadable.
    if (!range) return std::nullopt;
    // For "^7.3|^8.0" and 8.1, the first range ends before 8.0.0 and leaves nothing; the second
    // covers 8.1.0 to 8.2.0, so the result is true.
    admitted = admitted || !is_empty(intersect(*range, releases));
  }
  return admitted;
}

}  // namespace harvoke::semver
