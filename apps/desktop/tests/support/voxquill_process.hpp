// The real voxquill executable (VOXQUILL_BIN) as a child process of a test: started with exactly the
// environment the test gives it (nothing inherited), its standard error and output collected in a file, and
// waited for line by line. Waits are real and bounded: a real process must answer.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime/clock.hpp"
#include "test_support.hpp"

namespace testing_support {

class VoxquillProcess {
 public:
  // `env`: the whole environment of the process. `log`: where its output goes. `args`: its arguments.
  VoxquillProcess(const std::map<std::string, std::string>& env, std::filesystem::path log,
                  std::vector<std::string> args = {})
      : log_(std::move(log)) {
    const char* bin = std::getenv("VOXQUILL_BIN");
    if (!bin) return;
    std::vector<std::string> vars;
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv{const_cast<char*>(bin)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, bin, &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~VoxquillProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  VoxquillProcess(const VoxquillProcess&) = delete;
  VoxquillProcess& operator=(const VoxquillProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string output() const { return read_file(log_); }

  // Waits until the output holds `text` at or after byte `from`; its position after the text, or nothing
  // when the limit passed or the process ended first.
  std::optional<size_t> wait_for(const std::string& text, std::chrono::milliseconds limit, size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::string out = output();
      if (size_t at = out.find(text, std::min(from, out.size())); at != std::string::npos)
        return at + text.size();
      if (std::chrono::steady_clock::now() >= deadline || exited_by_itself()) return std::nullopt;
      runtime::real_clock().sleep_for(std::chrono::milliseconds(10));  // a real process writing
    }
  }

  // Waits (at most `limit`) for the process to end by itself; its exit status, or -1 when it did not end
  // normally in time.
  int wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0 && ended_) return *ended_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      runtime::real_clock().sleep_for(std::chrono::milliseconds(10));  // a real process ending
    }
    return -1;
  }

  // Sends SIGTERM and waits (at most `limit`) for the exit; the exit status, or -1 when it did not end
  // normally in time.
  int terminate(std::chrono::milliseconds limit = std::chrono::seconds(10)) { return end_by(SIGTERM, limit); }
  // The same with another signal.
  int end_by(int signal, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      runtime::real_clock().sleep_for(std::chrono::milliseconds(10));  // a real process ending
    }
    return -1;
  }

 private:
  bool exited_by_itself() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    return pid_ <= 0;
  }

  std::filesystem::path log_;
  pid_t pid_ = 0;
  std::optional<int> ended_;  // the exit status of a process that ended during a wait_for
};

}  // namespace testing_support
