// Live translation's requests with the local model: real llama.cpp on the staircase models of
// tools/tiny-models/llm (each gives one fixed greedy reply), loaded the way a request loads them, the quality
// gate after them, and the 12 s limit on the manual clock with a generation held by the token hook.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/clock.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/engine_testing.hpp"
#include "polish/local_llm/files.hpp"
#include "polish/local_llm/translation.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "translation/translate/requests.hpp"
#include "translation/translate/store.hpp"
#include "translation/translate/summary.hpp"

namespace translate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using local_llm::LlmVariant;

class LocalTranslateRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_llm::reset_for_tests();
    settings::reset_user_settings_for_tests();
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.custom_llm = "qwen3_06b";
    });
    app_ = app::AppHandle{tmp_.path(), std::nullopt, nullptr};
    fs::create_directories(*local_llm::download::model_dir(&app_));
  }
  void TearDown() override {
    local_llm::set_token_hook_for_tests(nullptr);
    local_llm::reset_for_tests();
    settings::reset_user_settings_for_tests();
  }

  // Installs a generated model as the file of the variant qwen3_06b (not loaded: the request loads it).
  void install(const std::string& model) {
    const char* dir = std::getenv("VOXQUILL_TINY_LLM");
    ASSERT_NE(dir, nullptr) << "VOXQUILL_TINY_LLM names the folder of the generated models";
    const auto path = *local_llm::download::model_path(&app_, LlmVariant::Qwen3_06b);
    fs::remove(path);
    fs::create_symlink(fs::path(dir) / model, path);
    local_llm::reset_for_tests();
  }

  RequestEnv env() {
    RequestEnv e;
    e.clock = &clock_;
    e.app_handle = [this] { return &app_; };
    return e;
  }

  vq::Result<Translation> translate(std::string_view text) {
    return translate_text_streaming(
        text, "zh-en", [this](std::string_view t) { partials_.emplace_back(t); }, env());
  }

  testing_support::TempDir tmp_;
  app::AppHandle app_;
  runtime::ManualClock clock_;
  std::vector<std::string> partials_;
};

TEST_F(LocalTranslateRequestsTest, RepliesThroughTheGate) {
  struct Case {
    const char* model;  // nothing installed when empty
    const char* translation;
    const char* error;
  } cases[] = {
      {"plain.gguf", "Hello world.", nullptr},
      {"echo-instructions.gguf", nullptr, "translation echoed instructions"},
      {"", nullptr, "local model is not loaded yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    partials_.clear();
    if (*c.model) {
      install(c.model);
    } else {
      fs::remove(*local_llm::download::model_path(&app_, LlmVariant::Qwen3_06b));
      local_llm::reset_for_tests();
    }
    auto r = translate("你好，世界");
    if (c.translation) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, (Translation{c.translation, "Qwen3-0.6B"}));
      EXPECT_EQ(partials_, std::vector<std::string>{c.translation});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_TRUE(partials_.empty());
    }
  }
}

TEST_F(LocalTranslateRequestsTest, AGenerationHeldPastTwelveSecondsIsDropped) {
  install("plain.gguf");
  testing_support::Gate generating;
  testing_support::Gate release;
  local_llm::set_token_hook_for_tests([&](size_t n) {
    if (n != 1) return;
    generating.open();
    EXPECT_TRUE(release.wait());
  });

  std::optional<vq::Result<Translation>> result;
  std::atomic<bool> finished{false};
  std::thread request([&] {
    result = translate("你好，世界");
    finished = true;
  });
  ASSERT_TRUE(generating.wait());
  ASSERT_TRUE(clock_.wait_parked(1));
  clock_.advance(11999ms);
  EXPECT_TRUE(clock_.wait_parked(1)) << "still waiting just before the limit";
  EXPECT_FALSE(finished);
  clock_.advance(1ms);
  request.join();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message(), "local llm translate timeout");

  // The generation runs to its end on its worker; what it makes reaches no one.
  release.open();
  auto after = local_llm::translate("你好", "Chinese (Simplified)", "English").wait();
  ASSERT_TRUE(after && *after) << "the worker finished the held generation first";
  EXPECT_TRUE(partials_.empty());
}

TEST_F(LocalTranslateRequestsTest, TheLocalModelSummarisesASession) {
  install("title-summary.gguf");
  TranslateSession session;
  session.id = "1700000000000";
  session.language_pair = "zh-en";
  session.segments = {{1, "我们周五发布吗？", "Do we ship on Friday?", 1700000001000, ""},
                      {2, "好的，周五。", "Yes, Friday.", 1700000002000, ""}};
  ASSERT_TRUE(save_session_to_disk(&app_, session));
  SummaryEnv e;
  e.request = env();
  std::thread task([&] { summarize_session(&app_, session, e); });
  ASSERT_TRUE(clock_.wait_parked(1));
  clock_.advance(SUMMARY_DELAY);
  task.join();
  auto stored = load_session_from_disk(&app_, session.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->title, "Release plan");
  EXPECT_EQ(stored->summary, "They discussed the release.");
  EXPECT_TRUE(stored->tags.empty());
}

}  // namespace
}  // namespace translate
