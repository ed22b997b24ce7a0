// The simulated system audio: the test grants or withholds access, makes one start step fail, holds starts
// back and completes them later (a capture that comes up late), pushes blocks of any size to every running
// capture, and ends the running captures with an error.
// Thread rules: every member may be called from any thread; `push` and `end_with_error` run the callbacks on
// the calling thread, which stands for the audio thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_audio.hpp"

namespace platform {

class SimSystemAudio final : public SystemAudio {
 public:
  enum class Step { Content, NoSink, Stream, Start };
  struct Live;

  SimSystemAudio();
  ~SimSystemAudio() override;

  bool preflight() override;
  void request_access() override;
  int32_t capture_permission_status() override;
  void request_capture_permission(std::function<void(bool)> answered) override;
  // The capture permission's status, and the answer every later request gets (at once).
  void set_capture_permission(int32_t status, bool granted_on_request);
  size_t capture_requests() const;

  void set_access(bool granted);
  size_t access_requests() const;
  // The next starts fail at `step` (NoSink: no sink at all) until cleared with nothing.
  void fail_at(std::optional<Step> step);
  // While held, starts wait until `complete_held` finishes them (in order).
  void hold_starts(bool hold);
  size_t held() const;
  // Finishes every held start; answers how many.
  size_t complete_held();
  // Calls the samples callback of every running capture with `block`.
  void push(const std::vector<float>& block);
  void end_with_error(const std::string& error);
  // Captures alive now, and starts asked for so far.
  size_t running() const;
  size_t starts() const;

 protected:
  void do_start(SystemAudioCallbacks callbacks, SystemAudioStarted done) override;

 private:
  struct Pending {
    SystemAudioCallbacks callbacks;
    SystemAudioStarted done;
  };
  void finish(Pending p);

  mutable std::mutex mutex_;
  bool access_ = true;
  size_t requests_ = 0;
  int32_t capture_status_ = 0;
  bool capture_grant_ = true;
  size_t capture_requests_ = 0;
  size_t starts_ = 0;
  std::optional<Step> fail_;
  bool hold_ = false;
  std::vector<Pending> held_;
  std::vector<std::weak_ptr<Live>> live_;
};

}  // namespace platform
