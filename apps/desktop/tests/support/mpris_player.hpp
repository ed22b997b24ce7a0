// Child processes of the media tests and benchmarks: the MPRIS test player (support/mpris_player, named by
// VOXQUILL_MPRIS_PLAYER) and plain programs such as paplay. Each is ended (SIGTERM) and reaped when its
// object goes. Waits for their output are real, bounded waits: they are real processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Starts argv[0] (searched on PATH when it has no slash) with its standard output on a pipe; `pid()` is 0
  // when it could not start.
  explicit ChildProcess(std::vector<std::string> argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of its standard output, waiting at most `limit`; nothing at the time-out or its end.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // Ends the process and reaps it.
  void stop();

 private:
  pid_t pid_ = 0;
  int out_ = -1;
  std::string buffer_;
};

// The test player: owns org.mpris.MediaPlayer2.<name> and plays a sine of RMS 0.3536 through PulseAudio while
// "Playing" (its stream corked while "Paused"); a deaf one answers Pause but keeps playing.
class MprisPlayer {
 public:
  struct Options {
    bool paused = false;
    bool deaf = false;
  };
  // Starts the player (`program`, VOXQUILL_MPRIS_PLAYER when empty) and waits, at most 10 s, until it owns
  // its name and its stream runs.
  explicit MprisPlayer(const std::string& name, Options options, std::string program = "");
  explicit MprisPlayer(const std::string& name) : MprisPlayer(name, Options{}) {}

  bool ready() const { return ready_; }
  pid_t pid() const { return process_.pid(); }
  std::string bus_name() const { return "org.mpris.MediaPlayer2." + name_; }
  // Every method call that reached it so far ("Pause", "Play", …), in order. A call is listed before the
  // player answers it.
  std::vector<std::string> calls();

 private:
  static std::vector<std::string> command(const std::string& program, const std::string& name,
                                          Options options);

  std::string name_;
  ChildProcess process_;
  bool ready_ = false;
  std::vector<std::string> calls_;
};

// Asks `done` every 20 ms until it holds or `limit` passes (a real, bounded wait for a real component);
// answers its last value.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace testing_support
