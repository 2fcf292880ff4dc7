// The command bridge: the page calls window.__HARVOKE__.invoke(command, args), which answers
// a promise with the command's JSON result or rejects it with the command's error text.
#pragma once

#include <webkit2/webkit2.h>

#include "shell.h"

namespace harvoke::desktop {

// Injects the invoke function into every page of `content` and routes its calls: the
// shell's own extension commands first, then the command dispatcher.
void install_bridge(WebKitUserContentManager* content, Shell& shell);

}  // namespace harvoke::desktop
