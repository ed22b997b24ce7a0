#include "base/http/server_addresses.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

http::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ServerAddresses, EnvironmentOverrides) {
  const http::ServerAddresses defaults;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    http::ServerAddresses expected;
  };
  http::ServerAddresses all_local = http::ServerAddresses::all_at("http://127.0.0.1:9");
  http::ServerAddresses groq_only = defaults;
  groq_only.groq_api = "http://127.0.0.1:7";
  http::ServerAddresses base_then_field = all_local;
  base_then_field.text_model_host = "https://mirror.example";
  base_then_field.text_model_publisher = "someone";
  const std::vector<Case> cases = {
      {"nothing set", {}, defaults},
      {"one base for everything, trailing slashes dropped",
       {{"VOXQUILL_SERVER_BASE", "http://127.0.0.1:9//"}},
       all_local},
      {"one field", {{"VOXQUILL_GROQ_API", "http://127.0.0.1:7/"}}, groq_only},
      {"fields win over the base",
       {{"VOXQUILL_SERVER_BASE", "http://127.0.0.1:9"},
        {"VOXQUILL_TEXT_MODEL_HOST", "https://mirror.example"},
        {"VOXQUILL_TEXT_MODEL_PUBLISHER", "someone"}},
       base_then_field},
      {"unusable values are ignored",
       {{"VOXQUILL_SERVER_BASE", "file:///tmp"},
        {"VOXQUILL_OPENAI_API", "api.openai.test"},
        {"VOXQUILL_GROQ_API", "http://a b"},
        {"VOXQUILL_SPEECH_MODEL_FILES", "https://"},
        {"VOXQUILL_TEXT_MODEL_PUBLISHER", "../x"}},
       defaults},
      {"addresses libcurl refuses or reads differently are ignored",
       {{"VOXQUILL_SERVER_BASE", "http://[::1]evil.com/"},
        {"VOXQUILL_OPENAI_API", "https://+"},
        {"VOXQUILL_GROQ_API", "https://+/v1"},
        {"VOXQUILL_TEXT_MODEL_HOST", "https://[::1"}},
       defaults},
      {"plain http to another machine is refused, https to it is taken",
       {{"VOXQUILL_SERVER_BASE", "http://mirror.example"},
        {"VOXQUILL_OPENAI_API", "http://127.0.0.1.evil.example"},
        {"VOXQUILL_GROQ_API", "http://127.0.0.1@evil.example"},
        {"VOXQUILL_SPEECH_MODEL_ARCHIVES", "http://128.0.0.1"},
        {"VOXQUILL_SPEECH_MODEL_FILES", "http://[::2]:80"},
        {"VOXQUILL_TEXT_MODEL_HOST", "https://mirror.example"}},
       [&] {
         http::ServerAddresses a = defaults;
         a.text_model_host = "https://mirror.example";
         return a;
       }()},
      {"plain http to this machine in each spelling",
       {{"VOXQUILL_OPENAI_API", "http://LocalHost:8080/"},
        {"VOXQUILL_GROQ_API", "http://[::1]:9"},
        {"VOXQUILL_TEXT_MODEL_HOST", "http://127.1.2.3"}},
       [&] {
         http::ServerAddresses a = defaults;
         a.openai_api = "http://LocalHost:8080";
         a.groq_api = "http://[::1]:9";
         a.text_model_host = "http://127.1.2.3";
         return a;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http::addresses_from_env(env_of(c.env)), c.expected);
  }
}

TEST(ServerAddresses, EveryIgnoredOverrideIsNamedWithItsReason) {
  const auto lines = http::refused_overrides(env_of({{"VOXQUILL_SERVER_BASE", "http://127.0.0.1:9"},
                                                     {"VOXQUILL_OPENAI_API", "http://api.example"},
                                                     {"VOXQUILL_GROQ_API", "ftp://x"},
                                                     {"VOXQUILL_TEXT_MODEL_HOST", "https://mirror.example"},
                                                     {"VOXQUILL_TEXT_MODEL_PUBLISHER", "a/b"}}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(
      lines[0],
      "VOXQUILL_OPENAI_API ignored: plain http:// is accepted only for this machine (localhost, 127.0.0.1, "
      "[::1]); use https://");
  EXPECT_EQ(lines[1], "VOXQUILL_GROQ_API ignored: not an http:// or https:// address with a host");
  EXPECT_EQ(lines[2], "VOXQUILL_TEXT_MODEL_PUBLISHER ignored: not a single path segment");
}

TEST(ServerAddresses, AnAddressTheUrlParserRefusesIsOneLineNamingItsVariable) {
  const auto lines = http::refused_overrides(
      env_of({{"VOXQUILL_SERVER_BASE", "http://[::1]evil.com/"}, {"VOXQUILL_OPENAI_API", "https://+"}}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "VOXQUILL_SERVER_BASE ignored: not an http:// or https:// address with a host",
                       "VOXQUILL_OPENAI_API ignored: not an http:// or https:// address with a host"}));
}

TEST(ServerAddresses, DerivedAddresses) {
  http::ServerAddresses a = http::ServerAddresses::all_at("http://127.0.0.1:9/");
  EXPECT_EQ(http::api_base(a, CloudProvider::OpenAi), "http://127.0.0.1:9/v1");
  EXPECT_EQ(http::api_base(a, CloudProvider::Groq), "http://127.0.0.1:9/openai/v1");
  EXPECT_EQ(http::transcription_url(a, CloudProvider::OpenAi), "http://127.0.0.1:9/v1/audio/transcriptions");
  EXPECT_EQ(http::transcription_url(a, CloudProvider::Groq),
            "http://127.0.0.1:9/openai/v1/audio/transcriptions");
  EXPECT_EQ(http::speech_archive_url(a, "asr-models", "m.tar.bz2"),
            "http://127.0.0.1:9/asr-models/m.tar.bz2");
  EXPECT_EQ(http::speech_files_base(a, "repo"), "http://127.0.0.1:9/repo/resolve/main");
  EXPECT_EQ(http::text_model_url(a, "Qwen3-0.6B-GGUF", "Qwen3-0.6B-Q4_K_M.gguf"),
            "http://127.0.0.1:9/unsloth/Qwen3-0.6B-GGUF/resolve/main/Qwen3-0.6B-Q4_K_M.gguf");
  const http::ServerAddresses defaults;
  EXPECT_EQ(http::api_base(defaults, CloudProvider::OpenAi), "https://api.openai.com/v1");
  EXPECT_EQ(http::api_base(defaults, CloudProvider::Groq), "https://api.groq.com/openai/v1");
}

TEST(ServerAddresses, ScopedRecordIsRestored) {
  const http::ServerAddresses before = http::server_addresses();
  {
    http::ScopedServerAddresses outer(http::ServerAddresses::all_at("http://127.0.0.1:1"));
    {
      http::ScopedServerAddresses inner(http::ServerAddresses::all_at("http://127.0.0.1:2"));
      EXPECT_EQ(http::server_addresses().openai_api, "http://127.0.0.1:2");
    }
    EXPECT_EQ(http::server_addresses().openai_api, "http://127.0.0.1:1");
  }
  EXPECT_EQ(http::server_addresses(), before);
}

}  // namespace
