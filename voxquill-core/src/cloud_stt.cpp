#include "voxquill/cloud_stt.hpp"

#include <array>

namespace cloud_stt {
namespace {

struct Row {
  std::string_view id;
  CloudProvider provider;
  bool no_streaming;
};

// Groq's Whisper models answer only whole transcriptions, never a stream.
constexpr std::array<Row, 4> CATALOGUE{{
    {"gpt-4o-mini-transcribe", CloudProvider::OpenAi, false},
    {"gpt-4o-transcribe", CloudProvider::OpenAi, false},
    {"whisper-large-v3-turbo", CloudProvider::Groq, true},
    {"whisper-large-v3", CloudProvider::Groq, true},
}};

}  // namespace

vq::Result<CloudSttModel> resolve(std::string_view id) {
  for (const auto& row : CATALOGUE) {
    if (row.id == id) return CloudSttModel{std::string(row.id), row.provider, row.no_streaming};
  }
  return vq::fail("unsupported cloud STT model: " + std::string(id) +
                  "; choose one of the supported OpenAI or Groq models");
}

}  // namespace cloud_stt
