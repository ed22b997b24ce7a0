// The local model engine on real llama.cpp with the tiny generated models (see tools/tiny-models/llm):
// "staircase" files whose greedy reply is fixed per file, and a random-weight file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime/blocking_pool.hpp"
#include "generation_hold.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/engine_testing.hpp"
#include "polish/local_llm/files.hpp"
#include "polish/local_llm/local_model.hpp"
#include "polish/local_llm/polish.hpp"
#include "test_support.hpp"

namespace local_llm {
namespace {

namespace fs = std::filesystem;
using K = ModelState::Kind;
using testing_support::RecordingEmitter;
using testing_support::TempDir;
using testing_support::write_file;

fs::path tiny(const std::string& name) {
  const char* dir = std::getenv("VOXQUILL_TINY_LLM");
  EXPECT_NE(dir, nullptr) << "VOXQUILL_TINY_LLM names the folder of the generated models";
  return fs::path(dir ? dir : ".") / name;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_for_tests();
    emitter_ = std::make_shared<RecordingEmitter>();
    app_ = app::AppHandle{tmp_.path(), std::nullopt, emitter_};
    fs::create_directories(*download::model_dir(&app_));
  }
  void TearDown() override { reset_for_tests(); }

  // Puts a generated model in the variant's place.
  void install(LlmVariant v, const std::string& model) {
    const auto path = *download::model_path(&app_, v);
    fs::remove(path);
    fs::create_symlink(tiny(model), path);
  }
  void install_bytes(LlmVariant v, const std::string& bytes) {
    const auto path = *download::model_path(&app_, v);
    fs::remove(path);
    write_file(path, bytes);
  }
  bool resident() {
    std::lock_guard lock(infer_lock().mutex);
    return infer_lock().resident.has_value();
  }
  Resident& loaded() { return *infer_lock().resident; }

  TempDir tmp_;
  std::shared_ptr<RecordingEmitter> emitter_;
  app::AppHandle app_;
};

// ---- loading ------------------------------------------------------------------------------------------

TEST_F(EngineTest, LoadsAStaircaseAndSkipsAReadyVariant) {
  install(LlmVariant::Qwen35_2b, "qwen-polish.gguf");
  EXPECT_TRUE(ensure_variant_loaded(&app_, "qwen35_2b"));
  EXPECT_EQ(status(), ModelState::ready());
  EXPECT_EQ(loaded_variant(), LlmVariant::Qwen35_2b);
  ASSERT_TRUE(resident());
  EXPECT_EQ(emitter_->payloads(LOCAL_LLM_STATE_EVENT).size(), 1u);
  EXPECT_EQ(vq::json::to_compact(emitter_->payloads(LOCAL_LLM_STATE_EVENT)[0]), R"({"state":"ready"})");

  const llama_context* before = loaded().context.get();
  EXPECT_FALSE(ensure_variant_loaded(&app_, "qwen35_2b")) << "already ready";
  EXPECT_FALSE(ensure_variant_loaded(&app_, "Qwen35_2b")) << "no such id";
  EXPECT_TRUE(load_variant(&app_, LlmVariant::Qwen35_2b));
  EXPECT_EQ(loaded().context.get(), before) << "the ready model was not touched";
  EXPECT_EQ(emitter_->payloads(LOCAL_LLM_STATE_EVENT).size(), 1u) << "no further event";

  unload();
  EXPECT_FALSE(resident());
  EXPECT_EQ(status(), ModelState::ready()) << "unloading leaves the state";
  EXPECT_EQ(loaded_variant(), LlmVariant::Qwen35_2b);
}

TEST_F(EngineTest, MissingFileLeavesTheLoadedModelReady) {
  install(LlmVariant::Qwen35_2b, "plain.gguf");
  ASSERT_TRUE(load_variant(&app_, LlmVariant::Qwen35_2b));
  auto r = load_variant(&app_, LlmVariant::Qwen3_06b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "variant qwen3_06b not installed");
  EXPECT_EQ(status(), ModelState::ready());
  EXPECT_EQ(loaded_variant(), LlmVariant::Qwen35_2b);
  EXPECT_TRUE(resident());
}

TEST_F(EngineTest, BrokenFileReportsLlamaCppsCauseAndIsRetried) {
  install(LlmVariant::Qwen35_2b, "plain.gguf");
  ASSERT_TRUE(load_variant(&app_, LlmVariant::Qwen35_2b));
  install_bytes(LlmVariant::Qwen3_17b, std::string("\x13\x37 not a model file \x01\x02\x03", 24));
  EXPECT_FALSE(ensure_variant_loaded(&app_, "qwen3_17b"));
  const ModelState s = status();
  ASSERT_EQ(s.kind, K::Error);
  EXPECT_TRUE(s.message.starts_with("load GGUF: ")) << s.message;
  EXPECT_GT(s.message.size(), std::string("load GGUF: ").size() + 10) << "llama.cpp's own text follows";
  EXPECT_EQ(s.message.find("llama.cpp gave no reason"), std::string::npos) << s.message;
  EXPECT_EQ(loaded_variant(), LlmVariant::Qwen3_17b);
  EXPECT_FALSE(resident()) << "the old model went before the new one was read";
  ASSERT_EQ(emitter_->payloads(LOCAL_LLM_STATE_EVENT).size(), 1u);
  EXPECT_EQ(emitter_->payloads(LOCAL_LLM_STATE_EVENT)[0].at("state").get<std::string>(), "error");

  auto again = load_model(&app_);  // the failed variant stays selected
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), s.message);
  install(LlmVariant::Qwen3_17b, "plain.gguf");
  ASSERT_TRUE(load_model(&app_));
  EXPECT_EQ(loaded_variant(), LlmVariant::Qwen3_17b);
  EXPECT_EQ(status(), ModelState::ready());
}

TEST_F(EngineTest, LoadModelPicksTheSelectedOrTheLastInstalled) {
  EXPECT_EQ(load_model(&app_).error().message(), "no variant installed");
  install(LlmVariant::Qwen3_06b, "plain.gguf");
  install(LlmVariant::Qwen35_08b, "plain.gguf");
  ASSERT_TRUE(load_model(&app_));
  EXPECT_EQ(loaded_variant(), LlmVariant::Qwen35_08b);

  // The selected variant's file goes (the removal also resets the state): the selection still holds.
  fs::remove(*download::model_path(&app_, LlmVariant::Qwen35_08b));
  set_state(ModelState::not_installed());
  auto r = load_model(&app_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "variant qwen35_08b not installed");
}

TEST_F(EngineTest, CheckModelOverStatesAndFiles) {
  struct Case {
    ModelState start;
    bool files;
    ModelState expect;
  };
  const std::vector<Case> cases{
      {ModelState::not_installed(), true, ModelState::downloaded()},
      {ModelState::downloaded(), true, ModelState::downloaded()},
      {ModelState::error("x"), true, ModelState::downloaded()},
      {ModelState::not_installed(), false, ModelState::not_installed()},
      {ModelState::downloaded(), false, ModelState::not_installed()},
      {ModelState::error("x"), false, ModelState::not_installed()},
      {ModelState::downloading(0.5), false, ModelState::downloading(0.5)},
      {ModelState::loading(), false, ModelState::loading()},
      {ModelState::ready(), false, ModelState::ready()},
      {ModelState::downloading(0.5), true, ModelState::downloading(0.5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vq::json::to_compact(model_state::to_json(c.start)) +
                 (c.files ? " with files" : " without files"));
    reset_for_tests();
    for (auto v : LlmVariant::ALL) fs::remove(*download::model_path(&app_, v));
    if (c.files) {
      install(LlmVariant::Qwen3_06b, "plain.gguf");
      install(LlmVariant::Qwen35_2b, "plain.gguf");
    }
    set_state(c.start);
    check_model(&app_);
    EXPECT_EQ(status(), c.expect);
    const bool changes = c.expect.kind == K::Downloaded;
    EXPECT_EQ(loaded_variant(), changes ? std::optional<LlmVariant>(LlmVariant::Qwen35_2b) : std::nullopt);
  }
  // A chosen variant is kept.
  reset_for_tests();
  install(LlmVariant::Qwen3_06b, "plain.gguf");
  {
    std::unique_lock lock(engine().lock);
    engine().inner.variant = LlmVariant::Qwen3_17b;
  }
  check_model(&app_);
  EXPECT_EQ(loaded_variant(), LlmVariant::Qwen3_17b);
  EXPECT_TRUE(emitter_->events().empty()) << "check_model emits nothing";
  check_model(nullptr);  // no data folder: nothing happens
  EXPECT_EQ(status(), ModelState::downloaded());
}

// ---- prompts ------------------------------------------------------------------------------------------

class PromptTest : public EngineTest {
 protected:
  ModelPtr open(const std::string& name) {
    auto m = open_model(tiny(name).string());
    EXPECT_TRUE(m) << (m ? "" : m.error().message());
    return m ? std::move(*m) : nullptr;
  }
};

TEST_F(PromptTest, RendersTheModelsTemplateOrChatml) {
  const std::vector<ChatMessage> msgs{{"system", "Be brief."}, {"user", "hi there"}};
  const std::string think = "<think>\n\n</think>\n\n";
  struct Case {
    std::string model, expect;
  };
  const std::vector<Case> cases{
      {"phi3-bytes.gguf", "<|system|>\nBe brief.<|end|>\n<|user|>\nhi there<|end|>\n<|assistant|>\n" + think},
      {"plain.gguf",
       "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nhi there<|im_end|>\n"
       "<|im_start|>assistant\n" +
           think},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto model = open(c.model);
    ASSERT_TRUE(model);
    auto text = render_prompt(model.get(), msgs);
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, c.expect);
  }
  auto odd = open("undetected-template.gguf");
  ASSERT_TRUE(odd);
  auto r = render_prompt(odd.get(), msgs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().back(), "apply chat template");
}

TEST_F(PromptTest, TokenizesSpecialMarkersWithoutABeginningToken) {
  auto model = open("qwen-polish.gguf");
  ASSERT_TRUE(model);
  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  auto marker = tokenize(model.get(), "<|im_start|>");
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->size(), 1u) << "chat markers are special tokens";
  auto spm = open("plain.gguf");  // its vocabulary asks for a beginning token
  auto words = tokenize(spm.get(), "Hello world");
  ASSERT_TRUE(words);
  ASSERT_FALSE(words->empty());
  EXPECT_NE(words->front(), llama_vocab_bos(llama_model_get_vocab(spm.get())));
  EXPECT_NE(marker->front(), llama_vocab_bos(vocab));
  auto empty = tokenize(spm.get(), "");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(PromptTest, LongPromptsDecodeInSlicesOfTheBatchSize) {
  auto model = open("plain.gguf");
  auto ctx = new_context(model.get(), engine_context_params());
  ASSERT_TRUE(ctx);
  ASSERT_EQ(llama_n_batch(ctx->get()), 2048u);
  const std::vector<Token> tokens(3000, 15043);
  Batch batch(2048);
  ASSERT_TRUE(decode_range(ctx->get(), batch, tokens, 0, tokens.size(), true));
  EXPECT_EQ(llama_memory_seq_pos_max(llama_get_memory(ctx->get()), 0), 2999);
  EXPECT_EQ(batch.size(), 3000 - 2048) << "the last slice";

  Batch small(100);
  auto r = decode_range(ctx->get(), small, tokens, 0, 500, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().back(), "add prompt token");
}

// ---- prefix reuse -------------------------------------------------------------------------------------

std::vector<Token> with_tail(std::vector<Token> prefix, std::vector<Token> tail) {
  prefix.insert(prefix.end(), tail.begin(), tail.end());
  return prefix;
}

TEST_F(PromptTest, PrefixIsSavedOnceThreePromptsShareItAndReusedOnTheFourth) {
  auto model = open("plain.gguf");
  auto ctx = new_context(model.get(), engine_context_params());
  ASSERT_TRUE(ctx);
  Batch batch(2048);
  PrefixCache cache;
  const std::vector<Token> p{100, 101, 102, 103, 104, 105, 106, 107};
  std::vector<size_t> reused;
  for (Token tail : {200, 201, 202, 203}) {
    auto n = prefill(ctx->get(), cache, batch, with_tail(p, {tail, 300}));
    ASSERT_TRUE(n) << n.error().message();
    reused.push_back(*n);
  }
  EXPECT_EQ(reused, (std::vector<size_t>{0, 0, 0, p.size()}));
  ASSERT_TRUE(cache.saved_prefix);
  EXPECT_EQ(cache.saved_prefix->tokens, p);

  // A prompt exactly as long as the saved prefix cannot reuse it; the sequence is cleared and decoded anew.
  auto exact = prefill(ctx->get(), cache, batch, p);
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, 0u);
  EXPECT_EQ(llama_memory_seq_pos_max(llama_get_memory(ctx->get()), 0), static_cast<llama_pos>(p.size() - 1));

  // A saved state that no longer restores: cleared, nothing reused, the prompt still decoded.
  cache.saved_prefix->state.resize(cache.saved_prefix->state.size() / 3);
  auto corrupt = prefill(ctx->get(), cache, batch, with_tail(p, {204, 300}));
  ASSERT_TRUE(corrupt);
  EXPECT_EQ(*corrupt, 0u);
  EXPECT_EQ(llama_memory_seq_pos_max(llama_get_memory(ctx->get()), 0), static_cast<llama_pos>(p.size() + 1));

  EXPECT_EQ(prefill(ctx->get(), cache, batch, {}).error().message(), "empty prompt");
}

TEST_F(PromptTest, GenerationAfterARestoreEqualsAColdRun) {
  auto model = open("random.gguf");
  ASSERT_TRUE(model);
  llama_context_params params = engine_context_params();
  params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
  const std::vector<Token> p{500, 501, 502, 503, 504, 505, 506, 507, 508, 509};
  const std::vector<Token> last = with_tail(p, {620, 621, 622});

  auto warm_ctx = new_context(model.get(), params);
  ASSERT_TRUE(warm_ctx);
  Batch batch(2048);
  PrefixCache cache;
  for (Token tail : {600, 601, 602})
    ASSERT_TRUE(prefill(warm_ctx->get(), cache, batch, with_tail(p, {tail})));
  ASSERT_EQ(*prefill(warm_ctx->get(), cache, batch, last), p.size());
  auto warm = generate(warm_ctx->get(), batch, last.size(), 24);
  ASSERT_TRUE(warm);

  auto cold_run = [&] {
    auto ctx = new_context(model.get(), params);
    EXPECT_TRUE(decode_range(ctx->get(), batch, last, 0, p.size(), false));
    EXPECT_TRUE(decode_range(ctx->get(), batch, last, p.size(), last.size(), true));
    return *generate(ctx->get(), batch, last.size(), 24);
  };
  const Generation cold = cold_run();
  EXPECT_GT(cold.tokens, 0u);
  EXPECT_EQ(warm->text, cold.text);
  EXPECT_EQ(warm->tokens, cold.tokens);
  EXPECT_EQ(cold_run().text, cold.text) << "deterministic within one process";
}

// ---- generation ---------------------------------------------------------------------------------------

// A sampler that only counts the tokens it is told were accepted.
struct CountingSampler {
  static int accepts;
  static llama_sampler_i iface;
  static SamplerPtr make() { return SamplerPtr(llama_sampler_init(&iface, nullptr)); }
};
int CountingSampler::accepts = 0;
llama_sampler_i CountingSampler::iface = [] {
  llama_sampler_i i{};
  i.name = [](const llama_sampler*) { return "counting"; };
  i.accept = [](llama_sampler*, llama_token) { ++CountingSampler::accepts; };
  i.apply = [](llama_sampler*, llama_token_data_array*) {};
  return i;
}();

class GenerationTest : public PromptTest {
 protected:
  // Prefills a short rendered prompt on the model and generates with the given cap.
  Generation run(const std::string& name, size_t cap, SamplerPtr extra = nullptr) {
    model_ = open(name);
    ctx_ = std::move(*new_context(model_.get(), engine_context_params()));
    auto text = render_prompt(model_.get(), {{"system", "Rewrite."}, {"user", "hello world"}});
    auto tokens = tokenize(model_.get(), *text);
    PrefixCache cache;
    EXPECT_TRUE(prefill(ctx_.get(), cache, batch_, *tokens));
    auto g = generate(ctx_.get(), batch_, tokens->size(), cap, CapEnd::DecodeLast, std::move(extra));
    EXPECT_TRUE(g);
    return g ? *g : Generation{};
  }
  ModelPtr model_;
  ContextPtr ctx_;
  Batch batch_{2048};
};

TEST_F(GenerationTest, StaircaseRepliesExactly) {
  struct Case {
    std::string model, text;
    size_t tokens;
  };
  const std::vector<Case> cases{
      {"qwen-polish.gguf", "Hello world.", 3},
      {"plain.gguf", " Hello world.", 3},
      // A character split over two byte tokens arrives whole; a lone bad byte becomes U+FFFD.
      {"phi3-bytes.gguf", " Hello\xC3\xA9 world\xEF\xBF\xBD", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    Generation g = run(c.model, 64);
    EXPECT_EQ(g.text, c.text);
    EXPECT_EQ(g.tokens, c.tokens);
    EXPECT_FALSE(g.hit_cap);
  }
}

TEST_F(GenerationTest, CapStopsAfterTheTokenThatUsesItUp) {
  CountingSampler::accepts = 0;
  Generation g = run("endless.gguf", 5, CountingSampler::make());
  EXPECT_TRUE(g.hit_cap);
  EXPECT_EQ(g.tokens, 5u);
  EXPECT_EQ(g.text, " Hello world Hello world Hello");
  EXPECT_EQ(CountingSampler::accepts, 5) << "one accept per sampled token";
  const auto prompt = *tokenize(
      model_.get(), *render_prompt(model_.get(), {{"system", "Rewrite."}, {"user", "hello world"}}));
  EXPECT_EQ(llama_memory_seq_pos_max(llama_get_memory(ctx_.get()), 0) + 1,
            static_cast<llama_pos>(prompt.size() + 5))
      << "the capping token was decoded too";

  CountingSampler::accepts = 0;
  Generation ends = run("plain.gguf", 64, CountingSampler::make());
  EXPECT_EQ(ends.tokens, 3u);
  EXPECT_EQ(CountingSampler::accepts, 4) << "the end-of-generation token is sampled too";
}

// ---- local polish -------------------------------------------------------------------------------------

TEST_F(EngineTest, LocalPolishEndToEnd) {
  install(LlmVariant::Qwen35_2b, "qwen-polish.gguf");
  ASSERT_TRUE(load_variant(&app_, LlmVariant::Qwen35_2b));
  std::vector<std::string> pieces;
  auto r = polish_blocking("hello world", {}, 2, "Rewrite the dictation.",
                           [&](std::string_view, std::string_view reply, std::string_view piece) {
                             EXPECT_EQ(reply, "Hello world.");
                             pieces.emplace_back(piece);
                           });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->text, "Hello world.");
  EXPECT_FALSE(r->diagnostics);
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hello world."}));

  // Consecutive rewrites share the system text: by the fourth the saved prefix covers it.
  std::vector<size_t> reused;
  for (std::string text : {"one two", "three four", "five six"}) {
    ASSERT_TRUE(polish_blocking(text, {}, 1, "Rewrite the dictation.", nullptr));
    reused.push_back(infer_lock().resident->cache.saved_prefix ? 1 : 0);
  }
  EXPECT_EQ(reused.back(), 1u);

  install(LlmVariant::Qwen3_06b, "endless.gguf");
  ASSERT_TRUE(load_variant(&app_, LlmVariant::Qwen3_06b));
  auto capped = polish_blocking("hello world", {}, 2, "Rewrite.", nullptr);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message(), "local polish generation hit output cap");
  EXPECT_TRUE(resident()) << "a failed generation leaves the model loaded";
}

TEST_F(EngineTest, AnAbandonedPolishStopsAtItsNextTokenAndFreesTheModel) {
  // The endless model would generate up to the reply cap; the caller gives up after its third token.
  install(LlmVariant::Qwen3_06b, "endless.gguf");
  ASSERT_TRUE(load_variant(&app_, LlmVariant::Qwen3_06b));
  auto progress = std::make_shared<PolishProgress>();
  std::atomic<size_t> tokens = 0;
  set_token_hook_for_tests([&](size_t n) {
    tokens = n;
    if (n == 3) {
      std::lock_guard lock(progress->mutex);
      progress->abandoned = true;
    }
  });
  auto r = polish("hello world", {}, 2, "Rewrite.", progress).wait_for(std::chrono::seconds(60));
  set_token_hook_for_tests({});
  ASSERT_TRUE(r) << "the abandoned polish did not end";
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().message(), "generation stopped");
  EXPECT_EQ(tokens.load(), 3u);
  EXPECT_TRUE(resident()) << "a stopped generation leaves the model loaded";
  EXPECT_EQ(status(), ModelState::ready());
}

TEST_F(EngineTest, ARunningGenerationHoldsTheInferenceLockAndALoadWaits) {
  install(LlmVariant::Qwen35_2b, "qwen-polish.gguf");
  install(LlmVariant::Qwen3_06b, "plain.gguf");
  ASSERT_TRUE(load_variant(&app_, LlmVariant::Qwen35_2b));
  testing_support::GenerationHold hold;
  auto progress = std::make_shared<PolishProgress>();
  auto polished = local_model().polish("hello world", {}, 2, "Rewrite.", progress);
  hold.wait_entered();  // the generation is at its first token

  auto load = runtime::spawn_blocking([&] { return load_variant(&app_, LlmVariant::Qwen3_06b); });
  EXPECT_FALSE(polished.wait_for(std::chrono::milliseconds(0))) << "a timed-out wait gives nothing";
  EXPECT_FALSE(load.wait_for(std::chrono::milliseconds(50))) << "the load waits for the generation";
  EXPECT_EQ(status(), ModelState::ready());
  EXPECT_EQ(loaded_variant(), LlmVariant::Qwen35_2b);

  hold.release();
  auto result = polished.wait();
  ASSERT_TRUE(result && *result) << "the abandoned wait did not stop the rewrite";
  EXPECT_EQ((*result)->text, "Hello world.");
  {
    std::lock_guard lock(progress->mutex);
    EXPECT_EQ(progress->consumed_bytes, 11u);
    EXPECT_EQ(progress->text, "Hello world.");
  }
  auto loaded = load.wait();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(loaded_variant(), LlmVariant::Qwen3_06b);
}

}  // namespace
}  // namespace local_llm
