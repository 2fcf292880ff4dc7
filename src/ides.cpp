/*
 * Checks a fixed editor table against this machine and launches an editor found there. Opening a
 * project repeats the lookup instead of relying on an earlier listing, so an editor removed in
 * between is reported as not installed.
 */
#include "ides.h"

#include "error.h"

namespace harvoke::ides {

std::optional<models::InstalledIde> to_installed_ide(const EditorRow& row) {
  auto application = platform::find_editor(row.application);
  if (!application) return std::nullopt;
  return models::InstalledIde{std::string(row.id), std::string(row.name), std::move(*application)};
}

std::vector<models::InstalledIde> IdeManager::installed_ides() {
  std::vector<models::InstalledIde> installed;
  for (const auto& row : kEditors) {
    if (auto ide = to_installed_ide(row)) installed.push_back(std::move(*ide));
  }
  return installed;
}

void IdeManager::open_project(const std::string& editor_id, const std::string& folder) {
  std::optional<models::InstalledIde> editor;
  for (auto& ide : installed_ides()) {
    if (ide.id == editor_id) {
      editor = std::move(ide);
      break;
    }
  }
  if (!editor) throw Error("IDE '" + editor_id + "' is not installed");
  // The context covers a launch that throws; a launcher that ran but reported failure is handled
  // below with its own error output.
  const auto output = with_context("Failed to launch IDE", [&] { return platform::open_in_editor(editor->app_path, folder); });
  if (!output.success()) throw Error("Could not open " + editor->name + ": " + output.stderr_text());
}

}  // namespace harvoke::ides
