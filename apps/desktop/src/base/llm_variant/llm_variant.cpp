#include "base/llm_variant/llm_variant.hpp"

#include "base/http/server_addresses.hpp"

#include <array>

namespace llm_variant {
namespace {

struct Info {
  std::string_view id;
  std::string_view display_name;
  std::string_view file_name;
  std::string_view repository;
};

constexpr std::array<Info, LlmVariant::COUNT> INFO{{
    {"qwen3_06b", "Qwen3-0.6B", "Qwen3-0.6B-Q4_K_M.gguf", "Qwen3-0.6B-GGUF"},
    {"qwen3_17b", "Qwen3-1.7B", "Qwen3-1.7B-Q4_K_M.gguf", "Qwen3-1.7B-GGUF"},
    {"qwen35_08b", "Qwen3.5-0.8B", "Qwen3.5-0.8B-Q4_K_M.gguf", "Qwen3.5-0.8B-GGUF"},
    {"qwen35_2b", "Qwen3.5-2B", "Qwen3.5-2B-Q4_K_M.gguf", "Qwen3.5-2B-GGUF"},
    {"qwen35_4b", "Qwen3.5-4B", "Qwen3.5-4B-Q4_K_M.gguf", "Qwen3.5-4B-GGUF"},
}};

}  // namespace

std::optional<LlmVariant> LlmVariant::from_id(std::string_view id) {
  for (Value v : ALL) {
    if (INFO[v].id == id) return LlmVariant(v);
  }
  return std::nullopt;
}

std::string_view LlmVariant::id() const { return INFO[v_].id; }
std::string_view LlmVariant::display_name() const { return INFO[v_].display_name; }
std::string_view LlmVariant::file_name() const { return INFO[v_].file_name; }
std::string_view LlmVariant::repository() const { return INFO[v_].repository; }

// The host and publisher account come from the one record of server addresses.
std::string LlmVariant::download_url() const {
  return http::text_model_url(http::server_addresses(), repository(), file_name());
}

}  // namespace llm_variant
