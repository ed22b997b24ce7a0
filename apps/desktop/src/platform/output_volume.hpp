// The output-volume role: the volume of the default output device as one scalar, read and set, for the
// lowering of other sound while speech output plays. Backends:
//   linux — the default sink over the shared PulseAudio connection: the device id is the sink index, the
//           scalar is the highest channel divided by the server's 100 %; a set scales every channel alike
//           (the balance is kept) so that the highest reaches the value. Volumes above 100 % exist there.
//   sim   — a device with a volume that the test moves, without a volume control, or with none at all.
// The shared rule lives here: a value to set is kept within 0..`max_volume()` (the server's range, not
// 0..1, so a volume above 100 % that was read can be written back); a NaN is refused.
// Thread rules: calls may come from any thread and may block for the backend's time-out.
#pragma once

#include <cstdint>
#include <optional>

#include "voxquill/result.hpp"

namespace platform {

class OutputVolume {
 public:
  virtual ~OutputVolume() = default;

  // The id of the default output device; nothing when there is none.
  virtual std::optional<uint32_t> default_device() = 0;
  // The device's volume scalar; nothing when it has no volume control or it cannot be read.
  virtual std::optional<float> volume(uint32_t device) = 0;
  // The highest scalar the device takes.
  virtual float max_volume() const = 0;
  // Sets the device's volume scalar; answers the value written.
  vq::Result<float> set_volume(uint32_t device, float value);

 protected:
  virtual vq::Result<void> do_set_volume(uint32_t device, float value) = 0;
};

}  // namespace platform
