#include "system_opener.h"

#include <glib.h>

#include "error.h"

namespace harvoke::desktop {

void open_with_system(const std::string& address) {
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(address.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    Error failure("Failed to open " + address + ": " + error->message);
    g_error_free(error);
    throw failure;
  }
}

}  // namespace harvoke::desktop
