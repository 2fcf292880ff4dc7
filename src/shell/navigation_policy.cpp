/*
 * Judges a navigation by its address text and two flags, keeping no state. The origin test comes
 * first; only addresses that fail it are checked for a link click and a permitted scheme.
 */
#include "shell/navigation_policy.h"

#include <string>

#include "text.h"

namespace harvoke::shell {

namespace {

// The scheme of an absolute address, lower-cased; empty when there is none.
std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view scheme = uri.substr(0, colon);
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(scheme.front())) return {};
  for (const char c : scheme) {
    const bool allowed = is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!allowed) return {};
  }
  return text::to_ascii_lower(scheme);
}

}  // namespace

bool is_app_address(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool may_open_with_system(std::string_view uri) {
  const std::string scheme = scheme_of(uri);
  // scheme_of gives lower case, so "HTTPS:" matches; an address without a scheme gives an empty
  // text and fails.
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

NavigationDecision decide_navigation(std::string_view uri, bool link_click, bool new_window,
                                     std::string_view origin) {
  // The page's own addresses never open a second window, even after a link click.
  if (is_app_address(uri, origin)) return new_window ? NavigationDecision::Refuse : NavigationDecision::Load;
  if (link_click && may_open_with_system(uri)) return NavigationDecision::OpenWithSystem;
  return NavigationDecision::Refuse;
}

}  // namespace harvoke::shell
