// The cloud transcription client of the running system, as the transcription entry reaches it.
#include "local_stt/transcribe.hpp"

namespace local_stt {
namespace {

class UnavailableCloud final : public CloudTranscriber {
 public:
  vq::Result<CloudRoute> route(std::string_view model_id) const override {
    auto model = cloud_stt::resolve(model_id);
    if (!model) return vq::Unexpected(std::move(model).error());
    return vq::fail("cloud transcription is unavailable in this build");
  }
  vq::Result<std::string> transcribe(const CloudRoute&, std::span<const int16_t>, std::string_view,
                                     const std::optional<std::string>&) const override {
    return vq::fail("cloud transcription is unavailable in this build");
  }
  vq::Result<std::string> transcribe_streaming(const CloudRoute&, std::span<const int16_t>, std::string_view,
                                               const std::optional<std::string>&,
                                               const OnDelta&) const override {
    return vq::fail("cloud transcription is unavailable in this build");
  }
};

}  // namespace

const CloudTranscriber& cloud_transcriber() {
  static const UnavailableCloud client;
  return client;
}

}  // namespace local_stt
