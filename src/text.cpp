/*
 * Provides text helpers that keep no state apart from one transliterator per thread. Trimming and
 * UTF-8 checks step through code points with ICU's macros, which report a malformed sequence as a
 * negative value, while lower-casing and folding pass through ICU's UTF-16 strings. The other
 * functions work on bytes, which suits ASCII separators because no byte of a multi-byte UTF-8
 * character equals one. ICU takes lengths as int32_t, so the functions built on it need input
 * under 2 GiB.
 */
#include "text.h"

#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace harvoke::text {

namespace {

// Three bytes long, so lossy_utf8 can return more bytes than it was given.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the white-space code point starting at `pos`, or 0 when there is none.
size_t white_space_at(std::string_view value, size_t pos) {
  // Needs `pos` inside the text. U8_NEXT moves the index past the code point, so a no-break space
  // (C2 A0) gives 2. Malformed bytes do not count as white space, and trimming stops at them.
  int32_t index = static_cast<int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(value.data(), index, static_cast<int32_t>(value.size()), c);
  if (c < 0 || !u_isUWhiteSpace(c)) return 0;
  return static_cast<size_t>(index) - pos;
}

// Start of the white-space code point ending at `end`, or `end` when there is none.
size_t white_space_before(std::string_view value, size_t end) {
  // Needs `end` above 0, because U8_PREV reads the byte before it; the callers' loop conditions
  // see to that. A code point found starts before `end`, so returning `end` itself can only mean
  // none.
  int32_t index = static_cast<int32_t>(end);
  UChar32 c = 0;
  U8_PREV(value.data(), 0, index, c);
  if (c < 0 || !u_isUWhiteSpace(c)) return end;
  return static_cast<size_t>(index);
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const int32_t length = static_cast<int32_t>(bytes.size());
  int32_t index = 0;
  while (index < length) {
    const int32_t start = index;
    UChar32 c = 0;
    U8_NEXT(bytes.data(), index, length, c);
    if (c < 0) {
      out += kReplacement;
    } else {
      // Well-formed sequences are copied byte for byte, so valid text comes back unchanged.
      out.append(bytes.data() + start, static_cast<size_t>(index - start));
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const int32_t length = static_cast<int32_t>(bytes.size());
  int32_t index = 0;
  while (index < length) {
    UChar32 c = 0;
    U8_NEXT(bytes.data(), index, length, c);
    if (c < 0) return false;
  }
  return true;
}

// The result points into the caller's text and must not outlive it. For text that is all white
// space the first loop reaches the end, the second has nothing to do and the view is empty.
std::string_view trim_view(std::string_view value) {
  size_t begin = 0;
  while (begin < value.size()) {
    const size_t width = white_space_at(value, begin);
    if (width == 0) break;
    begin += width;
  }
  size_t end = value.size();
  while (end > begin) {
    const size_t start = white_space_before(value, end);
    if (start == end) break;
    end = start;
  }
  return value.substr(begin, end - begin);
}

std::string trim(std::string_view value) { return std::string(trim_view(value)); }

std::string trim_start(std::string_view value) {
  size_t begin = 0;
  while (begin < value.size()) {
    const size_t width = white_space_at(value, begin);
    if (width == 0) break;
    begin += width;
  }
  return std::string(value.substr(begin));
}

std::string trim_end(std::string_view value) {
  size_t end = value.size();
  while (end > 0) {
    const size_t start = white_space_before(value, end);
    if (start == end) break;
    end = start;
  }
  return std::string(value.substr(0, end));
}

std::string_view trim_matches(std::string_view value, char c) {
  while (!value.empty() && value.front() == c) value.remove_prefix(1);
  while (!value.empty() && value.back() == c) value.remove_suffix(1);
  return value;
}

// "a\r\nb\n" gives "a" and "b"; "a\n\nb" keeps the empty middle line; empty text gives no lines.
std::vector<std::string> split_lines(std::string_view value) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < value.size()) {
    size_t end = value.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = value.size();
    std::string_view line = value.substr(start, end - start);
    // Only a "\r" that belongs to a line break goes; one at the end of an unterminated last line
    // stays.
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// Empty parts are kept, so n separators give n + 1 parts: "a,,b" gives "a", "" and "b", and empty
// text gives one empty part.
std::vector<std::string> split(std::string_view value, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = value.find(separator, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(value.substr(start));
      return parts;
    }
    parts.emplace_back(value.substr(start, end - start));
    start = end + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Bytes outside A-Z pass through, so multi-byte characters stay intact and the length does not
// change.
std::string to_ascii_lower(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_lower(std::string_view value) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(value.data(), static_cast<int32_t>(value.size())));
  // The root locale gives the language-neutral default mapping, with the final-sigma rule.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string fold_to_ascii(std::string_view value) {
  // Building a transliterator parses its rules, so each thread builds one and keeps it; one
  // instance is never shared between threads.
  thread_local const std::unique_ptr<icu::Transliterator> fold = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> made(
        icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  // If ICU could not build the transliterator, the text comes back unfolded, and stays so for the
  // life of this thread.
  if (!fold) return std::string(value);
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), static_cast<int32_t>(value.size())));
  fold->transliterate(unicode);
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool starts_with(std::string_view value, std::string_view prefix) { return value.starts_with(prefix); }
bool ends_with(std::string_view value, std::string_view suffix) { return value.ends_with(suffix); }
bool contains(std::string_view value, std::string_view needle) {
  return value.find(needle) != std::string_view::npos;
}

std::string replace_all(std::string value, std::string_view from, std::string_view to) {
  // An empty `from` matches at every position, so the loop would not end.
  if (from.empty()) return value;
  size_t pos = 0;
  while ((pos = value.find(from, pos)) != std::string::npos) {
    value.replace(pos, from.size(), to);
    // Skips the inserted text, so it is not searched again: replacing "a" with "aa" ends, and
    // "aaa" with "aa" replaced by "a" gives "aa".
    pos += to.size();
  }
  return value;
}

// Inserted values are not scanned, so a "{}" inside one stays as text. Placeholders without a
// value stay too: "{}-{}" with just "x" gives "x-{}".
std::string format(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out;
  size_t next = 0;
  size_t pos = 0;
  while (pos < pattern.size()) {
    if (pattern.compare(pos, 2, "{}") == 0 && next < values.size()) {
      out += values[next++];
      pos += 2;
    } else {
      out += pattern[pos++];
    }
  }
  return out;
}

// A single quote cannot be escaped inside single quotes, so the word is closed, an escaped quote
// added and the word reopened: it's becomes 'it'\''s'. Empty input gives '', which is still one
// argument.
std::string shell_quote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

}  // namespace harvoke::text
