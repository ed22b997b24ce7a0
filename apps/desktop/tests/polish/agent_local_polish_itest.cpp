// The polish orchestration over the real local model: llama.cpp with a tiny generated model whose greedy
// reply is fixed (tools/tiny-models/llm), loaded through the same entry the dictation flow uses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "polish/agent/agent.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/engine_testing.hpp"
#include "polish/local_llm/files.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

TEST(LocalPolishEndToEnd, TheLoadedModelRewritesAndTheRulePolishFinishes) {
  const char* dir = std::getenv("VOXQUILL_TINY_LLM");
  ASSERT_NE(dir, nullptr) << "VOXQUILL_TINY_LLM names the folder of the generated models";
  local_llm::reset_for_tests();
  testing_support::TempDir tmp;
  auto emitter = std::make_shared<testing_support::RecordingEmitter>();
  app::AppHandle app{tmp.path(), std::nullopt, emitter};
  fs::create_directories(*local_llm::download::model_dir(&app));
  fs::create_symlink(fs::path(dir) / "qwen-polish.gguf",
                     *local_llm::download::model_path(&app, local_llm::LlmVariant::Qwen35_2b));

  agent::PolishEnv env;
  env.polish_model_id = [] { return std::string("qwen35_2b"); };
  env.app_handle = [&app]() -> const app::AppHandle* { return &app; };

  // Nothing is loaded yet: the rewrite does not wait for a load.
  agent::PolishConfig config = agent::dictation_polish_config(false, false);
  agent::RewriteResult r =
      agent::polish_transcript(config.cloud_prompt, config.local_prompt, std::nullopt, "hello world", 2, env);
  EXPECT_EQ(r.outcome, agent::RewriteOutcome::ModelNotReady);
  EXPECT_EQ(r.text, "hello world.");

  agent::ensure_local_variant_loaded("qwen35_2b", env);
  ASSERT_EQ(local_llm::status(), model_state::ModelState::ready());
  r = agent::polish_transcript(config.cloud_prompt, config.local_prompt, std::nullopt, "hello world", 2, env);
  EXPECT_EQ(r.outcome, agent::RewriteOutcome::Success);
  EXPECT_EQ(r.text, "Hello world.");
  EXPECT_EQ(r.model, "qwen35_2b");
  EXPECT_FALSE(r.diagnostics);
  local_llm::reset_for_tests();
}

}  // namespace
