// The media role: which other processes play sound, the players that can be paused, and the output's mute.
// Backends:
//   linux — output-playing processes = pids of uncorked PulseAudio sink inputs of other processes; players =
//           MPRIS over the session bus (GDBus), every call with a short time-out; the mute = the default
//           sink's mute.
//   sim   — scripted pids, census and players (that pause, ignore the request or hang), a mute with failures.
// Thread rules: every call may come from any thread and blocks at most for its time-outs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Media {
 public:
  virtual ~Media() = default;
  // The pids of other processes whose output is playing now (nothing when it cannot be read).
  virtual std::vector<uint32_t> output_playing_processes() = 0;
  // One text per process with output (its binary, "?" when unknown) and per player (its status), for the
  // debug log.
  virtual std::vector<std::string> census() = 0;
  // Pauses every player whose status is "Playing"; answers the bus names of those the request reached
  // (empty: no bus, no playing player, or every call failed or went unanswered).
  virtual std::vector<std::string> pause_playing() = 0;
  // Asks each of `players` that still reports "Paused" to play; gone ones are skipped.
  virtual void resume(const std::vector<std::string>& players) = 0;
  // Whether the output is muted; nothing when that cannot be read.
  virtual std::optional<bool> output_muted() = 0;
  // Mutes or unmutes the output; false when the server cannot.
  virtual bool set_output_muted(bool muted) = 0;
};

}  // namespace platform
