// The media gate: while a dictation runs, other applications' sound is stopped, and exactly what the gate did
// is undone when the dictation ends. A run first pauses the playing players (the play/pause key's stand-in:
// every MPRIS player reporting "Playing") and proves with a level measurement that the sound stopped; when it
// cannot prove that, it mutes the output instead, unless it already is muted.
//
// `pause_if_playing_async` starts a run on a thread of its own at key-down; `resume_if_we_paused` (the end or
// cancel of the dictation, the shell's reset) moves the epoch on, so a run still under way gives up at its
// next check, and undoes the pause and the mute the gate made. A run that stores its pause or mute finds out
// right after whether a resume came meanwhile and then undoes it at once, so no race leaves music paused or
// the output muted.
//
// Every outcome goes to the debug log as "MEDIA-GATE <what>"; levels are printed with four decimals.
// Thread rules: every function may be called from any thread; a run and a resume share only the gate's epoch
// and its two flags. Every wait of a run goes through its clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/clock.hpp"
#include "platform/media.hpp"

namespace media {

using namespace std::chrono_literals;

// At most this level counts as silent (inclusive).
inline constexpr float SILENT_RMS = 0.0005f;
inline constexpr int32_t LEVEL_WINDOW_MS = 300;
inline constexpr std::chrono::milliseconds PRESS_SETTLE = 150ms;
inline constexpr std::chrono::milliseconds MUTE_DELAY = 350ms;

// The playback level of processes over a window in ms, negative when it cannot be measured (the bridge's
// `pl_media_peak_rms`), and the audio-capture permission (`pl_audio_capture_status`).
using PeakRms = std::function<float(std::span<const uint32_t> pids, int32_t window_ms)>;
using CaptureStatus = std::function<int32_t()>;

// What a gate talks to.
struct GateEnv {
  runtime::Clock* clock = nullptr;
  platform::Media* media = nullptr;
  PeakRms peak_rms;
  CaptureStatus capture_status;
  // One debug-log line, whole ("MEDIA-GATE idle").
  std::function<void(std::string_view)> log;
};

class Gate {
 public:
  explicit Gate(GateEnv env) : env_(std::move(env)) {}

  uint64_t epoch() const { return epoch_.load(); }
  // One gate run, started when the epoch was `epoch`.
  void pause_if_playing(uint64_t epoch);
  // Moves the epoch on, then undoes the mute and the pause that the gate made.
  void resume_if_we_paused();

 private:
  friend struct GateTesting;  // the test seams, in media_gate_testing.hpp
  bool moved(uint64_t epoch) const { return epoch_.load() != epoch; }
  void log_gate(std::string_view text) const;
  float measure(std::span<const uint32_t> pids) const;
  void mute_path(uint64_t epoch);
  std::optional<std::vector<std::string>> take_paused();

  GateEnv env_;
  std::atomic<uint64_t> epoch_{0};
  std::atomic<bool> muted_by_us_{false};
  mutable std::mutex paused_mutex_;
  std::optional<std::vector<std::string>> paused_by_us_;  // the players the gate paused
};

// The process's gate, over the installed platform (its playback-level and system-audio roles answer the
// level and the permission, as the bridge's entry points do), the real clock and the debug log. Without a
// platform every call does nothing.
Gate* process_gate();
// Reads the epoch and starts a run on a new thread; returns at once.
void pause_if_playing_async();
void pause_if_playing(uint64_t epoch);
void resume_if_we_paused();
// Mutes or unmutes the output through the platform; false when it cannot.
bool set_output_muted(bool muted);
// "MEDIA-GATE " + text to the debug log.
void log_gate(std::string_view text);

}  // namespace media
