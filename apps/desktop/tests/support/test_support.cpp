#include "test_support.hpp"

#include <cstdlib>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "base/app/app_handle_testing.hpp"
#include "base/file_io/file_io.hpp"
#include "base/logging/logging_testing.hpp"
#include "base/runtime/clock.hpp"
#include "persist/state/history.hpp"
#include "persist/state/runtime_state.hpp"

namespace testing_support {

int shell_status(const std::string& cmd) { return std::system(cmd.c_str()); }

bool shell_ok(const std::string& cmd, std::chrono::seconds limit) {
  return shell_status("timeout " + std::to_string(limit.count()) + " " + cmd) == 0;
}

bool speak_into_wav(const std::string& text, const std::filesystem::path& out) {
  const std::string raw = out.string() + ".espeak.wav";
  return shell_status("espeak-ng -w '" + raw + "' '" + text + "'") == 0 &&
         shell_status("sox '" + raw + "' -r 48000 -c 1 -b 16 '" + out.string() + "'") == 0;
}

std::string shell_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "voxquill-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

vq::Result<void> RecordingEmitter::emit_all(std::string_view event, const vq::json::Value& payload) {
  std::lock_guard lock(mu_);
  if (failing_) return vq::fail(vq::ErrorKind::unavailable, "no windows");
  events_.push_back({std::string(event), payload, std::nullopt});
  cv_.notify_all();
  return {};
}

vq::Result<void> RecordingEmitter::emit_to(std::string_view window, std::string_view event,
                                           const vq::json::Value& payload) {
  std::lock_guard lock(mu_);
  if (failing_) return vq::fail(vq::ErrorKind::unavailable, "no windows");
  events_.push_back({std::string(event), payload, std::string(window)});
  cv_.notify_all();
  return {};
}

std::vector<std::string> RecordingEmitter::names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_) out.push_back(e.name);
  return out;
}

size_t RecordingEmitter::count_locked(std::string_view name) const {
  size_t n = 0;
  for (const auto& e : events_) n += e.name == name;
  return n;
}

bool RecordingEmitter::wait_for(std::string_view name, size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return count_locked(name) >= count; });
}

void RecordingEmitter::clear() {
  std::lock_guard lock(mu_);
  events_.clear();
}

std::vector<RecordingEmitter::Event> RecordingEmitter::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<vq::json::Value> RecordingEmitter::payloads(std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<vq::json::Value> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e.payload);
  }
  return out;
}

std::vector<vq::json::Value> RecordingEmitter::payloads_to(std::string_view window,
                                                           std::string_view name) const {
  std::lock_guard lock(mu_);
  std::vector<vq::json::Value> out;
  for (const auto& e : events_) {
    if (e.name == name && e.window && *e.window == window) out.push_back(e.payload);
  }
  return out;
}

std::vector<std::string> RecordingEmitter::texts(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& p : payloads(name)) out.push_back(p.is_string() ? p.get<std::string>() : p.dump());
  return out;
}

std::vector<std::string> RecordingEmitter::log_lines() const {
  std::vector<std::string> out;
  for (const auto& p : payloads(state::LOG_EVENT)) out.push_back(p["message"].get<std::string>());
  return out;
}

bool RecordingEmitter::logged(std::string_view line) const {
  const auto lines = log_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void RecordingEmitter::set_failing(bool failing) {
  std::lock_guard lock(mu_);
  failing_ = failing;
}

ScopedAppHandle::ScopedAppHandle(std::shared_ptr<app::EventEmitter> emitter)
    : data_dir_(dir_.path() / "data") {
  if (!file_io::create_private_dirs(data_dir_)) throw std::runtime_error("cannot make " + data_dir_.string());
  app::reset_app_handle_for_tests();
  app::AppHandle h;
  h.data_dir = data_dir_;
  h.emitter = std::move(emitter);
  app::set_app_handle(std::move(h));
}

void ScopedAppHandle::clear_data_dir() const {
  for (const auto& e : std::filesystem::directory_iterator(data_dir_)) std::filesystem::remove_all(e.path());
}

ScopedAppHandle::~ScopedAppHandle() {
  // A write queued by the test would otherwise land in the folder while it is being removed.
  state::flush_history_files();
  app::reset_app_handle_for_tests();
}

struct LogCapture::State {
  mutable std::mutex mu;
  std::vector<Line> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  auto st = state_;
  previous_ = logging::set_listener_for_tests([st](uint64_t, logging::Level level, std::string_view message) {
    std::lock_guard lock(st->mu);
    st->lines.push_back({level, std::string(message)});
  });
}

LogCapture::~LogCapture() { logging::set_listener_for_tests(previous_); }

std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard lock(state_->mu);
  return state_->lines;
}

size_t LogCapture::count(logging::Level level) const {
  size_t n = 0;
  for (const auto& l : lines()) n += l.level == level;
  return n;
}

void clear_proxy_env() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::filesystem::path tiny_stt_models() {
  const char* dir = std::getenv("VOXQUILL_TINY_STT_MODELS");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

namespace {

pid_t pulse_server_pid(const std::string& runtime_dir) {
  std::ifstream file(runtime_dir + "/pulse/pid");
  long pid = 0;
  if (file >> pid && pid > 0) return static_cast<pid_t>(pid);
  const char* first = std::getenv("VOXQUILL_PULSE_PID");
  return first ? static_cast<pid_t>(std::atol(first)) : 0;
}

// Gone, or a zombie that its parent (the wrapper, busy running the test) has not reaped yet.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

}  // namespace

bool kill_pulse_server(const std::string& runtime_dir) {
  const pid_t pid = pulse_server_pid(runtime_dir);
  if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!process_gone(pid)) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  // A server killed outright leaves its pid file, and an unreaped zombie's pid would pass for a running one.
  std::error_code ignored;
  std::filesystem::remove(runtime_dir + "/pulse/pid", ignored);
  return true;
}

std::string pulse_restart_command(const std::string& runtime_dir, const std::string& log_name) {
  const char* options = std::getenv("VOXQUILL_PULSE_OPTIONS");
  return "pulseaudio -n -F '" + runtime_dir + "/voxquill-pulse.pa' --daemonize=yes " +
         (options ? options : "") + " --log-target=file:'" + runtime_dir + "/" + log_name + "'";
}

namespace {
std::string runtime_dir() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  return run ? run : "";
}
}  // namespace

std::string kill_pulse_server() {
  const std::string runtime_dir = testing_support::runtime_dir();
  long pid = 0;
  {
    std::ifstream file(runtime_dir + "/pulse/pid");
    if (!(file >> pid) || pid <= 0) {
      const char* first = std::getenv("VOXQUILL_PULSE_PID");
      pid = first ? std::atol(first) : 0;
    }
  }
  if (pid <= 0) return "no sound server pid";
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return "could not kill the sound server";
  // Gone, or a zombie that its parent (the wrapper, busy running the test) has not reaped yet.
  const auto gone = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
  };
  for (int i = 0; i < 1000 && !gone(); ++i)
    runtime::real_clock().sleep_for(std::chrono::milliseconds(10));  // a real process ending
  if (!gone()) return "the sound server did not end";
  // A server killed outright leaves its pid file, and an unreaped zombie's pid would pass for a running one.
  std::filesystem::remove(runtime_dir + "/pulse/pid");
  return {};
}

std::string start_pulse_server_again(const std::string& log_name) {
  if (std::system(pulse_restart_command(runtime_dir(), log_name).c_str()) != 0)
    return "the sound server did not start again";
  return {};
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct FileWritesRefused::Saved {
  rlimit limit{};
  struct sigaction action {};
};

FileWritesRefused::FileWritesRefused() : saved_(std::make_unique<Saved>()) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGXFSZ, &ignore, &saved_->action) != 0) throw std::runtime_error("sigaction SIGXFSZ");
  if (::getrlimit(RLIMIT_FSIZE, &saved_->limit) != 0) throw std::runtime_error("getrlimit");
  rlimit none = saved_->limit;
  none.rlim_cur = 0;
  if (::setrlimit(RLIMIT_FSIZE, &none) != 0) throw std::runtime_error("setrlimit");
}

FileWritesRefused::~FileWritesRefused() {
  ::setrlimit(RLIMIT_FSIZE, &saved_->limit);
  ::sigaction(SIGXFSZ, &saved_->action, nullptr);
}

}  // namespace testing_support
