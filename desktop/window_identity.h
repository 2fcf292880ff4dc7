// The program's identity on the desktop: its GTK application and the window's icon.
#pragma once

#include <gtk/gtk.h>

#include "identity.h"

namespace harvoke::desktop {

// Registers a GTK application under the identity's application id (each start is its own
// instance, as before) and adds `window` to it, so the desktop matches the window to the
// program; gives the window the product icon.
void give_window_identity(GtkWindow* window, const Identity& identity);

}  // namespace harvoke::desktop
