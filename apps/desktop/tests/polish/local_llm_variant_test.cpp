#include <gtest/gtest.h>

#include <string>

#include "polish/local_llm/variant.hpp"

namespace local_llm {
namespace {

TEST(LlmVariantTest, IdsAndDisplayNamesInCatalogueOrder) {
  const std::array<std::pair<std::string_view, std::string_view>, 5> expect{{
      {"qwen3_06b", "Qwen3-0.6B"},
      {"qwen3_17b", "Qwen3-1.7B"},
      {"qwen35_08b", "Qwen3.5-0.8B"},
      {"qwen35_2b", "Qwen3.5-2B"},
      {"qwen35_4b", "Qwen3.5-4B"},
  }};
  for (size_t i = 0; i < LlmVariant::COUNT; ++i) {
    SCOPED_TRACE(expect[i].first);
    LlmVariant v = LlmVariant::ALL[i];
    EXPECT_EQ(v.index(), i);
    EXPECT_EQ(v.id(), expect[i].first);
    EXPECT_EQ(v.display_name(), expect[i].second);
    auto back = LlmVariant::from_id(expect[i].first);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
  }
}

TEST(LlmVariantTest, FromIdMatchesExactly) {
  for (std::string_view bad : {"", "Qwen35_2b", "qwen35_2b ", "qwen3.5-2b", "local", "Qwen3.5-2B"}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_FALSE(LlmVariant::from_id(bad));
  }
}

}  // namespace
}  // namespace local_llm
