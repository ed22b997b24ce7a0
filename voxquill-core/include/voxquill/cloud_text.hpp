// The catalogue of cloud text models used to polish, translate and summarise. An id of the form
// provider:model resolves to the model name sent to the provider, the extra request fields that model needs
// and the provider; any other id is refused with a message that callers pass on unchanged. Constant data,
// safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voxquill/cloud_provider.hpp"
#include "voxquill/result.hpp"

namespace cloud_text {

struct ModelSpec {
  // The catalogue id: provider name, a colon, then the provider's model name.
  std::string id;
  // The model name sent to the provider.
  std::string model;
  // Extra top-level string fields of the chat-completions request body, each replacing a field of the same
  // name.
  std::vector<std::pair<std::string, std::string>> overrides;
  CloudProvider provider = CloudProvider::OpenAi;

  friend bool operator==(const ModelSpec&, const ModelSpec&) = default;
};

// A copy of the catalogue record whose id equals `id` byte for byte, or the error
// "unsupported cloud text model: <id>; choose a supported OpenAI or Groq model".
vq::Result<ModelSpec> resolve(std::string_view id);

}  // namespace cloud_text
