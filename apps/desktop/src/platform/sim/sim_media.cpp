#include "platform/sim/sim_media.hpp"

#include <algorithm>

namespace platform {

vq::Result<float> SimPlaybackLevel::peak_rms(std::span<const uint32_t> pids, std::chrono::milliseconds window,
                                             const Sleeper& sleep) {
  {
    std::lock_guard lock(mutex_);
    windows_.push_back(window);
    if (failures_ > 0 && failure_.find("no samples") == std::string::npos) {
      --failures_;
      return vq::fail(vq::ErrorKind::unavailable, failure_);
    }
  }
  sleep(window);
  std::lock_guard lock(mutex_);
  if (failures_ > 0) {
    --failures_;
    return vq::fail(vq::ErrorKind::unavailable, failure_);
  }
  float peak = 0.0f;
  for (uint32_t pid : pids) {
    auto it = levels_.find(pid);
    if (it == levels_.end() || it->second.empty()) continue;
    peak = std::max(peak, it->second.front());
    if (it->second.size() > 1) it->second.erase(it->second.begin());
  }
  return peak;
}

void SimPlaybackLevel::script(uint32_t pid, std::vector<float> levels) {
  std::lock_guard lock(mutex_);
  levels_[pid] = std::move(levels);
}

void SimPlaybackLevel::fail_next(std::string message, int times) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
  failures_ = times;
}

std::vector<std::chrono::milliseconds> SimPlaybackLevel::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::vector<uint32_t> SimMedia::output_playing_processes() {
  std::lock_guard lock(mutex_);
  return playing_;
}

std::vector<std::string> SimMedia::census() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (uint32_t pid : playing_) out.push_back("sim[pid=" + std::to_string(pid) + " out=1]");
  for (const auto& [name, p] : players_) out.push_back(name + "[" + p.status + "]");
  return out;
}

std::vector<std::string> SimMedia::pause_playing() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> paused;
  for (auto& [name, p] : players_) {
    if (p.status != "Playing") continue;
    calls_.push_back("pause " + name);
    if (p.kind == Player::Hangs) continue;
    if (p.kind == Player::Pauses) p.status = "Paused";
    paused.push_back(name);
  }
  return paused;
}

void SimMedia::resume(const std::vector<std::string>& players) {
  std::lock_guard lock(mutex_);
  for (const auto& name : players) {
    auto it = players_.find(name);
    if (it == players_.end() || it->second.status != "Paused") continue;
    calls_.push_back("play " + name);
    if (it->second.kind == Player::Pauses) it->second.status = "Playing";
  }
}

std::optional<bool> SimMedia::output_muted() {
  std::lock_guard lock(mutex_);
  return muted_;
}

bool SimMedia::set_output_muted(bool muted) {
  std::lock_guard lock(mutex_);
  calls_.push_back(muted ? "mute 1" : "mute 0");
  if (fail_mute_) return false;
  muted_ = muted;
  return true;
}

void SimMedia::set_playing(std::vector<uint32_t> pids) {
  std::lock_guard lock(mutex_);
  playing_ = std::move(pids);
}

void SimMedia::add_player(std::string name, Player kind, std::string status) {
  std::lock_guard lock(mutex_);
  players_[std::move(name)] = PlayerState{kind, std::move(status)};
}

void SimMedia::remove_player(const std::string& name) {
  std::lock_guard lock(mutex_);
  players_.erase(name);
}

std::optional<std::string> SimMedia::status(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = players_.find(name);
  if (it == players_.end()) return std::nullopt;
  return it->second.status;
}

void SimMedia::set_muted(std::optional<bool> muted) {
  std::lock_guard lock(mutex_);
  muted_ = muted;
}

void SimMedia::fail_set_mute(bool fail) {
  std::lock_guard lock(mutex_);
  fail_mute_ = fail;
}

std::optional<bool> SimMedia::muted() const {
  std::lock_guard lock(mutex_);
  return muted_;
}

std::vector<std::string> SimMedia::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace platform
