#include "voxquill/cloud_text.hpp"

#include <array>

namespace cloud_text {
namespace {

struct Row {
  std::string_view id;
  std::string_view model;
  // At most one extra field per model; an empty key means none.
  std::string_view override_key;
  std::string_view override_value;
  CloudProvider provider;
};

// The gpt-oss models reason before answering; a low effort keeps polish fast.
constexpr std::array<Row, 6> CATALOGUE{{
    {"openai:gpt-4o-mini", "gpt-4o-mini", "", "", CloudProvider::OpenAi},
    {"openai:gpt-4o", "gpt-4o", "", "", CloudProvider::OpenAi},
    {"openai:gpt-4.1-mini", "gpt-4.1-mini", "", "", CloudProvider::OpenAi},
    {"openai:gpt-4.1", "gpt-4.1", "", "", CloudProvider::OpenAi},
    {"groq:openai/gpt-oss-20b", "openai/gpt-oss-20b", "reasoning_effort", "low", CloudProvider::Groq},
    {"groq:openai/gpt-oss-120b", "openai/gpt-oss-120b", "reasoning_effort", "low", CloudProvider::Groq},
}};

}  // namespace

vq::Result<ModelSpec> resolve(std::string_view id) {
  for (const auto& row : CATALOGUE) {
    if (row.id != id) continue;
    ModelSpec model_spec{std::string(row.id), std::string(row.model), {}, row.provider};
    if (!row.override_key.empty()) {
      model_spec.overrides.emplace_back(std::string(row.override_key), std::string(row.override_value));
    }
    return model_spec;
  }
  return vq::fail("unsupported cloud text model: " + std::string(id) +
                  "; choose a supported OpenAI or Groq model");
}

}  // namespace cloud_text
