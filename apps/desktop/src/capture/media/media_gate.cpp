#include "capture/media/media_gate.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "base/logging/dbg_log.hpp"
#include "base/runtime/thread_name.hpp"
#include "platform/platform.hpp"

namespace media {
namespace {

std::string four(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(v));
  return buf;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

void Gate::log_gate(std::string_view text) const {
  if (env_.log) env_.log("MEDIA-GATE " + std::string(text));
}

float Gate::measure(std::span<const uint32_t> pids) const {
  return env_.peak_rms ? env_.peak_rms(pids, LEVEL_WINDOW_MS) : -1.0f;
}

std::optional<std::vector<std::string>> Gate::take_paused() {
  std::lock_guard lock(paused_mutex_);
  return std::exchange(paused_by_us_, std::nullopt);
}

void Gate::pause_if_playing(uint64_t epoch) {
  platform::Media& m = *env_.media;
  const std::vector<uint32_t> pids = m.output_playing_processes();
  if (pids.empty()) {
    log_gate("idle");
    return;
  }
  if (moved(epoch)) {
    log_gate("cancelled-before-press");
    return;
  }
  const int32_t status = env_.capture_status ? env_.capture_status() : -1;
  if (status == 1 || status == 2) {
    log_gate("no-audio-capture-permission status=" + std::to_string(status));
    mute_path(epoch);
    return;
  }
  const float first = measure(pids);
  if (!(first >= 0.0f)) {  // negative or not a number
    log_gate("level-unavailable");
    mute_path(epoch);
    return;
  }
  if (first <= SILENT_RMS) {
    log_gate("silent rms=" + four(first));
    if (env_.log) env_.log("MEDIA-CENSUS " + joined(m.census()));
    return;
  }
  std::vector<std::string> pressed = m.pause_playing();
  if (pressed.empty()) {
    log_gate("key-failed");
    mute_path(epoch);
    return;
  }
  env_.clock->sleep_for(PRESS_SETTLE);
  if (moved(epoch)) {
    m.resume(pressed);
    log_gate("cancelled-after-press");
    return;
  }
  const float second = measure(pids);
  if (second >= 0.0f && second <= SILENT_RMS) {
    {
      std::lock_guard lock(paused_mutex_);
      paused_by_us_ = pressed;
    }
    log_gate("paused rms=" + four(first) + "→" + four(second));
    // A resume that ran between the check above and the store found nothing to undo: take the pause back.
    if (moved(epoch))
      if (auto taken = take_paused()) m.resume(*taken);
    return;
  }
  m.resume(pressed);
  log_gate("press-unproven rms=" + four(first));
  mute_path(epoch);
}

void Gate::mute_path(uint64_t epoch) {
  platform::Media& m = *env_.media;
  env_.clock->sleep_for(MUTE_DELAY);
  if (moved(epoch)) {
    log_gate("cancelled-before-mute");
    return;
  }
  // A mute state that cannot be read is left alone, as is an output the user muted.
  if (m.output_muted() != std::optional<bool>(false)) return;
  if (!m.set_output_muted(true)) return;
  muted_by_us_.store(true);
  log_gate("muted");
  // The same for a resume that came between the check above and the store.
  if (moved(epoch) && muted_by_us_.exchange(false)) (void)m.set_output_muted(false);
}

void Gate::resume_if_we_paused() {
  epoch_.fetch_add(1);
  if (muted_by_us_.exchange(false)) (void)env_.media->set_output_muted(false);
  if (auto taken = take_paused()) env_.media->resume(*taken);
}

Gate* process_gate() {
  static std::mutex made_mutex;
  static std::unique_ptr<Gate> gate;
  std::lock_guard made(made_mutex);
  if (gate) return gate.get();
  platform::Platform* p = platform::current();
  if (!p) return nullptr;
  gate = std::make_unique<Gate>([p] {
    GateEnv env;
    env.clock = &runtime::real_clock();
    env.media = &p->media();
    env.peak_rms = [p](std::span<const uint32_t> pids, int32_t window_ms) -> float {
      auto level = p->playback_level().peak_rms(pids, std::chrono::milliseconds(window_ms),
                                                [](auto d) { runtime::real_clock().sleep_for(d); });
      return level ? *level : -1.0f;
    };
    env.capture_status = [p]() -> int32_t { return p->system_audio().capture_permission_status(); };
    env.log = [](std::string_view line) { logging::dbg_log(line); };
    return env;
  }());
  return gate.get();
}

void pause_if_playing_async() {
  Gate* gate = process_gate();
  if (!gate) return;
  const uint64_t epoch = gate->epoch();
  runtime::named_thread("media-pause", [gate, epoch] { gate->pause_if_playing(epoch); }).detach();
}

void pause_if_playing(uint64_t epoch) {
  if (Gate* gate = process_gate()) gate->pause_if_playing(epoch);
}

void resume_if_we_paused() {
  if (Gate* gate = process_gate()) gate->resume_if_we_paused();
}

bool set_output_muted(bool muted) {
  auto* p = platform::current();
  return p && p->media().set_output_muted(muted);
}

void log_gate(std::string_view text) { logging::dbg_log("MEDIA-GATE " + std::string(text)); }

}  // namespace media
