// The input-volume role: the volume of the default input device as one scalar from 0 to 1, read and set.
// Backends:
//   linux — the default source's volume over the shared PulseAudio connection: the scalar is the highest
//           channel divided by the server's 100 %, a set writes every channel alike, the device id is the
//           source index; a set writes the smallest volume that reads back at least the asked value.
//   sim   — a device with a volume that the test sets, with failures of each call.
// The shared rule lives here: a value to set is clamped to 0..1 (a NaN is refused).
// Thread rules: calls may come from any thread and may block for the backend's time-out.
#pragma once

#include <cstdint>
#include <optional>

#include "voxquill/result.hpp"

namespace platform {

class InputVolume {
 public:
  virtual ~InputVolume() = default;

  // The id of the default input device; nothing when there is none.
  virtual std::optional<uint32_t> default_device() = 0;
  // The device's volume scalar; nothing when it has no volume control or it cannot be read.
  virtual std::optional<float> volume(uint32_t device) = 0;
  // Sets the device's volume scalar.
  vq::Result<void> set_volume(uint32_t device, float value);

 protected:
  virtual vq::Result<void> do_set_volume(uint32_t device, float value) = 0;
};

}  // namespace platform
