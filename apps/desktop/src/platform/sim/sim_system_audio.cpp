#include "platform/sim/sim_system_audio.hpp"

#include <algorithm>

namespace platform {

// One running capture; its mutex keeps a callback and the capture's end apart.
struct SimSystemAudio::Live {
  std::mutex mutex;
  SystemAudioCallbacks callbacks;
  bool ended = false;
};

namespace {
class SimCapture final : public SystemAudioCapture {
 public:
  explicit SimCapture(std::shared_ptr<SimSystemAudio::Live> live) : live_(std::move(live)) {}
  ~SimCapture() override {
    std::lock_guard g(live_->mutex);
    live_->ended = true;
  }

 private:
  std::shared_ptr<SimSystemAudio::Live> live_;
};
}  // namespace

SimSystemAudio::SimSystemAudio() = default;
SimSystemAudio::~SimSystemAudio() = default;

bool SimSystemAudio::preflight() {
  std::lock_guard g(mutex_);
  return access_;
}

void SimSystemAudio::request_access() {
  std::lock_guard g(mutex_);
  ++requests_;
}

int32_t SimSystemAudio::capture_permission_status() {
  std::lock_guard g(mutex_);
  return capture_status_;
}

void SimSystemAudio::request_capture_permission(std::function<void(bool)> answered) {
  bool grant;
  {
    std::lock_guard g(mutex_);
    ++capture_requests_;
    grant = capture_grant_;
  }
  if (answered) answered(grant);
}

void SimSystemAudio::set_capture_permission(int32_t status, bool granted_on_request) {
  std::lock_guard g(mutex_);
  capture_status_ = status;
  capture_grant_ = granted_on_request;
}

size_t SimSystemAudio::capture_requests() const {
  std::lock_guard g(mutex_);
  return capture_requests_;
}

void SimSystemAudio::set_access(bool granted) {
  std::lock_guard g(mutex_);
  access_ = granted;
}

size_t SimSystemAudio::access_requests() const {
  std::lock_guard g(mutex_);
  return requests_;
}

void SimSystemAudio::fail_at(std::optional<Step> step) {
  std::lock_guard g(mutex_);
  fail_ = step;
}

void SimSystemAudio::hold_starts(bool hold) {
  std::lock_guard g(mutex_);
  hold_ = hold;
}

size_t SimSystemAudio::held() const {
  std::lock_guard g(mutex_);
  return held_.size();
}

size_t SimSystemAudio::starts() const {
  std::lock_guard g(mutex_);
  return starts_;
}

size_t SimSystemAudio::running() const {
  std::lock_guard g(mutex_);
  return static_cast<size_t>(std::count_if(live_.begin(), live_.end(), [](const auto& w) {
    auto l = w.lock();
    if (!l) return false;
    std::lock_guard lg(l->mutex);
    return !l->ended;
  }));
}

void SimSystemAudio::do_start(SystemAudioCallbacks callbacks, SystemAudioStarted done) {
  {
    std::lock_guard g(mutex_);
    ++starts_;
    if (hold_) {
      held_.push_back({std::move(callbacks), std::move(done)});
      return;
    }
  }
  finish({std::move(callbacks), std::move(done)});
}

size_t SimSystemAudio::complete_held() {
  std::vector<Pending> ready;
  {
    std::lock_guard g(mutex_);
    ready.swap(held_);
  }
  for (auto& p : ready) finish(std::move(p));
  return ready.size();
}

void SimSystemAudio::finish(Pending p) {
  std::optional<Step> fail;
  {
    std::lock_guard g(mutex_);
    fail = fail_;
  }
  if (fail) {
    switch (*fail) {
      case Step::Content:
        return p.done(vq::fail(vq::ErrorKind::unavailable, "the shareable content is unavailable"));
      case Step::NoSink:
        return p.done(vq::fail(vq::ErrorKind::not_found, "no sink"));
      case Step::Stream:
        return p.done(vq::fail(vq::ErrorKind::unavailable, "the capture stream could not be made"));
      case Step::Start:
        return p.done(vq::fail(vq::ErrorKind::unavailable, "the capture stream did not start"));
    }
  }
  auto live = std::make_shared<Live>();
  live->callbacks = std::move(p.callbacks);
  {
    std::lock_guard g(mutex_);
    std::erase_if(live_, [](const auto& w) { return w.expired(); });
    live_.push_back(live);
  }
  p.done(std::unique_ptr<SystemAudioCapture>(std::make_unique<SimCapture>(live)));
}

void SimSystemAudio::push(const std::vector<float>& block) {
  std::vector<std::shared_ptr<Live>> targets;
  {
    std::lock_guard g(mutex_);
    for (auto& w : live_)
      if (auto l = w.lock()) targets.push_back(std::move(l));
  }
  for (auto& l : targets) {
    std::lock_guard lg(l->mutex);
    if (!l->ended) l->callbacks.samples(block);
  }
}

void SimSystemAudio::end_with_error(const std::string& error) {
  std::vector<std::shared_ptr<Live>> targets;
  {
    std::lock_guard g(mutex_);
    for (auto& w : live_)
      if (auto l = w.lock()) targets.push_back(std::move(l));
  }
  for (auto& l : targets) {
    std::lock_guard lg(l->mutex);
    if (l->ended) continue;
    l->ended = true;
    l->callbacks.stopped(error);
  }
}

}  // namespace platform
