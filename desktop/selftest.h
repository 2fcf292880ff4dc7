// Test seam for driving the real program under a virtual display.
//   HARVOKE_SELFTEST_FILE=OUT  once the page has loaded and its text has stayed the same for a
//                              second, writes the text to OUT and a snapshot of the web view to
//                              OUT.png, then quits.
#pragma once

#include <webkit2/webkit2.h>

namespace harvoke::desktop {

// Arranges the text capture, snapshot and quit when the seam asks for them.
void watch_for_selftest(WebKitWebView* view);

}  // namespace harvoke::desktop
