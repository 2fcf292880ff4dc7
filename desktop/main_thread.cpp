/*
 * Moves the work to the heap so it outlives the caller, then queues it in GLib's default main
 * context; the destroy callback frees it.
 */
#include "main_thread.h"

#include <glib.h>

namespace harvoke::desktop {

void run_on_main_thread(std::function<void()> work) {
  auto* queued = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Makes the source run once; without it the loop would repeat the work.
        return G_SOURCE_REMOVE;
      },
      queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace harvoke::desktop
