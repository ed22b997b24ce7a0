// The channel volumes a volume change writes on PulseAudio: every channel scaled together, so an unbalanced
// device (left louder than right) keeps its balance. While nobody else touches the device, every change of
// ours scales the channel volumes it had before our first one, never the rounded result of the last: a ramp
// down and up again, however often, ends on each channel exactly as it was.
//
// Thread rules: with the connection's main loop locked, like every pa_* call.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>

namespace platform::pulse {

class ChannelVolumes {
 public:
  // What to write to bring device `device`, now at `now` (with `channels` when `now` holds none), to `raw`
  // on its loudest channel.
  pa_cvolume target(uint32_t device, const pa_cvolume& now, uint8_t channels, pa_volume_t raw) const {
    pa_cvolume cv = balance_of(device, now);
    if (!pa_cvolume_valid(&cv) || pa_cvolume_max(&cv) == PA_VOLUME_MUTED) {
      // Every channel at zero has no balance to keep.
      pa_cvolume_set(&cv, cv.channels ? cv.channels : channels, raw);
    } else {
      pa_cvolume_scale(&cv, raw);
    }
    return cv;
  }
  // The change of `device` from `now` to `written` went through.
  void written(uint32_t device, const pa_cvolume& now, const pa_cvolume& written) {
    last_ = Change{device, balance_of(device, now), written};
  }

 private:
  // The channel volumes our changes scale: those from before our first change, while the device still
  // holds what we wrote last; else what it holds now (the user moved it).
  pa_cvolume balance_of(uint32_t device, const pa_cvolume& now) const {
    if (last_ && last_->device == device && pa_cvolume_equal(&now, &last_->written)) return last_->balance;
    return now;
  }

  struct Change {
    uint32_t device;
    pa_cvolume balance;
    pa_cvolume written;
  };
  std::optional<Change> last_;
};

}  // namespace platform::pulse
