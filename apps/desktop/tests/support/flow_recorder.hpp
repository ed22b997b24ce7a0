// A scripted stand-in for the dictation flow, the shell and live translation behind `FlowHooks`: installs
// every hook while it lives, records each call (hook name and a short text of its arguments, in order),
// answers `prewarm_input_recording` from a script (false once the script runs out, unless told otherwise)
// and can make any hook take time on the test's clock before it returns, so a caller's time limit is
// tested by stepping a manual clock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/runtime/clock.hpp"
#include "input/flow_hooks/flow_hooks.hpp"

namespace testing_support {

class FlowRecorder {
 public:
  struct Call {
    std::string hook;  // "prewarm_input_recording", "stop_recording", ...
    std::string args;  // e.g. "delay=100" or "send=0x120000"
    bool operator==(const Call&) const = default;
  };

  explicit FlowRecorder(runtime::Clock& clock = runtime::real_clock());
  ~FlowRecorder();  // removes the hooks
  FlowRecorder(const FlowRecorder&) = delete;
  FlowRecorder& operator=(const FlowRecorder&) = delete;

  // Answers for the next prewarm calls, in order; `otherwise` once they are used up.
  void script_prewarm(std::vector<bool> answers, bool otherwise = false);
  // Every call of `hook` sleeps `d` on the clock before it does anything else.
  void delay(const std::string& hook, runtime::Duration d);

  std::vector<Call> calls() const;
  std::vector<std::string> hooks_called() const;
  // Waits, for at most `limit` of real time, until `count` calls of `hook` were made.
  bool wait_for(const std::string& hook, size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void record(const std::string& hook, std::string args);

  runtime::Clock& clock_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Call> calls_;
  std::deque<bool> prewarm_answers_;
  bool prewarm_otherwise_ = false;
  std::map<std::string, runtime::Duration> delays_;
};

}  // namespace testing_support
