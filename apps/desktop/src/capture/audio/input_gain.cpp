#include "capture/audio/input_gain.hpp"

#include <cstdio>
#include <string>
#include <utility>

namespace audio::input_gain {
namespace {
std::string two(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  return buf;
}
}  // namespace

InputGainGuard::InputGainGuard(InputGainGuard&& other) noexcept
    : volume_(other.volume_),
      sink_(std::move(other.sink_)),
      engaged_(std::exchange(other.engaged_, false)),
      device_(other.device_),
      previous_(other.previous_) {}

InputGainGuard& InputGainGuard::operator=(InputGainGuard&& other) noexcept {
  if (this != &other) {
    release();
    volume_ = other.volume_;
    sink_ = std::move(other.sink_);
    engaged_ = std::exchange(other.engaged_, false);
    device_ = other.device_;
    previous_ = other.previous_;
  }
  return *this;
}

InputGainGuard::~InputGainGuard() { release(); }

InputGainGuard InputGainGuard::engage(platform::InputVolume& volume, LineSink sink) {
  InputGainGuard g;
  g.volume_ = &volume;
  g.sink_ = std::move(sink);
  const std::optional<uint32_t> device = volume.default_device();
  if (!device) {  // any id is a device: PulseAudio numbers its first source 0
    g.sink_("input-gain: skipped (no default input device)");
    return g;
  }
  const std::optional<float> now = volume.volume(*device);
  if (!now) {
    g.sink_("input-gain: skipped (device has no volume control)");
    return g;
  }
  if (*now >= TARGET) {
    g.sink_("input-gain: " + two(*now) + " already >= target " + two(TARGET) + ", no change");
    return g;
  }
  if (!volume.set_volume(*device, TARGET)) {
    g.sink_("input-gain: skipped (set failed, device=" + std::to_string(*device) + ")");
    return g;
  }
  g.sink_("input-gain: " + two(*now) + " -> " + two(TARGET));
  g.engaged_ = true;
  g.device_ = *device;
  g.previous_ = *now;
  return g;
}

void InputGainGuard::release() {
  if (!std::exchange(engaged_, false)) return;
  if (volume_->set_volume(device_, previous_)) {
    sink_("input-gain: restored -> " + two(previous_));
  } else {
    sink_("input-gain: restore FAILED for device=" + std::to_string(device_) + ", wanted " + two(previous_));
  }
}

}  // namespace audio::input_gain
