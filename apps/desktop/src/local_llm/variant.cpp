#include "local_llm/variant.hpp"

#include <utility>

namespace local_llm {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, LlmVariant::COUNT> INFO{{
    {"qwen3_06b", "Qwen3-0.6B"},
    {"qwen3_17b", "Qwen3-1.7B"},
    {"qwen35_08b", "Qwen3.5-0.8B"},
    {"qwen35_2b", "Qwen3.5-2B"},
    {"qwen35_4b", "Qwen3.5-4B"},
}};

}  // namespace

std::optional<LlmVariant> LlmVariant::from_id(std::string_view id) {
  for (Value v : ALL) {
    if (INFO[v].first == id) return LlmVariant(v);
  }
  return std::nullopt;
}

std::string_view LlmVariant::id() const { return INFO[v_].first; }
std::string_view LlmVariant::display_name() const { return INFO[v_].second; }

}  // namespace local_llm
