// A thread-safe list of the lines a test world notes (role calls, cues, debug lines), in order, for the
// flow tests whose roles are called from the flow's own threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class NoteLog {
 public:
  void note(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> notes() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  size_t count(const std::string& line) const {
    const auto t = notes();
    return static_cast<size_t>(std::count(t.begin(), t.end(), line));
  }
  bool noted_prefix(const std::string& prefix) const {
    const auto t = notes();
    return std::any_of(t.begin(), t.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace testing_support
