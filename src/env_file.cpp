#include "env_file.h"

#include <algorithm>
#include <utility>

#include "error.h"
#include "files.h"
#include "text.h"

namespace harvoke::env_file {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// What PHP's trim() removes.
constexpr std::string_view kTrimmed{" \t\n\r\0\x0B", 6};

std::string_view trim_start(std::string_view value) {
  const std::size_t begin = value.find_first_not_of(kTrimmed);
  return begin == std::string_view::npos ? std::string_view() : value.substr(begin);
}

std::string_view trim(std::string_view value) {
  value = trim_start(value);
  return value.substr(0, value.find_last_not_of(kTrimmed) + 1);
}

// White space as the reader's lexer sees it (ASCII only, whatever the locale).
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// Lines end at "\r\n", "\n" or a lone "\r"; a final line end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Whether the reader takes the line as closing a value that spans lines: it counts the double
// quotes no backslash escapes (pairs of backslashes dropped first) and wants more than one
// when the line opens the value itself.
bool closes_quote(std::string_view line, bool opens) {
  if (line == "\"") return true;
  std::string unpaired;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '\\') {
      ++i;
      continue;
    }
    unpaired += line[i];
  }
  int quotes = 0;
  for (std::size_t i = 1; i < unpaired.size(); ++i) quotes += unpaired[i] == '"' && unpaired[i - 1] != '\\' ? 1 : 0;
  return opens ? quotes > 1 : quotes >= 1;
}

// Any `="` in a line the reader does not see closed opens a value spanning lines.
bool opens_quote(std::string_view line) { return line.find("=\"") != std::string_view::npos && !closes_quote(line, true); }

// Where the reader stands after each line: inside a value spanning lines or not.
class QuoteState {
 public:
  // Takes the next line; true when it completes an entry (it is not inside an open value).
  bool take(std::string_view line) {
    const bool opens = opens_quote(line);
    open_ = open_ || opens;
    if (!open_) return true;
    if (!closes_quote(line, opens)) return false;
    open_ = false;
    return true;
  }
  bool open() const { return open_; }

 private:
  bool open_ = false;
};

// The entries as the reader groups lines: a value spanning lines becomes one text with "\n"
// between its lines; lines of a value that never closes give nothing.
std::vector<std::string> entries(std::string_view text) {
  std::vector<std::string> out;
  QuoteState state;
  std::string pending;
  bool continued = false;
  for (const std::string_view line : split_lines(text)) {
    if (continued) pending += '\n';
    pending += line;
    continued = !state.take(line);
    if (!continued) out.push_back(std::exchange(pending, {}));
  }
  return out;
}

// The variable name: "export " dropped, one pair of matching quotes dropped, then only
// letters, digits, '_' and '.'; none when the reader would refuse it.
std::optional<std::string> entry_name(std::string_view name) {
  if (name.size() > 8 && name.starts_with("export") && is_blank(name[6])) name = trim_start(name.substr(6));
  if (name.size() >= 3 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front()) {
    name = name.substr(1, name.size() - 2);
  }
  const auto valid = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  };
  if (name.empty() || !std::all_of(name.begin(), name.end(), valid)) return std::nullopt;
  return std::string(name);
}

char escaped(char c) {
  switch (c) {
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    default:
      return c;  // '"', '\\' and '$' stand for themselves
  }
}

// The value after '=', already trimmed.
std::string entry_value(std::string_view value) {
  enum class State { Start, Unquoted, BlanksAfterUnquoted, SingleQuoted, DoubleQuoted, Escape, AfterQuote };
  State state = State::Start;
  std::string out;
  std::string blanks;
  for (const char c : value) {
    switch (state) {
      case State::Start:
        if (c == '#') return out;
        if (c == '\'' || c == '"') {
          state = c == '\'' ? State::SingleQuoted : State::DoubleQuoted;
        } else {
          out += c;
          state = State::Unquoted;
        }
        break;
      case State::Unquoted:
        if (c == '#') return out;
        if (is_blank(c)) {
          blanks = c;
          state = State::BlanksAfterUnquoted;
        } else {
          out += c;
        }
        break;
      case State::BlanksAfterUnquoted:
        if (c == '#') return out;
        if (is_blank(c)) {
          blanks += c;
        } else {
          // Laravel refuses the file here; the words with their blanks are what was meant.
          out += blanks + c;
          state = State::Unquoted;
        }
        break;
      case State::SingleQuoted:
        if (c == '\'') {
          state = State::AfterQuote;
        } else {
          out += c;
        }
        break;
      case State::DoubleQuoted:
        if (c == '"') {
          state = State::AfterQuote;
        } else if (c == '\\') {
          state = State::Escape;
        } else {
          out += c;
        }
        break;
      case State::Escape:
        if (std::string_view("\"\\$fnrtv").find(c) == std::string_view::npos) out += '\\';
        out += escaped(c);
        state = State::DoubleQuoted;
        break;
      case State::AfterQuote:
        // A comment, or text Laravel refuses: either way the quoted value is the value.
        if (!is_blank(c)) return out;
        break;
    }
  }
  if (state == State::Escape) out += '\\';
  return out;
}

// Plain where the reader takes every character as it is; single quotes where only a quote or a
// line break needs more; else double quotes with escapes, which hold anything.
std::string written_form(std::string_view value) {
  const auto plain = [](char c) { return c > ' ' && c < 0x7F && std::string_view("\"'#$\\").find(c) == std::string_view::npos; };
  if (std::all_of(value.begin(), value.end(), plain)) return std::string(value);
  if (value.find_first_of("'\"\r\n") == std::string_view::npos) return "'" + std::string(value) + "'";
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
      case '\\':
      case '"':
      case '$':
        out += '\\';
        out += c;
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

bool sets_one_of(std::string_view line, const Values& values) {
  return std::any_of(values.begin(), values.end(), [line](const auto& pair) {
    return line.size() > pair.first.size() && line.starts_with(pair.first) && line[pair.first.size()] == '=';
  });
}

// Index of the last line of the entry that starts at `first`: the line closing its value when
// it opens one that closes, else `first` itself.
std::size_t entry_end(const std::vector<std::string_view>& lines, std::size_t first) {
  QuoteState state;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (state.take(lines[i])) return i;
  }
  return first;
}

}  // namespace

std::map<std::string, std::string> parse(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::map<std::string, std::string> values;
  for (const auto& entry : entries(text)) {
    const std::string_view line = entry;
    const std::string_view content = trim(line);
    if (content.empty() || content.front() == '#') continue;
    const std::size_t equals = line.find('=');
    const auto name = entry_name(trim(line.substr(0, equals)));
    if (!name) continue;
    if (equals == std::string_view::npos) {
      values.erase(*name);
    } else {
      values[*name] = entry_value(trim(line.substr(equals + 1)));
    }
  }
  return values;
}

std::map<std::string, std::string> read(const std::filesystem::path& path) {
  return parse(with_context("Could not read " + path.string(), [&] { return files::read_lossy_text(path); }));
}

std::optional<std::string> project_value(const std::string& project_path, std::string_view key) {
  std::optional<std::string> text;
  try {
    // Never through a link out of the project: code run in its containers may have put one there.
    text = files::read_lossy_text_in(project_path, ".env");
  } catch (const Error&) {
    return std::nullopt;
  }
  if (!text) return std::nullopt;
  const auto values = parse(*text);
  const auto found = values.find(std::string(key));
  if (found == values.end()) return std::nullopt;
  return found->second;
}

std::string rewrite(std::string_view text, const Values& values) {
  std::string out;
  if (text.starts_with(kByteOrderMark)) {
    out = kByteOrderMark;
    text.remove_prefix(kByteOrderMark.size());
  }
  const auto lines = split_lines(text);
  std::vector<std::string_view> kept;
  QuoteState state;
  std::size_t opened_at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!state.open() && sets_one_of(lines[i], values)) {
      i = entry_end(lines, i);
      continue;
    }
    if (!state.open()) opened_at = i;
    state.take(lines[i]);
    kept.push_back(lines[i]);
  }
  if (state.open()) {
    throw Error(text::format(
        "The quoted value on line {} of .env never closes, so Laravel reads nothing after it. Close it and start again.",
        {std::to_string(opened_at + 1)}));
  }
  const std::string joined = text::join(std::vector<std::string>(kept.begin(), kept.end()), "\n");
  out += joined;
  if (!joined.empty()) out += '\n';
  for (const auto& [key, value] : values) {
    if (value.find('\0') != std::string::npos) {
      throw Error(text::format("The value for {} holds a NUL byte, which .env cannot carry.", {key}));
    }
    out += key + "=" + written_form(value) + "\n";
  }
  return out;
}

}  // namespace harvoke::env_file
