/*
 * Launches xdg-open found through PATH; a failed launch becomes an Error, but its later exit
 * status goes unseen.
 */
#include "system_opener.h"

#include <glib.h>

#include "error.h"

namespace harvoke::desktop {

void open_with_system(const std::string& address) {
  // No command shell is involved, so the address arrives as one argument whatever characters it
  // holds.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(address.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    const bool missing = g_error_matches(error, G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT);
    Error failure("Failed to open " + address + ": " +
                  (missing ? std::string("xdg-open is not installed; install the xdg-utils package") : error->message));
    g_error_free(error);
    throw failure;
  }
}

}  // namespace harvoke::desktop
