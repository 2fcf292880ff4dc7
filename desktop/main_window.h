// The one window of the program, labelled "main", and its web view.
#pragma once

#include "shell.h"

namespace harvoke::desktop {

inline constexpr const char* kMainWindowLabel = "main";

// Creates the window with its page server, bridge and navigation policy, loads the page at
// the app's root and shows it; records both in `shell`.
void create_main_window(Shell& shell);

}  // namespace harvoke::desktop
