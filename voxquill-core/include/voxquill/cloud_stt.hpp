// The catalogue of cloud speech-to-text models. A model id from the settings resolves to the provider that
// serves it and to whether streamed transcription may be asked for; any other id is refused with a message
// that callers pass on unchanged. Constant data, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "voxquill/cloud_provider.hpp"
#include "voxquill/result.hpp"

namespace cloud_stt {

struct CloudSttModel {
  // The model id; it is also the model name sent with the transcription request.
  std::string id;
  CloudProvider provider = CloudProvider::OpenAi;
  // True when a streamed transcription must never be requested for this model.
  bool no_streaming = false;

  friend bool operator==(const CloudSttModel&, const CloudSttModel&) = default;
};

// The catalogue row whose id equals `id` byte for byte (no trimming, no case folding), or the error
// "unsupported cloud STT model: <id>; choose one of the supported OpenAI or Groq models".
vq::Result<CloudSttModel> resolve(std::string_view id);

}  // namespace cloud_stt
