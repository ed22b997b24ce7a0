// The simulated playback level and media roles. The test scripts the levels of each pid (one per
// measurement, the last one repeating), a failure of the next measurements, the processes that play and the
// players: one that pauses when asked, one that ignores the request (answers but keeps playing) and one that
// hangs (never answers, so it counts as not paused). The output's mute may be unreadable or refuse to change.
// Every call is recorded.
// Thread rules: every member may be called from any thread; a measurement sleeps its window on the clock it
// is given.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media.hpp"
#include "platform/playback_level.hpp"

namespace platform {

class SimPlaybackLevel final : public PlaybackLevel {
 public:
  vq::Result<float> peak_rms(std::span<const uint32_t> pids, std::chrono::milliseconds window,
                             const Sleeper& sleep) override;

  // The levels of `pid`'s next measurements, the last one repeating; a pid without any plays silence.
  void script(uint32_t pid, std::vector<float> levels);
  // The next `times` measurements fail with `message` (the line's text after "medialevel: ").
  void fail_next(std::string message, int times = 1);
  // The windows of the measurements made so far.
  std::vector<std::chrono::milliseconds> windows() const;

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, std::vector<float>> levels_;
  std::string failure_;
  int failures_ = 0;
  std::vector<std::chrono::milliseconds> windows_;
};

class SimMedia final : public Media {
 public:
  enum class Player { Pauses, Ignores, Hangs };

  std::vector<uint32_t> output_playing_processes() override;
  std::vector<std::string> census() override;
  std::vector<std::string> pause_playing() override;
  void resume(const std::vector<std::string>& players) override;
  std::optional<bool> output_muted() override;
  bool set_output_muted(bool muted) override;

  void set_playing(std::vector<uint32_t> pids);
  // Adds (or replaces) a player with its status ("Playing", "Paused", …).
  void add_player(std::string name, Player kind, std::string status = "Playing");
  void remove_player(const std::string& name);
  std::optional<std::string> status(const std::string& name) const;
  // The mute: its state (nothing: it cannot be read) and whether setting it fails.
  void set_muted(std::optional<bool> muted);
  void fail_set_mute(bool fail);
  std::optional<bool> muted() const;

  // Every request made, in order: "pause <name>", "play <name>", "mute 1", "mute 0".
  std::vector<std::string> calls() const;

 private:
  struct PlayerState {
    Player kind;
    std::string status;
  };
  mutable std::mutex mutex_;
  std::vector<uint32_t> playing_;
  std::map<std::string, PlayerState> players_;
  std::optional<bool> muted_ = false;
  bool fail_mute_ = false;
  std::vector<std::string> calls_;
};

}  // namespace platform
