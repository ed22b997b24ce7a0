// A thread-safe list of the lines a test world notes (role calls, cues, debug lines), in order, for the
// tests whose roles are called from the code's own threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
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
  // The lines that start with `prefix`, in order.
  std::vector<std::string> with_prefix(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& s : notes())
      if (s.starts_with(prefix)) out.push_back(s);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace testing_support
