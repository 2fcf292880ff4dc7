/*
 * Captures the page's text and picture for a test, then ends the main loop. The steps form a chain
 * of callbacks: load finished, settling script, text file, snapshot, quit. A failed load writes
 * its reason to the text file and quits without a snapshot.
 */
#include "selftest.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtk/gtk.h>

namespace harvoke::desktop {

namespace {

// Resolves with document.body.innerText once it has not changed for a second (20 s at most).
constexpr const char* kSettledTextScript = R"JS(
const started = Date.now();
let last = null;
let since = Date.now();
while (Date.now() - started < 20000) {
  const text = document.body ? document.body.innerText : '';
  if (text !== last) {
    last = text;
    since = Date.now();
  } else if (Date.now() - since >= 1000) {
    break;
  }
  await new Promise((resolve) => setTimeout(resolve, 100));
}
return last;
)JS";

// Passed as a raw pointer from callback to callback; on_snapshot, the end of the chain, deletes
// it.
struct Capture {
  std::string text_file;
};

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* capture = static_cast<Capture*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface != nullptr) {
    cairo_surface_write_to_png(surface, (capture->text_file + ".png").c_str());
    cairo_surface_destroy(surface);
  } else {
    std::fprintf(stderr, "selftest: no snapshot: %s\n", error->message);
    g_error_free(error);
  }
  // The last use of the capture; quitting follows whether or not a snapshot was obtained.
  delete capture;
  gtk_main_quit();
}

void on_settled_text(GObject* source, GAsyncResult* result, gpointer data) {
  auto* capture = static_cast<Capture*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) {
    gchar* text = jsc_value_to_string(value);
    write_text(capture->text_file, text);
    g_free(text);
    g_object_unref(value);
  } else {
    // The error goes into the text file, so the reader finds a reason there instead of page text.
    write_text(capture->text_file, std::string("selftest: script failed: ") + error->message);
    g_error_free(error);
  }
  // Taken only after the text has settled, so the picture shows the finished page rather than a
  // loading state.
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot, capture);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Stops a later load in the same view from starting a second chain with the same capture.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), data);
  // The script runs as the body of an async function, which is why it may use await and return.
  // The -1 marks it as null-terminated.
  webkit_web_view_call_async_javascript_function(view, kSettledTextScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_settled_text, data);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  write_text(static_cast<Capture*>(data)->text_file, std::string("selftest: loading ") + uri + " failed: " + error->message);
  gtk_main_quit();
  return FALSE;
}

}  // namespace

void watch_for_selftest(WebKitWebView* view) {
  const char* text_file = std::getenv("HARVOKE_SELFTEST_FILE");
  // Without the variable no handler is connected and the view behaves as usual.
  if (text_file == nullptr) return;
  auto* capture = new Capture{text_file};
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), capture);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), capture);
}

}  // namespace harvoke::desktop
