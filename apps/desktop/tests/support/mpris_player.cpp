#include "mpris_player.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern char** environ;

namespace testing_support {

ChildProcess::ChildProcess(std::vector<std::string> argv) {
  int out[2];
  if (argv.empty() || pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = 0;
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  out_ = out[0];
}

ChildProcess::~ChildProcess() {
  stop();
  if (out_ >= 0) close(out_);
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return std::nullopt;
    char chunk[256];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::vector<std::string> MprisPlayer::command(const std::string& program, const std::string& name,
                                              Options options) {
  std::string path = program;
  if (path.empty())
    if (const char* env = std::getenv("VOXQUILL_MPRIS_PLAYER")) path = env;
  std::vector<std::string> argv{path, name};
  if (options.paused) argv.emplace_back("--paused");
  if (options.deaf) argv.emplace_back("--deaf");
  return argv;
}

MprisPlayer::MprisPlayer(const std::string& name, Options options, std::string program)
    : name_(name), process_(command(program, name, options)) {
  if (process_.pid() <= 0) return;
  const auto line = process_.read_line(std::chrono::seconds(10));
  ready_ = line && *line == "ready " + std::to_string(process_.pid());
}

std::vector<std::string> MprisPlayer::calls() {
  while (auto line = process_.read_line(std::chrono::milliseconds(0))) calls_.push_back(*line);
  return calls_;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    poll(nullptr, 0, 20);
  }
  return true;
}

}  // namespace testing_support
