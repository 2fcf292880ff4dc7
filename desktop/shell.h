// What the desktop shell's parts share: the application state, the page's files and the
// one window.
#pragma once

#include <optional>
#include <span>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_state.h"
#include "shell/web_assets.h"

namespace harvoke::desktop {

struct Shell {
  AppState& state;
  std::span<const shell::WebAsset> assets;
  // The window labelled "main" and its web view, once created.
  GtkWindow* main_window = nullptr;
  WebKitWebView* main_view = nullptr;
  // Only under --automation: the file that answers the folder and file pickers.
  std::optional<std::string> dialog_answer_file;
};

}  // namespace harvoke::desktop
