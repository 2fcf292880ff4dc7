// Serves the web interface's files to the web view under the app's own scheme.
#pragma once

#include <webkit2/webkit2.h>

#include "shell.h"

namespace harvoke::desktop {

// Registers the scheme on `context` as secure and CORS-enabled, so the page's module scripts
// and history routes work as on https.
void register_page_server(WebKitWebContext* context, Shell& shell);

}  // namespace harvoke::desktop
