#include <gtest/gtest.h>

#include "voxquill/cloud_stt.hpp"
#include "voxquill/cloud_text.hpp"

namespace {

TEST(CloudSttTest, ResolvesEveryCatalogueId) {
  struct Case {
    const char* id;
    CloudProvider provider;
    bool no_streaming;
  } cases[] = {
      {"gpt-4o-mini-transcribe", CloudProvider::OpenAi, false},
      {"gpt-4o-transcribe", CloudProvider::OpenAi, false},
      {"whisper-large-v3-turbo", CloudProvider::Groq, true},
      {"whisper-large-v3", CloudProvider::Groq, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto model = cloud_stt::resolve(c.id);
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->id, c.id);
    EXPECT_EQ(model->provider, c.provider);
    EXPECT_EQ(model->no_streaming, c.no_streaming);
  }
}

TEST(CloudSttTest, RefusesAnythingButAnExactId) {
  for (const std::string id : {"gpt-4o-transcribe ", "GPT-4o-transcribe", "openai:gpt-4o-transcribe",
                               "whisper-large", "", "whisper-large-v3-turbo\n"}) {
    SCOPED_TRACE(id);
    const auto model = cloud_stt::resolve(id);
    ASSERT_FALSE(model.has_value());
    EXPECT_EQ(model.error().message(),
              "unsupported cloud STT model: " + id + "; choose one of the supported OpenAI or Groq models");
  }
}

TEST(CloudTextTest, ResolvesEveryCatalogueIdToItsModelAndOverrides) {
  using Overrides = std::vector<std::pair<std::string, std::string>>;
  const Overrides low{{"reasoning_effort", "low"}};
  struct Case {
    const char* id;
    const char* model;
    Overrides overrides;
    CloudProvider provider;
  } cases[] = {
      {"openai:gpt-4o-mini", "gpt-4o-mini", {}, CloudProvider::OpenAi},
      {"openai:gpt-4o", "gpt-4o", {}, CloudProvider::OpenAi},
      {"openai:gpt-4.1-mini", "gpt-4.1-mini", {}, CloudProvider::OpenAi},
      {"openai:gpt-4.1", "gpt-4.1", {}, CloudProvider::OpenAi},
      {"groq:openai/gpt-oss-20b", "openai/gpt-oss-20b", low, CloudProvider::Groq},
      {"groq:openai/gpt-oss-120b", "openai/gpt-oss-120b", low, CloudProvider::Groq},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto model_spec = cloud_text::resolve(c.id);
    ASSERT_TRUE(model_spec.has_value());
    EXPECT_EQ(model_spec->id, c.id);
    EXPECT_EQ(model_spec->model, c.model);
    EXPECT_EQ(model_spec->overrides, c.overrides);
    EXPECT_EQ(model_spec->provider, c.provider);
  }
}

TEST(CloudTextTest, RefusesAnythingButAnExactId) {
  for (const std::string id :
       {"gpt-4o-mini", "openai:GPT-4o", " openai:gpt-4o", "groq:gpt-oss-20b", "openai:gpt-4.1-nano", ""}) {
    SCOPED_TRACE(id);
    const auto model_spec = cloud_text::resolve(id);
    ASSERT_FALSE(model_spec.has_value());
    EXPECT_EQ(model_spec.error().message(),
              "unsupported cloud text model: " + id + "; choose a supported OpenAI or Groq model");
  }
  EXPECT_EQ(cloud_text::resolve("").error().message(),
            "unsupported cloud text model: ; choose a supported OpenAI or Groq model");
}

TEST(CloudProviderTest, TextNames) {
  EXPECT_EQ(provider_name(CloudProvider::OpenAi), "openai");
  EXPECT_EQ(provider_name(CloudProvider::Groq), "groq");
}

}  // namespace
