// The output volume on PulseAudio: the default sink's volume, every channel scaled alike; a change back
// to the level before our last change restores each channel exactly.
#include <cmath>

#include "platform/linux/linux_speech.hpp"
#include "platform/linux/pulse/channel_volumes.hpp"
#include "platform/linux/pulse/pulse_connection.hpp"

namespace platform {
namespace {

struct SinkInfo {
  uint32_t index = PA_INVALID_INDEX;
  pa_cvolume volume{};
  uint8_t channels = 0;
  bool found = false;
};

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (eol != 0 || !info) return;
  auto* out = static_cast<SinkInfo*>(userdata);
  out->index = info->index;
  out->volume = info->volume;
  out->channels = info->sample_spec.channels;
  out->found = true;
}

void on_done(pa_context*, int success, void* userdata) { *static_cast<int*>(userdata) = success; }

vq::Result<SinkInfo> sink_by_index(pulse::Connection::Lock& l, uint32_t index) {
  SinkInfo info;
  VQ_TRY_VOID(
      l.wait(pa_context_get_sink_info_by_index(l.context(), index, on_sink_info, &info), "sink info"));
  if (!info.found) return vq::fail(vq::ErrorKind::not_found, "no sink with index " + std::to_string(index));
  return info;
}

class LinuxOutputVolume final : public OutputVolume {
 public:
  explicit LinuxOutputVolume(pulse::Connection* conn) : conn_(conn ? *conn : pulse::shared()) {}

  // One round trip: the server resolves its default sink by name.
  std::optional<uint32_t> default_device() override {
    auto l = conn_.ready();
    if (!l) return std::nullopt;
    SinkInfo info;
    if (!l->wait(pa_context_get_sink_info_by_name(l->context(), "@DEFAULT_SINK@", on_sink_info, &info),
                 "sink info") ||
        !info.found)
      return std::nullopt;
    return info.index;
  }

  std::optional<float> volume(uint32_t device) override {
    auto l = conn_.ready();
    if (!l) return std::nullopt;
    auto info = sink_by_index(*l, device);
    if (!info || !pa_cvolume_valid(&info->volume)) return std::nullopt;
    return static_cast<float>(pa_cvolume_max(&info->volume)) / static_cast<float>(PA_VOLUME_NORM);
  }

  float max_volume() const override {
    return static_cast<float>(PA_VOLUME_MAX) / static_cast<float>(PA_VOLUME_NORM);
  }

 protected:
  vq::Result<void> do_set_volume(uint32_t device, float value) override {
    auto l = conn_.ready();
    if (!l) return vq::Unexpected(std::move(l).error());
    VQ_TRY(info, sink_by_index(*l, device));
    const double raw_d =
        std::min(std::round(static_cast<double>(value) * PA_VOLUME_NORM), double{PA_VOLUME_MAX});
    const auto raw = static_cast<pa_volume_t>(raw_d);
    const pa_cvolume cv = channels_.target(device, info.volume, info.channels, raw);
    int ok = 0;
    l->note_change();
    VQ_TRY_VOID(l->wait(pa_context_set_sink_volume_by_index(l->context(), device, &cv, on_done, &ok),
                        "set sink volume"));
    if (!ok) return vq::fail(vq::ErrorKind::unavailable, "set sink volume: " + l->last_error());
    channels_.written(device, info.volume, cv);
    return {};
  }

 private:
  pulse::Connection& conn_;
  pulse::ChannelVolumes channels_;  // under the loop lock
};

}  // namespace

std::unique_ptr<OutputVolume> make_linux_output_volume(pulse::Connection* conn) {
  return std::make_unique<LinuxOutputVolume>(conn);
}

}  // namespace platform
