// The code editors a project can be opened in.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models.h"
#include "platform.h"

namespace harvoke::ides {

struct EditorRow {
  std::string_view id;
  std::string_view name;
  platform::EditorApplication application;
};

// Every supported editor, in the order the interface lists them.
inline constexpr std::array<EditorRow, 5> kEditors{{
    {"cursor", "Cursor", {"/Applications/Cursor.app", "cursor"}},
    {"sublime", "Sublime Text", {"/Applications/Sublime Text.app", "subl"}},
    {"vscode", "VS Code", {"/Applications/Visual Studio Code.app", "code"}},
    {"phpstorm", "PhpStorm", {"/Applications/PhpStorm.app", "phpstorm"}},
    {"zed", "Zed", {"/Applications/Zed.app", "zed"}},
}};

// The row as an installed editor; none when its application is not on this machine.
std::optional<models::InstalledIde> to_installed_ide(const EditorRow& row);

class IdeManager {
 public:
  // The installed editors, in table order.
  static std::vector<models::InstalledIde> installed_ides();
  // Opens the folder in the installed editor with exactly this id. Throws Error
  // "IDE '{id}' is not installed", "Failed to launch IDE" or "Could not open {name}: {reason}".
  static void open_project(const std::string& editor_id, const std::string& folder);
};

}  // namespace harvoke::ides
