/*
 * Checks decide_navigation through two tables, one with its default page origin and one with
 * kDevServerOrigin passed instead. Each row pairs an address and the way the navigation began with
 * the expected decision, and a loop compares them row by row. Only the returned value is examined;
 * nothing is loaded or opened.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/navigation_policy.h"

namespace harvoke::shell {
namespace {

TEST(NavigationPolicy, AppAddressesStayOutsideOnesGoToTheSystemOnlyFromLinks) {
  using enum NavigationDecision;
  struct Case {
    std::string uri;
    bool link_click;
    bool new_window;
    NavigationDecision decision;
  };
  const std::vector<Case> cases = {
      {"harvoke://app/", false, false, Load},
      {"harvoke://app", false, false, Load},
      {"harvoke://app/project/p-1?tab=queue#top", true, false, Load},
      {"harvoke://app/", true, true, Refuse},
      {"harvoke://application/", false, false, Refuse},
      {"harvoke://app.evil/", false, false, Refuse},
      {"https://laravel.com/docs", true, true, OpenWithSystem},
      {"https://laravel.com/docs", true, false, OpenWithSystem},
      {"HTTP://example.test/", true, true, OpenWithSystem},
      {"mailto:team@example.com", true, true, OpenWithSystem},
      {"tel:+15555550100", true, false, OpenWithSystem},
      // Anything the page does by itself, or any other scheme, is refused.
      {"https://laravel.com/docs", false, false, Refuse},
      {"https://laravel.com/docs", false, true, Refuse},
      {"file:///etc/passwd", true, true, Refuse},
      {"javascript:alert(1)", true, false, Refuse},
      {"ftp://example.test/", true, true, Refuse},
      {"about:blank", false, false, Refuse},
      {"-x:https://example.test", true, true, Refuse},
      {"", true, true, Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri + (c.link_click ? " link" : "") + (c.new_window ? " new-window" : ""));
    EXPECT_EQ(decide_navigation(c.uri, c.link_click, c.new_window), c.decision);
  }
}

TEST(NavigationPolicy, ADevelopmentBuildsPageOriginIsTheDevelopmentServer) {
  using enum NavigationDecision;
  struct Case {
    std::string uri;
    bool link_click;
    NavigationDecision decision;
  };
  const std::vector<Case> cases = {
      {"http://localhost:1420/", false, Load},
      {"http://localhost:1420/project/p-1", false, Load},
      {"http://localhost:14200/", false, Refuse},
      {"http://localhost:14200/", true, OpenWithSystem},
      {"http://localhost:1420.evil/", false, Refuse},
      {"harvoke://app/", false, Refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri + (c.link_click ? " link" : ""));
    EXPECT_EQ(decide_navigation(c.uri, c.link_click, false, kDevServerOrigin), c.decision);
  }
}

}  // namespace
}  // namespace harvoke::shell
