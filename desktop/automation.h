// Being driven by WebDriver (WebKitWebDriver), only when the program is started with
// --automation: the web context then accepts automation sessions, every session gets the one
// window's view, and the folder picker may be answered from a file the driving test writes.
#pragma once

#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "shell.h"

namespace harvoke::desktop {

inline constexpr const char* kAutomationBrowserName = "harvoke";

struct AutomationOptions {
  bool enabled = false;
  // With --dialog-answer-file: each folder or file picker answers the path this file holds
  // when it opens (an empty file answers "cancelled") instead of showing the GTK dialog.
  std::optional<std::string> dialog_answer_file;
};

// Reads the command line: --automation and --dialog-answer-file FILE (only with
// --automation). Throws Error on anything else.
AutomationOptions read_automation_options(int argc, char** argv);

// Allows automation on `context` and answers each session's request for a web view with the
// shell's main view. Call before the view is created; the view must be created controlled by
// automation.
void enable_automation(WebKitWebContext* context, Shell& shell);

}  // namespace harvoke::desktop
