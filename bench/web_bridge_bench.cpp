// The page bridge and the scheme on a private X server (run-bench's X step; skipped elsewhere):
//   BM_WebInvokeRoundTrip   a page's invoke of a synchronous command until its promise settles, through the
//                           bridge (message check, dispatch, answer script), against the floor: the same
//                           page posting a bare message that the desktop answers at once with a script;
//                           each round started by a script of the desktop and ended by a message of the page
//                           (two crossings each way), and chained (lap_*): the page sends the next call as
//                           soon as the last settled, and the interval between two arrivals is one round;
//   BM_WebInvokeRoundTripProgram_Xvfb
//                           the same round in the real program (its real front end, started by
//                           WebKitWebDriver): the main window's page invokes `bench_lap` again as soon as the
//                           last one settled, and the back end times the interval between two arrivals (one
//                           whole round of a cheap synchronous command through the program's loop;
//                           probe/round_trip_commands.cpp);
//   BM_WebPageLoad          loading the fixture pages (page, style sheet, script) from the packed files
//                           through our scheme, against the same files from file URLs.
// Each runs a fixed number of rounds in the page (round trips) or the view (loads) and reports p50 and p99
// in microseconds (loads: milliseconds) and the ratio to the floor.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/app_context/app_context.hpp"
#include "application/bridge/bridge.hpp"
#include "bench_support.hpp"
#include "platform/linux/glib/main_context_thread.hpp"
#include "platform/linux/gtk/linux_desktop_shell.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

constexpr int ROUNDS = 400;
// Chained rounds: blocks of each kind, alternating.
constexpr int CHAINED = 50;
constexpr int BLOCKS = 8;

// One round, started by a script of the desktop and ended when the page posts {done: i}: "invoke" goes
// through window.__voxquill, "bare" posts {bare: i} and waits for window.__bareDone(i). Timed here, on the
// steady clock (the page's own clock is coarsened to a millisecond).
std::string round_script(const std::string& kind, int i) {
  const std::string n = std::to_string(i);
  if (kind == "invoke")
    return "window.__voxquill.invoke('echo', {value: 'x'}).then(() => "
           "window.postMessage({'voxquill-ipc': {done: " +
           n + "}}, '*'))";
  return "new Promise((r) => { window.__bareWait = r; window.postMessage({'voxquill-ipc': {bare: " + n +
         "}}, '*'); }).then(() => window.postMessage({'voxquill-ipc': {done: " + n + "}}, '*'))";
}

void BM_WebInvokeRoundTrip(benchmark::State& state) {
  if (!std::getenv("VOXQUILL_BENCH_PRIVATE_X")) {
    state.SkipWithError("runs only on the private X server that run-bench starts");
    return;
  }
  auto desktop = platform::make_linux_desktop_shell();
  platform::WebSetup setup;
  setup.source = [](std::string_view) {
    return platform::PageResponse{200, "text/html", "<!doctype html><p>bench</p>", {}};
  };
  setup.bridge_script = bridge::bridge_script();
  if (!desktop->set_up_web(std::move(setup))) {
    state.SkipWithError("no web views");
    return;
  }
  // Arrivals on the window thread during a chained block (below): the window thread alone touches it then.
  std::vector<Clock::time_point> arrivals;
  commands::CommandTable table;
  table.add("echo", commands::Mode::Sync, [&arrivals](const commands::Context&, const commands::Args& a) {
    arrivals.push_back(Clock::now());
    auto v = a.get<std::string>("value");
    return v ? commands::answer(vq::json::Value(*v)) : commands::reject(v.error());
  });
  bridge::WebBridge::Deps deps;
  deps.desktop = desktop.get();
  deps.table = &table;
  bridge::WebBridge web(std::move(deps));  // answers straight from the loop thread
  std::mutex mu;
  std::promise<void>* waiting = nullptr;
  std::promise<void> loaded;
  bool seen_load = false;
  desktop->on_window_event([&](const platform::WindowEvent& e) {
    std::lock_guard lock(mu);
    if (e.kind == platform::WindowEventKind::Loaded && !seen_load) {
      seen_load = true;
      loaded.set_value();
    }
  });
  desktop->on_message([&](const std::string& label, std::string json) {
    if (json.rfind("{\"done\":", 0) == 0) {
      std::lock_guard lock(mu);
      if (waiting) waiting->set_value();
      waiting = nullptr;
      return;
    }
    if (json.rfind("{\"bare\":", 0) == 0) {
      arrivals.push_back(Clock::now());
      (void)desktop->run_script(label, "window.__bareWait()");
      return;
    }
    web.handle_message(label, std::move(json));
  });
  platform::WindowLayout layout;
  layout.label = "main";
  layout.width = 320;
  layout.height = 240;
  if (!desktop->create_window(layout)) {
    state.SkipWithError("no window");
    return;
  }
  if (loaded.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    state.SkipWithError("the page did not load");
    return;
  }
  auto round = [&](const std::string& kind, int i) {
    std::promise<void> p;
    auto f = p.get_future();
    {
      std::lock_guard lock(mu);
      waiting = &p;
    }
    const auto t0 = Clock::now();
    (void)desktop->run_script("main", round_script(kind, i));
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return -1.0;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  // A chained block: the page sends the next call as soon as the last one settled, so the interval between
  // two arrivals on the window thread is one whole round (page → desktop → page), of the bridge's invoke or
  // of the bare message; the intervals go to `laps` (ms).
  auto block = [&](const std::string& kind, std::vector<double>& laps) {
    const std::string step = kind == "invoke" ? "await window.__voxquill.invoke('echo', {value: 'x'});"
                                              : "await new Promise((r) => { window.__bareWait = r; "
                                                "window.postMessage({'voxquill-ipc': {bare: i}}, '*'); });";
    std::promise<void> p;
    auto f = p.get_future();
    {
      std::lock_guard lock(mu);
      waiting = &p;
    }
    arrivals.clear();  // no block runs now
    (void)desktop->run_script("main", "(async () => { for (let i = 0; i < " + std::to_string(CHAINED) +
                                          "; ++i) { " + step +
                                          " } window.postMessage({'voxquill-ipc': {done: 0}}, '*'); })()");
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
    for (size_t i = 1; i < arrivals.size(); ++i)
      laps.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    return true;
  };
  std::vector<double> invoke;
  std::vector<double> bare;
  std::vector<double> invoke_laps;
  std::vector<double> bare_laps;
  for (auto _ : state) {
    for (int i = 0; i < ROUNDS; ++i) {
      // Alternating, so both see the same moments of a busy machine.
      bare.push_back(round("bare", i));
      invoke.push_back(round("invoke", i));
    }
    for (int b = 0; b < BLOCKS; ++b) {
      if (!block("bare", bare_laps) || !block("invoke", invoke_laps)) {
        state.SkipWithError("a chained block did not end");
        return;
      }
    }
  }
  if (std::count(invoke.begin(), invoke.end(), -1.0) || std::count(bare.begin(), bare.end(), -1.0))
    invoke.clear();
  if (invoke.empty() || bare.empty()) {
    state.SkipWithError("the page did not report");
    return;
  }
  state.counters["invoke_p50_us"] = 1000 * percentile(invoke, 0.5);
  state.counters["invoke_p99_us"] = 1000 * percentile(invoke, 0.99);
  state.counters["bare_p50_us"] = 1000 * percentile(bare, 0.5);
  state.counters["bare_p99_us"] = 1000 * percentile(bare, 0.99);
  state.counters["p50_ratio"] = percentile(invoke, 0.5) / percentile(bare, 0.5);
  state.counters["lap_invoke_p50_us"] = 1000 * percentile(invoke_laps, 0.5);
  state.counters["lap_invoke_p99_us"] = 1000 * percentile(invoke_laps, 0.99);
  state.counters["lap_bare_p50_us"] = 1000 * percentile(bare_laps, 0.5);
  state.counters["lap_bare_p99_us"] = 1000 * percentile(bare_laps, 0.99);
}
BENCHMARK(BM_WebInvokeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WebInvokeRoundTripProgram_Xvfb(benchmark::State& state) {
  if (!std::getenv("VOXQUILL_BENCH_PRIVATE_X")) {
    state.SkipWithError("runs only on the private X server that run-bench starts");
    return;
  }
  std::vector<double> laps;
  for (auto _ : state) {
    const bench_support::ProgramHome home(bench_support::ProgramHome::Kind::Onboarded);
    // composited:1 starts it with --automation, whose views keep the GL compositor (the path WebDriver's
    // tests see).
    const std::vector<std::string> args =
        state.range(0) ? std::vector<std::string>{"--automation"} : std::vector<std::string>{};
    const bench_support::Started started =
        bench_support::start_in_home(VOXQUILL_BENCH_OVERLAY_BIN, home.path(), args, true,
                                     {"VOXQUILL_BENCH_LAPS=" + std::to_string(ROUNDS)});
    if (started.pid <= 0 || !started.output) {
      state.SkipWithError("the program did not start");
      return;
    }
    char line[128];
    bool done = false;
    while (!done && std::fgets(line, sizeof line, started.output)) {
      double us = 0;
      if (std::sscanf(line, "lap %lf", &us) == 1) laps.push_back(us / 1000.0);
      done = std::string(line) == "done\n";
    }
    kill(started.pid, SIGTERM);
    std::fclose(started.output);
    waitpid(started.pid, nullptr, 0);
    if (!done || laps.size() < static_cast<size_t>(ROUNDS)) {
      state.SkipWithError("the main page's rounds did not report");
      return;
    }
  }
  state.counters["lap_p50_us"] = 1000 * percentile(laps, 0.5);
  state.counters["lap_p90_us"] = 1000 * percentile(laps, 0.9);
  state.counters["lap_p99_us"] = 1000 * percentile(laps, 0.99);
  state.counters["lap_max_us"] = 1000 * *std::max_element(laps.begin(), laps.end());
}
BENCHMARK(BM_WebInvokeRoundTripProgram_Xvfb)
    ->ArgName("composited")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- page loads: our scheme from the packed files against file URLs ---
struct LoadProbe {
  std::mutex mu;
  std::promise<void>* done = nullptr;
};

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* probe = static_cast<LoadProbe*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::lock_guard lock(probe->mu);
  if (probe->done) probe->done->set_value();
  probe->done = nullptr;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const auto page =
      app_context::page_response(app_context::packed_site(), webkit_uri_scheme_request_get_path(request));
  auto* body = new std::string(page.body);
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gssize>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  const std::string type = page.mime.substr(0, page.mime.find(';'));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void BM_WebPageLoad(benchmark::State& state) {
  if (!std::getenv("VOXQUILL_BENCH_PRIVATE_X") || !app_context::packed_site()) {
    state.SkipWithError("runs only on the private X server that run-bench starts");
    return;
  }
  if (!platform::glib::gtk_ready()) {
    state.SkipWithError("no display");
    return;
  }
  LoadProbe probe;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  platform::glib::run_on_main_context([&] {
    WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(ctx, "bench-app", serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx),
                                                          "bench-app");
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(ctx);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &probe);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 780, 680);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
  });
  auto load = [&](const std::string& uri) {
    std::promise<void> p;
    auto f = p.get_future();
    {
      std::lock_guard lock(probe.mu);
      probe.done = &p;
    }
    const auto t0 = Clock::now();
    platform::glib::post_to_main_context([view, uri] { webkit_web_view_load_uri(view, uri.c_str()); });
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return -1.0;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  const std::string file = std::string("file://") + VOXQUILL_BENCH_WEB_FIXTURE_SITE + "/index.html";
  const std::string ours = "bench-app://localhost/index.html";
  std::vector<double> scheme;
  std::vector<double> files;
  for (auto _ : state) {
    load(ours);  // warm both
    load(file);
    for (int i = 0; i < 60; ++i) {
      // Alternate, each with a query of its own, so neither side profits from the other's cache.
      scheme.push_back(load(ours + "?" + std::to_string(i)));
      files.push_back(load(file + "?" + std::to_string(i)));
    }
  }
  platform::glib::run_on_main_context([window] { gtk_widget_destroy(window); });
  if (std::count(scheme.begin(), scheme.end(), -1.0) || std::count(files.begin(), files.end(), -1.0)) {
    state.SkipWithError("a load did not finish");
    return;
  }
  state.counters["scheme_p50_ms"] = percentile(scheme, 0.5);
  state.counters["file_p50_ms"] = percentile(files, 0.5);
  state.counters["p50_ratio"] = percentile(scheme, 0.5) / percentile(files, 0.5);
}
BENCHMARK(BM_WebPageLoad)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
