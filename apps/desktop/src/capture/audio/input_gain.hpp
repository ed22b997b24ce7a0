// input_gain: raises a too-quiet microphone for the length of one recording. `InputGainGuard::engage`
// lifts the default input device's volume to 0.72 when it is below that, and dropping the engaged guard
// writes the old volume back to the same device, whatever the user did meanwhile. Every decision is one
// diagnostic line "input-gain: ..." (values with two decimals); failures only print, the recording goes on.
// Thread rules: a guard belongs to one recorder; it may be moved to and dropped on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/input_volume.hpp"

namespace audio::input_gain {

inline constexpr float TARGET = 0.72f;

// Where the diagnostic lines go (one whole line each, without its line break).
using LineSink = std::function<void(std::string_view line)>;

class InputGainGuard {
 public:
  InputGainGuard() = default;
  InputGainGuard(InputGainGuard&& other) noexcept;
  InputGainGuard& operator=(InputGainGuard&& other) noexcept;
  ~InputGainGuard();

  static InputGainGuard engage(platform::InputVolume& volume, LineSink sink);

  bool engaged() const { return engaged_; }
  uint32_t device() const { return device_; }
  float previous() const { return previous_; }
  // Restores now (an engaged guard only), leaving the guard disengaged.
  void release();

 private:
  platform::InputVolume* volume_ = nullptr;
  LineSink sink_;
  bool engaged_ = false;
  uint32_t device_ = 0;
  float previous_ = 0.0f;
};

}  // namespace audio::input_gain
