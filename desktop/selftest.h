// Test seam for driving the real program under a virtual display.
//   HARVOKE_SELFTEST_PAGE=FILE  serves FILE as the interface's page in place of index.html.
//   HARVOKE_SELFTEST_FILE=OUT   once the page has loaded and its text has stayed the same for a
//                               second, writes the text to OUT and a snapshot of the web view
//                               to OUT.png, then quits.
#pragma once

#include <span>

#include <webkit2/webkit2.h>

#include "shell/web_assets.h"

namespace harvoke::desktop {

// The embedded files, or, under the seam, the same files with the test page as index.html.
std::span<const shell::WebAsset> page_assets(std::span<const shell::WebAsset> embedded);

// Arranges the text capture, snapshot and quit when the seam asks for them.
void watch_for_selftest(WebKitWebView* view);

}  // namespace harvoke::desktop
