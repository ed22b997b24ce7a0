// Helpers shared by the back end's tests: a private temporary folder, an installed APP_HANDLE pointing at
// it, capture of log lines, and small file helpers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/app/events.hpp"
#include "base/logging/logging.hpp"

namespace testing_support {

// A fresh folder under the system temp folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// An event emitter that keeps every event sent through it (name and payload, in the order sent); it can be
// told to fail. Install it in the application handle (`ScopedAppHandle`) to see what the back end emits.
class RecordingEmitter final : public app::EventEmitter {
 public:
  struct Event {
    std::string name;
    vq::json::Value payload;
    std::optional<std::string> window;  // the one window it was sent to; nothing: every window
  };
  vq::Result<void> emit_all(std::string_view event, const vq::json::Value& payload) override;
  vq::Result<void> emit_to(std::string_view window, std::string_view event,
                           const vq::json::Value& payload) override;
  std::vector<Event> events() const;
  // The events with this name, in the order sent.
  std::vector<vq::json::Value> payloads(std::string_view name) const;
  // The events with this name sent to the one window `window`, in the order sent.
  std::vector<vq::json::Value> payloads_to(std::string_view window, std::string_view name) const;
  // The same as texts: a string payload as the string, any other as compact JSON.
  std::vector<std::string> texts(std::string_view name) const;
  // The messages of the runtime log's events, in the order sent; whether one of them is `line`.
  std::vector<std::string> log_lines() const;
  bool logged(std::string_view line) const;
  // The names of every event, in the order sent.
  std::vector<std::string> names() const;
  // Waits, for at most `limit` of real time, until `count` events with this name have been sent; answers
  // whether they were. For events sent from another thread (a queue or pool worker).
  bool wait_for(std::string_view name, size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void clear();
  void set_failing(bool failing);

 private:
  size_t count_locked(std::string_view name) const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
  bool failing_ = false;
};

// Installs an APP_HANDLE whose data folder is `<temp>/data` for the lifetime of the object, with the given
// event emitter (none by default). The data folder is made at once (0700), as start-up makes it, and the
// history's queued writes are on disk before the folder goes.
class ScopedAppHandle {
 public:
  explicit ScopedAppHandle(std::shared_ptr<app::EventEmitter> emitter = nullptr);
  const app::AppHandle* handle() const { return app::app_handle(); }
  ~ScopedAppHandle();
  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path file(const std::string& name) const { return data_dir_ / name; }
  // Removes everything in the data folder; the folder itself stays, as start-up made it.
  void clear_data_dir() const;

 private:
  TempDir dir_;
  std::filesystem::path data_dir_;
};

// While it lives, this process can write no byte into a regular file, as on a full disk: writes fail with
// "File too large" (the file-size limit is 0, its signal ignored). Unlike a folder's mode, root is refused
// too. Folders and empty files can still be made; what was written before stays as it is.
class FileWritesRefused {
 public:
  FileWritesRefused();
  ~FileWritesRefused();
  FileWritesRefused(const FileWritesRefused&) = delete;
  FileWritesRefused& operator=(const FileWritesRefused&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// Collects the application log lines written while it lives.
class LogCapture {
 public:
  struct Line {
    logging::Level level;
    std::string message;
  };
  LogCapture();
  ~LogCapture();
  std::vector<Line> lines() const;
  size_t count(logging::Level level) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  logging::Listener previous_;
};

// Unsets the proxy variables of libcurl (http_proxy, https_proxy, all_proxy in both cases), so that the
// machine's settings never steer a test's requests to its local server.
void clear_proxy_env();

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// A shell command line's exit status as std::system gives it (0: it succeeded).
int shell_status(const std::string& cmd);
// Whether the command line succeeded within `limit`: it runs under timeout(1), so a hung tool fails the test
// instead of holding the run.
bool shell_ok(const std::string& cmd, std::chrono::seconds limit = std::chrono::seconds(30));
// What the command line wrote to its standard output.
std::string shell_output(const std::string& cmd);
// Speaks `text` with espeak-ng into `out` as a 48 kHz 16-bit mono WAV file (espeak's own file lies beside
// it); whether both tools succeeded.
bool speak_into_wav(const std::string& text, const std::filesystem::path& out);

// The folder of the generated tiny speech models (VOXQUILL_TINY_STT_MODELS, set for integration tests);
// empty when unset.
std::filesystem::path tiny_stt_models();

// The command that starts the tests' private sound server again in the background, from the configuration
// support/with_pulseaudio.sh wrote into `runtime_dir` and with the options it runs it with
// (VOXQUILL_PULSE_OPTIONS), logging to `log_name` there.
std::string pulse_restart_command(const std::string& runtime_dir, const std::string& log_name);
// Kills the tests' private sound server outright (SIGKILL: no goodbye to its clients) and waits, at most
// 10 s, until it is gone; its pid comes from its pid file in `runtime_dir`, else from the wrapper's
// VOXQUILL_PULSE_PID. The pid file it leaves is removed, so the server can be started again. False when
// there was no server to kill or it did not go.
bool kill_pulse_server(const std::string& runtime_dir);

// Kills the tests' private sound server outright (SIGKILL: no goodbye to its clients) and waits (at most
// 10 s) until it is gone. Empty when it is, else what went wrong.
std::string kill_pulse_server();
// Starts it again with `pulse_restart_command`, logging to `log_name`; empty when it started, else what went
// wrong.
std::string start_pulse_server_again(const std::string& log_name);

}  // namespace testing_support
