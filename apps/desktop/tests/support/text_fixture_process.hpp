// The GTK text fixture (support/gtk_fixture) as a child process of a test, driven line by line over pipes.
// VOXQUILL_TEXT_FIXTURE names the program; `ok()` is false when it is missing or did not come up.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/desktop/desktop.hpp"
#include "base/runtime/clock.hpp"
#include "input/app_input/native.hpp"
#include "input/ax_text/ax_text.hpp"

extern char** environ;

namespace testing_support {

class TextFixtureProcess {
 public:
  TextFixtureProcess() {
    const char* path = std::getenv("VOXQUILL_TEXT_FIXTURE");
    if (!path) return;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char* argv[] = {const_cast<char*>(path), nullptr};
    if (posix_spawn(&pid_, path, &fa, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    std::string ready = line();
    if (ready.rfind("ready ", 0) != 0) pid_ = 0;
  }
  ~TextFixtureProcess() {
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0; }
  // Ends the process and reaps it.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  pid_t pid() const { return pid_; }
  std::string ask(const std::string& command) {
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
    return line();
  }
  // Waits, at most 5 s, for the process to end (it quits by itself in some tests); false when it did not.
  bool exited() {
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = 0;
        return true;
      }
      if (r < 0) return false;
      runtime::real_clock().sleep_for(std::chrono::milliseconds(10));  // a real process ending
    }
    return false;
  }

 private:
  std::string line() {
    char buf[4096];
    if (!from_ || !std::fgets(buf, sizeof buf, from_)) return {};
    std::string s(buf);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  pid_t pid_ = 0;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// The fixture's "\\n" line breaks as real ones.
inline std::string fixture_text(const std::string& shown) {
  std::string out;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += shown[i];
    }
  }
  return out;
}

// Focuses a field of the fixture and waits, at most 3 s, until the workspace sees the fixture in front and
// the accessibility tree reports that field (by its text) as the focused one; false when it never does.
inline bool focus_fixture_field(TextFixtureProcess& fx, const desktop::Desktop& d, const std::string& field) {
  if (fx.ask("focus " + field) != "ok") return false;
  const std::string want = fixture_text(fx.ask("get " + field));
  for (int i = 0; i < 300; ++i) {
    auto front = app_input::frontmost_app_info(d);
    auto el = ax_text::focused_element_in(d, fx.pid());
    if (front && front->pid == fx.pid() && el && el->value() == want) return true;
    runtime::real_clock().sleep_for(std::chrono::milliseconds(10));  // the X server and the bus answer
  }
  return false;
}

}  // namespace testing_support
