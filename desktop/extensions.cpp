/*
 * Handles the two commands the shell answers itself, the file picker and opening an address, on
 * top of GTK's native chooser and the system opener. run_extension_command matches the name, runs
 * the handler and turns whatever it throws into a failure answer. Opening an address is answered
 * before the call returns; a picker is answered later, from the chooser's response handler, unless
 * an answer file replaces the chooser. Both picker routes shape their result through
 * chosen_answer, so the page sees the same JSON either way.
 */
#include "extensions.h"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands/arguments.h"
#include "error.h"
#include "shell/navigation_policy.h"
#include "system_opener.h"

namespace harvoke::desktop {

namespace {

// The picker's options as the page sends them; absent keys keep these defaults.
struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title = "Open";
  std::optional<std::string> default_path;
};

// Missing or non-object options are no error but give the plain defaults. For example, options
// holding only directory = true give a single-folder picker titled "Open" with no starting folder.
DialogOptions read_dialog_options(const commands::Invocation& invocation) {
  DialogOptions options;
  const Json& args = invocation.args;
  if (!args.is_object() || !args.contains("options") || !args["options"].is_object()) return options;
  const Json& given = args["options"];
  using commands::read_argument;
  options.directory = read_argument<std::optional<bool>>(given, invocation.name, "directory").value_or(false);
  options.multiple = read_argument<std::optional<bool>>(given, invocation.name, "multiple").value_or(false);
  if (auto title = read_argument<std::optional<std::string>>(given, invocation.name, "title")) options.title = *title;
  options.default_path = read_argument<std::optional<std::string>>(given, invocation.name, "defaultPath");
  return options;
}

// The picker's answer: the chosen path (a list of paths with `multiple`), or null when
// nothing was chosen.
Json chosen_answer(const std::vector<std::string>& paths, bool multiple) {
  // With `multiple` even one choice stays a list: ["/a"], where the single form gives "/a". No
  // choice is null in both forms, not an empty list.
  if (multiple) return paths.empty() ? Json(nullptr) : Json(paths);
  return paths.empty() ? Json(nullptr) : Json(paths.front());
}

// Under automation the test names the answer in a file: one path a line, none for "cancelled".
void answer_from_file(const std::string& answer_file, const commands::Invocation& invocation) {
  std::ifstream in(answer_file);
  if (!in) throw Error("Cannot read the dialog answer file " + answer_file);
  std::vector<std::string> paths;
  for (std::string line; std::getline(in, line);) {
    // Blank lines are skipped, so an empty file and one holding only newlines both mean
    // "cancelled". Without `multiple`, lines after the first path are ignored.
    if (!line.empty()) paths.push_back(line);
  }
  invocation.resolver({true, chosen_answer(paths, read_dialog_options(invocation).multiple)});
}

void open_dialog(Shell& shell, const commands::Invocation& invocation) {
  if (shell.dialog_answer_file) return answer_from_file(*shell.dialog_answer_file, invocation);
  // Read before anything is allocated, so a throw here leaves nothing to release.
  const DialogOptions options = read_dialog_options(invocation);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.c_str(), shell.main_window,
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
  if (options.default_path) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.default_path->c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

  // The chooser outlives this call, so its handler needs its own copy of the resolver; the handler
  // deletes this record once it has answered.
  struct Pending {
    commands::Resolver resolver;
    bool multiple;
  };
  auto* pending = new Pending{invocation.resolver, options.multiple};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* pending = static_cast<Pending*>(data);
                     std::vector<std::string> paths;
                     // Other responses, such as Cancel, leave the list empty and so answer null.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* item = files; item != nullptr; item = item->next) {
                         paths.emplace_back(static_cast<const char*>(item->data));
                       }
                       // The caller owns both the list and its strings; the paths were copied
                       // above.
                       g_slist_free_full(files, g_free);
                     }
                     pending->resolver({true, chosen_answer(paths, pending->multiple)});
                     delete pending;
                     // Gives up the reference that gtk_file_chooser_native_new returned, after the
                     // last use of the dialog.
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Only web and contact addresses may leave the program.
void open_url(const commands::Invocation& invocation) {
  const auto url = commands::read_argument<std::string>(invocation.args, invocation.name, "url");
  if (!shell::may_open_with_system(url)) throw Error("Not allowed to open url " + url);
  open_with_system(url);
  // Answers once the opener has started, without waiting for a page to appear.
  invocation.resolver({true, nullptr});
}

}  // namespace

bool run_extension_command(Shell& shell, const commands::Invocation& invocation) {
  const bool is_dialog = invocation.name == "plugin:dialog|open";
  const bool is_opener = invocation.name == "plugin:opener|open_url";
  // The resolver is left untouched here, so the caller can still pass the command on.
  if (!is_dialog && !is_opener) return false;
  try {
    if (is_dialog) {
      open_dialog(shell, invocation);
    } else {
      open_url(invocation);
    }
  } catch (...) {
    invocation.resolver(commands::failure_answer(std::current_exception()));
  }
  return true;
}

}  // namespace harvoke::desktop
