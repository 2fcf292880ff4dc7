// What the desktop window does with a navigation of its page: the interface's own addresses
// load in the window, links to outside addresses go to the system, everything else is refused.
#pragma once

#include <string_view>

namespace harvoke::shell {

// The origin the window's page is served from (the custom scheme of the page server).
inline constexpr std::string_view kAppScheme = "harvoke";
inline constexpr std::string_view kAppOrigin = "harvoke://app";
// Where a development build's window loads the page from instead: the front-end
// development server.
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1420";

enum class NavigationDecision { Load, OpenWithSystem, Refuse };

// True for addresses on the page's origin.
bool is_app_address(std::string_view uri, std::string_view origin = kAppOrigin);

// http, https, mailto and tel addresses, the ones the system may be asked to open.
bool may_open_with_system(std::string_view uri);

// `link_click`: the user followed a link; `new_window`: the page asked for a new window
// (target "_blank", window.open, or a link clicked with Ctrl or Shift).
NavigationDecision decide_navigation(std::string_view uri, bool link_click, bool new_window,
                                     std::string_view origin = kAppOrigin);

}  // namespace harvoke::shell
