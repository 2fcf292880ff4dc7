// The one window of the program, labelled "main", and its web view.
#pragma once

#include "identity.h"
#include "shell.h"

namespace harvoke::desktop {

inline constexpr const char* kMainWindowLabel = "main";

// Creates the window with its page server, bridge and navigation policy and the program's
// identity, loads the page at the app's root and shows it; records both in `shell`.
void create_main_window(Shell& shell, const Identity& identity);

}  // namespace harvoke::desktop
