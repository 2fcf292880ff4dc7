#include "window_identity.h"

#include <cstdio>
#include <string>

#include "window_icon_png.h"  // generated from icons/icon.png: window_icon_png, window_icon_png_len

namespace harvoke::desktop {

namespace {

// Large enough for any title bar or task switcher, small beside the 512 px source.
constexpr int kIconSize = 128;

void set_product_icon(GtkWindow* window) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_set_size(loader, kIconSize, kIconSize);
  const bool written = gdk_pixbuf_loader_write(loader, window_icon_png, window_icon_png_len, nullptr);
  if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
  }
  g_object_unref(loader);
}

}  // namespace

void give_window_identity(GtkWindow* window, const Identity& identity) {
  set_product_icon(window);
  const std::string id(identity.application_id);
  // Lives as long as the program, like the window.
  GtkApplication* application = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    std::fprintf(stderr, "harvoke: cannot register the application %s: %s\n", id.c_str(), error->message);
    g_error_free(error);
    return;
  }
  gtk_window_set_application(window, application);
}

}  // namespace harvoke::desktop
