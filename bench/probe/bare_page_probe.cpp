// The floor of the start-up and footprint benchmarks: a bare program that starts GTK, makes one 780 × 680
// window with a web view and loads the same packed main page through the same scheme, then prints "loaded
// <epoch ms>" when the page's load finished and ends. Nothing else of the program runs. With `--stay` it
// keeps running after the load (the footprint's floor, ended by a signal); with `--empty` the page is an
// empty document instead of the main page (the engine's own share).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "application/app_context/app_context.hpp"

namespace {

long long epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool g_stay = false;
bool g_empty = false;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  platform::PageResponse page =
      g_empty ? platform::PageResponse{200, "text/html", "<!doctype html><title>empty</title>", {}}
              : app_context::page_response(app_context::packed_site(), path ? path : "/");
  auto* body = new std::string(std::move(page.body));
  const gssize size = static_cast<gssize>(body->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  const std::string type = page.mime.substr(0, page.mime.find(';'));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded %lld\n", epoch_ms());
  std::fflush(stdout);
  if (!g_stay) std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  for (int i = 1; i < argc; ++i) {
    g_stay = g_stay || std::string(argv[i]) == "--stay";
    g_empty = g_empty || std::string(argv[i]) == "--empty";
  }
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "voxquill-app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        "voxquill-app");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 780, 680);
  // Painted as the program's views are (outside WebDriver): without the GL compositor.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "voxquill-app://localhost/index.html");
  gtk_main();
  return g_stay ? 0 : 1;
}
