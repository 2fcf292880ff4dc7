// harvoke: the desktop program. Opens the database, starts the background upkeep, then shows
// the one window with the web interface and runs the GTK main loop until it is closed.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include <gtk/gtk.h>

#include "app_state.h"
#include "automation.h"
#include "background_work.h"
#include "commands/runtime.h"
#include "db.h"
#include "embedded_assets.h"
#include "error.h"
#include "identity.h"
#include "main_window.h"
#include "shell.h"

namespace harvoke::desktop {

namespace {

constexpr int kDatabaseFailureStatus = 101;
constexpr int kUsageStatus = 2;

AutomationOptions read_options_or_exit(int argc, char** argv) {
  try {
    return read_automation_options(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "harvoke: %s\nusage: harvoke [--version | --automation [--dialog-answer-file FILE]]\n", error.what());
    std::exit(kUsageStatus);
  }
}

db::Database open_database_or_exit() {
  try {
    return db::Database::open();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Failed to initialize database: %s\n", as_error(error).full_text().c_str());
    std::exit(kDatabaseFailureStatus);
  }
}

gboolean on_main_window_focus(GtkWidget*, GdkEventFocus*, gpointer) {
  start_maintenance_pass();
  return FALSE;
}

// Each time the main window gains focus, one maintenance pass runs; other window events are
// left to GTK. Without a main window there are simply no focus passes.
void app_setup_hook(const Shell& shell) {
  if (shell.main_window == nullptr) return;
  g_signal_connect(shell.main_window, "focus-in-event", G_CALLBACK(on_main_window_focus), nullptr);
}

}  // namespace

void run(const AutomationOptions& automation) {
  db::Database database = open_database_or_exit();
  settle_cut_off_work(database);
  drop_stale_tunnel_records();
  start_mcp_maintenance_thread();

  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "harvoke: cannot open the display\n");
    tasks::end_process(EXIT_FAILURE);
  }
  // Never destroyed: command tasks may still be running when the window closes and the
  // process ends.
  auto* state = new AppState(std::move(database));
  auto* shell = new Shell{
      .state = *state, .assets = embedded_assets(), .dialog_answer_file = automation.dialog_answer_file};
  const Identity identity = program_identity();
  create_main_window(*shell, identity, automation.enabled);
  app_setup_hook(*shell);
  gtk_main();
}

}  // namespace harvoke::desktop

int main(int argc, char** argv) {
  if (harvoke::desktop::print_version_if_asked(argc, argv)) return 0;
  harvoke::desktop::run(harvoke::desktop::read_options_or_exit(argc, argv));
  // Command tasks and maintenance threads may still be running library code, which the
  // destruction of static objects at a return from main would pull away from under them.
  harvoke::tasks::end_process(EXIT_SUCCESS);
}
