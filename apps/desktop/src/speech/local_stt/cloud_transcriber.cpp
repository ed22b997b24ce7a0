// The cloud transcription client of the running system, as the transcription entry reaches it.
#include "speech/local_stt/transcribe.hpp"

#include <stop_token>
#include <utility>

namespace local_stt {
namespace {

class ProcessCloud final : public CloudTranscriber {
 public:
  vq::Result<CloudRoute> route(std::string_view model_id) const override {
    return cloud_stt::cloud_stt_route(model_id);
  }
  vq::Result<std::string> transcribe(const CloudRoute& route, std::span<const int16_t> samples,
                                     std::string_view prompt, const std::optional<std::string>& language,
                                     std::stop_token stop) const override {
    return cloud_stt::transcribe_with_prompt(route.key, route.model, samples, std::string(prompt), language,
                                             options(stop));
  }
  vq::Result<std::string> transcribe_streaming(const CloudRoute& route, std::span<const int16_t> samples,
                                               std::string_view prompt,
                                               const std::optional<std::string>& language,
                                               const OnDelta& on_delta, std::stop_token stop) const override {
    return cloud_stt::transcribe_streaming(route.key, route.model, samples, std::string(prompt), language,
                                           on_delta, options(stop));
  }

 private:
  static cloud_stt::RequestOptions options(std::stop_token stop) {
    cloud_stt::RequestOptions o;
    o.stop = std::move(stop);
    return o;
  }
};

}  // namespace

const CloudTranscriber& cloud_transcriber() {
  static const ProcessCloud client;
  return client;
}

}  // namespace local_stt
