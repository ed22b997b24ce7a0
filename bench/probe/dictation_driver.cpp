// The footprint benchmark's dictations without WebDriver, so that the views paint as a user's do: with
// VOXQUILL_BENCH_DICTATIONS=<n> in its environment, this build of the program waits until the overlay's page
// has loaded and 5 s more, prints "ready" on standard output, and 5 s later plays n dictations on the pill
// the way the WebDriver version does (the listening status, the flow's own show, the microphone's ready
// signal, 40 growing partials of live text 20 ms apart through the live transcription's call, then the
// dismissal and the fade), then prints "done". Without the variable nothing of this runs.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "application/bridge/bridge.hpp"
#include "application/shell/startup.hpp"
#include "base/app/app_handle.hpp"
#include "base/app/events.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "persist/state/runtime_state.hpp"
#include "voxquill/json.hpp"

namespace {

using namespace std::chrono_literals;

std::mutex g_mu;
std::condition_variable g_cv;
bool g_overlay_loaded = false;

void play(int dictations) {
  {
    std::unique_lock lock(g_mu);
    g_cv.wait(lock, [] { return g_overlay_loaded; });
  }
  std::this_thread::sleep_for(5s);
  std::printf("ready\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(5s);
  const app::AppHandle* app = app::app_handle();
  const std::string words = "the quarterly report goes to the board before noon and the team reviews it ";
  for (int d = 0; d < dictations; ++d) {
    (void)app::emit_to_all(app, state::STATUS_EVENT, vq::json::write(state::ListeningStatus::Listening));
    overlay::show_overlay(app);
    (void)app::emit_to_all(app, overlay::MIC_READY_EVENT, vq::json::Value(true));
    std::this_thread::sleep_for(200ms);
    std::string text;
    for (int i = 0; i < 40; ++i) {
      text += words.substr((i * 7) % 60, 8);
      (void)app::emit_to_all(app, "voxquill://transcript-partial", vq::json::Value(text));
      std::this_thread::sleep_for(20ms);
    }
    overlay::hide_overlay(app);
    std::this_thread::sleep_for(300ms);
  }
  std::printf("done\n");
  std::fflush(stdout);
}

const bool ADDED = shell::add_command_registrar([](commands::CommandTable&) {
  static std::once_flag once;
  const char* n = std::getenv("VOXQUILL_BENCH_DICTATIONS");
  if (!n) return;
  std::call_once(once, [n] {
    bridge::add_window_listener([](const platform::WindowEvent& e) {
      if (e.kind != platform::WindowEventKind::Loaded || e.label != "overlay") return;
      std::lock_guard lock(g_mu);
      g_overlay_loaded = true;
      g_cv.notify_all();
    });
    std::thread(play, std::atoi(n)).detach();
  });
});

}  // namespace
