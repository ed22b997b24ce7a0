#include "platform/sim/sim_audio.hpp"

#include <algorithm>
#include <utility>

namespace platform {

struct SimAudioInput::StreamState {
  std::mutex callback_mu;  // held while a callback of this stream runs, and by its destructor
  InputCallbacks callbacks;
  std::string device;
  bool playing = false;  // guarded by the input's mutex
  bool failed = false;   // guarded by the input's mutex
};

class SimInputStream final : public InputStream {
 public:
  SimInputStream(SimAudioInput& input, std::shared_ptr<SimAudioInput::StreamState> state)
      : input_(input), state_(std::move(state)) {}
  ~SimInputStream() override {
    {
      std::lock_guard lock(input_.mu_);
      state_->playing = false;
      std::erase_if(input_.streams_, [&](const auto& w) {
        auto s = w.lock();
        return !s || s == state_;
      });
    }
    // Waits for a callback that is running now.
    std::lock_guard wait(state_->callback_mu);
  }
  vq::Result<void> play() override { return input_.start(*state_); }
  vq::Result<void> pause() override {
    std::lock_guard lock(input_.mu_);
    state_->playing = false;
    ++input_.pauses_;
    return {};
  }

 private:
  SimAudioInput& input_;
  std::shared_ptr<SimAudioInput::StreamState> state_;
};

SimAudioInput::SimAudioInput() { plug("Sim Microphone"); }
SimAudioInput::~SimAudioInput() = default;

std::optional<InputDevice> SimAudioInput::default_device() {
  std::lock_guard lock(mu_);
  return device_;
}

vq::Result<InputConfig> SimAudioInput::default_config(const InputDevice& device) {
  std::lock_guard lock(mu_);
  if (fail_config_) return vq::fail(*fail_config_);
  if (!device_ || device_->name != device.name) return vq::fail(vq::ErrorKind::not_found, "no such device");
  return config_;
}

MicAuthorization SimAudioInput::authorization() {
  {
    std::lock_guard lock(mu_);
    if (authorization_) return *authorization_;
  }
  return AudioInput::authorization();
}

vq::Result<void> SimAudioInput::request_authorization(std::function<void()> done) {
  std::optional<AccessAnswer> answer;
  {
    std::lock_guard lock(mu_);
    ++access_requests_;
    answer = access_answer_;
    if (answer == AccessAnswer::Grant) authorization_ = MicAuthorization::Authorized;
    if (answer == AccessAnswer::Deny) authorization_ = MicAuthorization::Denied;
    if (answer == AccessAnswer::Hold) {
      held_request_ = std::move(done);
      return {};
    }
  }
  if (answer == AccessAnswer::Unavailable)
    return vq::fail(vq::ErrorKind::unavailable, "no way to ask for the microphone");
  if (answer == AccessAnswer::Lose) return {};  // `done` goes out of scope uncalled
  return AudioInput::request_authorization(std::move(done));
}

void SimAudioInput::script_access_request(AccessAnswer answer) {
  std::lock_guard lock(mu_);
  access_answer_ = answer;
}

bool SimAudioInput::complete_held_request(MicAuthorization outcome) {
  std::function<void()> done;
  {
    std::lock_guard lock(mu_);
    if (!held_request_) return false;
    done = std::move(held_request_);
    held_request_ = nullptr;
    authorization_ = outcome;
  }
  done();
  return true;
}

size_t SimAudioInput::access_requests() const {
  std::lock_guard lock(mu_);
  return access_requests_;
}

void SimAudioInput::plug(std::string name) {
  std::lock_guard lock(mu_);
  device_ = InputDevice{std::move(name), next_id_++};
}

void SimAudioInput::unplug() {
  std::optional<std::string> gone;
  {
    std::lock_guard lock(mu_);
    if (device_) gone = device_->name;
    device_.reset();
  }
  if (!gone) return;
  for (auto& s : live()) {
    {
      std::lock_guard lock(mu_);
      if (s->device != *gone || s->failed) continue;
      s->playing = false;
      s->failed = true;
    }
    std::lock_guard cb(s->callback_mu);
    s->callbacks.error("device removed");
  }
}

void SimAudioInput::set_config(InputConfig config) {
  std::lock_guard lock(mu_);
  config_ = config;
}
void SimAudioInput::fail_config(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  fail_config_ = std::move(message);
}
void SimAudioInput::fail_build(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  fail_build_ = std::move(message);
}
void SimAudioInput::fail_start(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  fail_start_ = std::move(message);
}
void SimAudioInput::hold_next_start() {
  std::lock_guard lock(mu_);
  hold_next_ = true;
}
bool SimAudioInput::wait_start_held(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return gate_cv_.wait_for(lock, limit, [&] { return holding_; });
}
void SimAudioInput::release_start() {
  {
    std::lock_guard lock(mu_);
    holding_ = false;
  }
  gate_cv_.notify_all();
}
void SimAudioInput::set_authorization(std::optional<MicAuthorization> a) {
  std::lock_guard lock(mu_);
  authorization_ = a;
}

vq::Result<std::unique_ptr<InputStream>> SimAudioInput::do_build_stream(const InputDevice& device,
                                                                        const InputConfig&,
                                                                        InputCallbacks callbacks) {
  auto state = std::make_shared<StreamState>();
  state->callbacks = std::move(callbacks);
  state->device = device.name;
  std::lock_guard lock(mu_);
  if (fail_build_) return vq::fail(*fail_build_);
  if (!device_ || device_->name != device.name) return vq::fail(vq::ErrorKind::not_found, "no such device");
  streams_.push_back(state);
  ++built_;
  return std::unique_ptr<InputStream>(std::make_unique<SimInputStream>(*this, std::move(state)));
}

vq::Result<void> SimAudioInput::start(StreamState& s) {
  std::unique_lock lock(mu_);
  if (std::exchange(hold_next_, false)) {
    holding_ = true;
    gate_cv_.notify_all();
    gate_cv_.wait(lock, [&] { return !holding_; });
  }
  if (fail_start_) return vq::fail(*fail_start_);
  if (s.failed) return vq::fail("stream has failed");
  s.playing = true;
  ++plays_;
  return {};
}

std::vector<std::shared_ptr<SimAudioInput::StreamState>> SimAudioInput::live() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<StreamState>> out;
  for (const auto& w : streams_) {
    if (auto s = w.lock()) out.push_back(std::move(s));
  }
  return out;
}

size_t SimAudioInput::feed(const InputData& data) {
  size_t delivered = 0;
  for (auto& s : live()) {
    std::lock_guard cb(s->callback_mu);
    {
      std::lock_guard lock(mu_);
      if (!s->playing) continue;
    }
    s->callbacks.data(data);
    ++delivered;
  }
  return delivered;
}

void SimAudioInput::fail_streams(const std::string& error) {
  for (auto& s : live()) {
    {
      std::lock_guard lock(mu_);
      if (s->failed) continue;
      s->failed = true;
      s->playing = false;
    }
    std::lock_guard cb(s->callback_mu);
    s->callbacks.error(error);
  }
}

size_t SimAudioInput::streams_built() const {
  std::lock_guard lock(mu_);
  return built_;
}
size_t SimAudioInput::live_streams() const { return live().size(); }
size_t SimAudioInput::playing_streams() const {
  auto streams = live();
  std::lock_guard lock(mu_);
  return static_cast<size_t>(
      std::count_if(streams.begin(), streams.end(), [](auto& s) { return s->playing; }));
}
size_t SimAudioInput::plays() const {
  std::lock_guard lock(mu_);
  return plays_;
}
size_t SimAudioInput::pauses() const {
  std::lock_guard lock(mu_);
  return pauses_;
}

std::optional<uint32_t> SimInputVolume::default_device() {
  std::lock_guard lock(mu_);
  return device_;
}
std::optional<float> SimInputVolume::volume(uint32_t device) {
  std::lock_guard lock(mu_);
  if (!has_control_ || device_ != device) return std::nullopt;
  return level_;
}
void SimInputVolume::set_device(std::optional<uint32_t> id) {
  std::lock_guard lock(mu_);
  device_ = id;
}
void SimInputVolume::set_has_control(bool has) {
  std::lock_guard lock(mu_);
  has_control_ = has;
}
void SimInputVolume::set_level(float v) {
  std::lock_guard lock(mu_);
  level_ = v;
}
float SimInputVolume::level() const {
  std::lock_guard lock(mu_);
  return level_;
}
void SimInputVolume::fail_sets(bool fail) {
  std::lock_guard lock(mu_);
  fail_sets_ = fail;
}
std::vector<std::pair<uint32_t, float>> SimInputVolume::writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}
vq::Result<void> SimInputVolume::do_set_volume(uint32_t device, float value) {
  std::lock_guard lock(mu_);
  if (fail_sets_) return vq::fail(vq::ErrorKind::unavailable, "volume set refused");
  if (!has_control_ || device_ != device) return vq::fail(vq::ErrorKind::not_found, "no such volume control");
  level_ = value;
  writes_.emplace_back(device, value);
  return {};
}

std::vector<std::filesystem::path> SimSoundPlayer::played() const {
  std::lock_guard lock(mu_);
  return played_;
}
void SimSoundPlayer::do_play_file(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  played_.push_back(path);
}

}  // namespace platform
