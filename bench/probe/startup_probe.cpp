// The real program's start-up for the start-up benchmark: main.cpp's steps, plus a 10 ms heartbeat on the
// desktop's loop from the moment the loop runs. It prints "loaded <epoch ms>" when the main window's page has
// finished loading, then, 3 s later (the models loading meanwhile), "gap <ms>" with the largest interval
// between two heartbeats, and ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "application/shell/env_files.hpp"
#include "application/shell/startup.hpp"

namespace {

using Clock = std::chrono::steady_clock;

long long epoch_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The web view of the main window (its page is index.html without a view hash), or nullptr.
WebKitWebView* main_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* found = nullptr;
  for (GList* l = windows; l && !found; l = l->next) {
    if (!GTK_IS_BIN(l->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    while (child && !WEBKIT_IS_WEB_VIEW(child) && GTK_IS_BIN(child))
      child = gtk_bin_get_child(GTK_BIN(child));
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) continue;
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(child));
    if (uri && std::string_view(uri).ends_with("/index.html")) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

struct Beat {
  Clock::time_point first{};
  Clock::time_point last{};
  std::vector<std::pair<double, double>> long_gaps;  // (ms after the first beat, gap ms) over 50 ms
  double max_gap_ms = 0;
  std::optional<Clock::time_point> loaded;
};

gboolean heartbeat(gpointer data) {
  auto* b = static_cast<Beat*>(data);
  const auto now = Clock::now();
  if (b->last != Clock::time_point{}) {
    const double gap = std::chrono::duration<double, std::milli>(now - b->last).count();
    b->max_gap_ms = std::max(b->max_gap_ms, gap);
    if (gap > 50)
      b->long_gaps.emplace_back(std::chrono::duration<double, std::milli>(b->last - b->first).count(), gap);
  } else {
    b->first = now;
  }
  b->last = now;
  if (!b->loaded) {
    if (WebKitWebView* v = main_view(); v && !webkit_web_view_is_loading(v)) {
      b->loaded = now;
      std::printf("loaded-after-loop %.0f\n",
                  std::chrono::duration<double, std::milli>(now - b->first).count());
      std::printf("loaded %lld\n", epoch_ms());
      std::fflush(stdout);
    }
  } else if (now - *b->loaded > std::chrono::seconds(3)) {
    for (const auto& [at, gap] : b->long_gaps) std::printf("long %.0f %.0f\n", at, gap);
    std::printf("gap %.1f\n", b->max_gap_ms);
    std::fflush(stdout);
    std::_Exit(0);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  shell::load_process_env_files();
  shell::StartupOptions opts = shell::StartupOptions::from_process(argc, argv);
  shell::block_quit_signals();
  auto started = shell::run_startup(opts);
  if (!started || *started != shell::Launch::Running) {
    std::fprintf(stderr, "startup_probe: start-up failed\n");
    std::_Exit(101);
  }
  static Beat beat;
  g_timeout_add(10, heartbeat, &beat);
  std::_Exit(shell::run_until_quit());
}
