// The one window of the program, labelled "main", and its web view.
#pragma once

#include "identity.h"
#include "shell.h"

namespace harvoke::desktop {

inline constexpr const char* kMainWindowLabel = "main";

// Creates the window with its page server, bridge and navigation policy and the program's
// identity, loads the page at the app's root and shows it; records both in `shell`. With
// `automation` the view is controlled by WebDriver sessions (see automation.h).
void create_main_window(Shell& shell, const Identity& identity, bool automation);

}  // namespace harvoke::desktop
