// The project slug and the rules for local development domains.
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>

#include "error.h"
#include "scanner.h"
#include "text.h"

namespace harvoke::scanner {

namespace {

// Letters come from Unicode's alphabetic property, which leaves out plain digits, so three number
// categories are tested as well: '7' passes as a decimal digit and '²' as another kind of number.
bool is_letter_or_number(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// When the character is absent, find gives npos and substr(0, npos) yields the whole value, so the
// input comes back unchanged.
std::string_view before_first(std::string_view value, char c) { return value.substr(0, value.find(c)); }

// A DNS label of 1 to 63 bytes from [A-Za-z0-9-] that neither starts nor ends with '-'.
bool is_valid_label(std::string_view label) {
  // The empty test has to stay first, because front() and back() have no meaning on an empty view.
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (const char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Each suffix keeps its leading dot so that a match falls on a label boundary: "shop.test" ends
// with ".test", while "mytest" does not.
constexpr std::array<std::string_view, 6> kLocalSuffixes{".local",   ".test",    ".localhost",
                                                         ".invalid", ".example", ".internal"};

}  // namespace

std::string slugify(std::string_view name) {
  const std::string lower = text::to_lower(name);
  const icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(lower.data(), static_cast<int32_t>(lower.size())));
  icu::UnicodeString slug;
  // moveIndex32 advances by whole code points, so a character stored as a surrogate pair is read
  // once and becomes one '-' at most.
  for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
    const UChar32 c = unicode.char32At(i);
    // Neighbouring replacements are not merged: "My  App!" turns into "my--app-" and, once
    // trimmed, "my--app".
    slug.append(is_letter_or_number(c) ? c : UChar32{'-'});
  }
  std::string out;
  slug.toUTF8String(out);
  return std::string(text::trim_matches(out, '-'));
}

std::string normalize_domain(std::string_view input) {
  std::string lower = text::to_lower(text::trim_view(input));
  while (!lower.empty() && lower.back() == '.') lower.pop_back();
  return lower;
}

std::optional<std::string> domain_from_app_url(std::string_view url) {
  std::string_view rest = text::trim_matches(text::trim_matches(text::trim_view(url), '"'), '\'');
  if (rest.empty()) return std::nullopt;
  // Schemes are case-insensitive: "HTTP://shop.test" names shop.test.
  for (const std::string_view scheme : {"https://", "http://"}) {
    if (text::to_ascii_lower(rest.substr(0, scheme.size())) == scheme) {
      rest.remove_prefix(scheme.size());
      break;
    }
  }
  rest = before_first(rest, '/');
  // An IPv6 address is bracketed because it holds ':' itself; the port comes after the ']'.
  const std::size_t bracket = rest.starts_with('[') ? rest.find(']') : std::string_view::npos;
  // "[::1]:8000" is cut after the bracket and gives "[::1]"; cutting it at the first ':' would
  // leave only "[".
  const std::string_view host =
      text::trim_view(bracket != std::string_view::npos ? rest.substr(0, bracket + 1) : before_first(rest, ':'));
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

bool is_loopback_host(std::string_view host) {
  const std::string name = normalize_domain(host);
  return name == "localhost" || name == "127.0.0.1" || name == "[::1]" || name == "0.0.0.0";
}

bool is_local_dev_domain(std::string_view input) {
  const std::string domain = normalize_domain(input);
  // The bare name has no dot, so the ".localhost" suffix below would miss it.
  if (domain == "localhost") return true;
  for (const auto suffix : kLocalSuffixes) {
    if (domain.ends_with(suffix)) return true;
  }
  return false;
}

std::string validate_local_dev_domain(std::string_view input) {
  const std::string domain = normalize_domain(input);
  if (domain.empty()) throw Error("Enter a domain name.");
  if (domain.size() > 253) throw Error("Domain is too long.");
  // Tested before the labels, which would refuse ':' and '/' too, so that a pasted URL gets the
  // message about hostnames.
  if (text::contains(domain, "://") || text::contains(domain, "/") || text::contains(domain, ":")) {
    throw Error("Use a hostname only (no http:// or port).");
  }
  if (domain != "localhost") {
    for (const auto& label : text::split(domain, '.')) {
      if (!is_valid_label(label)) throw Error("Use lowercase letters, numbers and hyphens (e.g. api.myapp.local).");
    }
  }
  if (is_local_dev_domain(domain)) return domain;
  const std::size_t last_dot = domain.rfind('.');
  // For the message only: "shop.com" names ".com", and a name without a dot is shown whole.
  const std::string last_label = last_dot == std::string::npos ? domain : domain.substr(last_dot + 1);
  throw Error("Use a local dev domain such as .local or .test \u2014 not a public suffix like ." + last_label + ".");
}

}  // namespace harvoke::scanner
