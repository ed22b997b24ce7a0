// The final stage of the running system with the real local text model: llama.cpp on a tiny generated model
// whose greedy reply is fixed ("Hello world.", tools/tiny-models/llm), loaded the way start-up loads it.
// The stage is the installed one (FinalStageEnv::process for the hand-over) on the simulated desktop and the
// manual clock; only the transcriber is scripted. Time moves by the test: the helper that finishes a stage
// steps over the paste's short waits only, so a rewrite's deadline passes only when a test moves the clock
// there itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "application/shell/setup_models.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "dictation/dictation_flow/final_stage.hpp"
#include "dictation/dictation_flow/install.hpp"
#include "dictation/dictation_flow/install_testing.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "flow_world.hpp"
#include "generation_hold.hpp"
#include "input/flow_hooks/flags.hpp"
#include "persist/learned_corrections/learned_corrections.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sim/sim_platform.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/engine_testing.hpp"
#include "polish/local_llm/files.hpp"
#include "test_support.hpp"
#include "voxquill/json.hpp"

namespace dp = dictation_pipeline;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::int32_t EDITOR = 101;
// What was heard; the user's correction for the editor mends it before the model sees it.
constexpr const char* TRANSCRIPT = "hello wold";
constexpr const char* CLEANED = "hello world";
constexpr const char* RULE_POLISH = "hello world.";  // the rule polish of CLEANED
constexpr const char* MODEL_REPLY = "Hello world.";  // the tiny model's reply to any prompt

class FinalStageLlm : public ::testing::Test {
 protected:
  FinalStageLlm() {
    dp::QUICK_SEND.store(0);
    {
      std::lock_guard lock(dp::LAST_PASTED.mutex);
      dp::LAST_PASTED.value.reset();
    }
    state->lock()->session = 1;
    settings::reset_user_settings_for_tests();
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.general.onboarded = true;
      s.output.rewrite_level = settings::RewriteLevel::Polish;
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.custom_llm = "qwen35_2b";
    });

    auto platform = platform::make_sim_platform();
    sim = platform.get();
    platform::reset_current_for_tests();
    platform::install(std::move(platform));
    field = testing_support::add_editor(sim->sim_desktop(), EDITOR);

    dp::install_flow_env_for_tests({&clock, &timers, [](std::string_view) {},
                                    [this](std::function<void()> body) { threads.spawn(std::move(body)); }});
    dictation_flow::FlowAdjustments adjust;
    adjust.final_stage = [this](dp::FinalStageEnv& env, const dp::HandOver&) {
      env.transcribe = [this](std::vector<int16_t>, bool, std::stop_token) {
        return pool.spawn_blocking([]() -> vq::Result<std::string> { return std::string(TRANSCRIPT); });
      };
    };
    dictation_flow::install_dictation_flow(std::move(adjust));
  }

  ~FinalStageLlm() override {
    threads.join();
    local_llm::set_token_hook_for_tests({});
    local_llm::reset_for_tests();
    dictation_flow::reset_dictation_flow_for_tests();
    dp::reset_flow_env_for_tests();
    platform::reset_current_for_tests();
    settings::reset_user_settings_for_tests();
  }

  // The tiny model installed as the variant the settings name, then the start-up check and load.
  void load_model_as_startup_does() {
    const char* dir = std::getenv("VOXQUILL_TINY_LLM");
    ASSERT_NE(dir, nullptr) << "VOXQUILL_TINY_LLM names the folder of the generated models";
    local_llm::reset_for_tests();
    fs::create_directories(*local_llm::download::model_dir(handle()));
    fs::create_symlink(fs::path(dir) / "qwen-polish.gguf",
                       *local_llm::download::model_path(handle(), local_llm::LlmVariant::Qwen35_2b));
    local_llm::check_model(handle());
    shell::load_text_model_if_downloaded(handle());
    ASSERT_EQ(local_llm::status(), model_state::ModelState::ready());
    // "wold" is "world" in the editor, the application the text lands in.
    ASSERT_TRUE(learned_corrections::save_learned_corrections(
        handle(), {{"wold", "world", "app", "com.example.editor", 1, false}}));
  }

  const app::AppHandle* handle() const { return app.handle(); }

  // The recording session's hand-over of a 2 s recording of dictation `session`.
  dp::HandOver handover(uint64_t session) {
    dp::HandOver h;
    h.samples.assign(32000, 0);
    h.stt_engine = "openai";
    h.state = state;
    h.app = handle();
    h.session = session;
    h.keep_recordings = true;
    h.start_bundle_id = "com.example.editor";
    h.processing_start = clock.now();
    return h;
  }

  // A stage running on a thread of its own. One left unfinished (an assertion ended the test early) is
  // stepped to its end before the test's hand-over goes.
  struct RunningStage {
    FinalStageLlm* test = nullptr;
    std::future<dp::FinishOutcome> outcome;
    RunningStage() = default;
    RunningStage(FinalStageLlm* t, std::future<dp::FinishOutcome> f) : test(t), outcome(std::move(f)) {}
    RunningStage(RunningStage&&) = default;
    RunningStage& operator=(RunningStage&&) = default;
    ~RunningStage() {
      if (outcome.valid())
        test->step_until([&] { return outcome.wait_for(0s) == std::future_status::ready; });
    }
  };
  RunningStage start(dp::HandOver& h) {
    return {this, std::async(std::launch::async, [&h] { return dp::run_final_stage(h); })};
  }

  // Steps over the short waits of the paste until `done` holds, at most 20 s of real time; a longer wait
  // (a rewrite's or the transcription's limit) is left for the test to reach.
  bool step_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::yield();
      const auto next = clock.next_deadline();
      if (next && *next - clock.now() <= 1s) clock.advance_to(*next);
      timers.run_due();
    }
    return true;
  }
  // Finishes the stage and the recording write it started.
  dp::FinishOutcome finish(RunningStage& stage) {
    EXPECT_TRUE(step_until(
        [&] { return stage.outcome.wait_for(0s) == std::future_status::ready && threads.running() == 0; }));
    return stage.outcome.get();
  }

  std::string field_value() const { return sim->sim_desktop().node(field).value.value_or("<none>"); }
  std::optional<undo_rewrite::LastPasted> last_pasted() const { return testing_support::last_pasted(); }
  std::vector<std::string> log_lines() const { return emitter->log_lines(); }
  bool logged(const std::string& line) const { return emitter->logged(line); }
  std::vector<std::string> dumps(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& p : emitter->payloads(event)) out.push_back(p.dump());
    return out;
  }
  // The kept recordings' metadata, oldest first.
  std::vector<vq::json::Value> recordings() const {
    std::vector<fs::path> files;
    const fs::path dir = app.file("recordings");
    if (fs::exists(dir))
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<vq::json::Value> out;
    for (const auto& f : files) {
      std::ifstream in(f);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto meta = vq::json::parse(text);
      EXPECT_TRUE(meta) << text;
      if (meta) out.push_back(*meta);
    }
    return out;
  }

  // Workers of a stage may still wait on the clock after the test: it is never destroyed.
  runtime::ManualClock& clock = *new runtime::ManualClock();
  runtime::SerialQueue timers{"final-stage-llm-timers", clock};
  runtime::BlockingPool pool{2, clock};
  testing_support::FlowThreads threads;
  std::shared_ptr<testing_support::RecordingEmitter> emitter =
      std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app{emitter};
  state::SharedRuntimeState state = state::make_runtime_state();
  platform::SimPlatform* sim = nullptr;
  int field = 0;
};

TEST_F(FinalStageLlm, TheModelsReplyIsPastedAndTheRulePolishIsKeptAsTheUnrewrittenText) {
  load_model_as_startup_does();
  dp::HandOver h = handover(1);
  auto stage = start(h);
  EXPECT_EQ(finish(stage), dp::FinishOutcome{});

  // The model's text is in the field and is the last paste; the rule polish of what it was given is the
  // version an undo returns to, and the history's raw text.
  EXPECT_EQ(field_value(), MODEL_REPLY);
  ASSERT_TRUE(last_pasted());
  EXPECT_EQ(last_pasted()->polished, MODEL_REPLY);
  EXPECT_EQ(last_pasted()->raw, RULE_POLISH);
  {
    auto st = state->lock();
    ASSERT_EQ(st->activities.size(), 1u);
    EXPECT_EQ(st->activities[0].text, MODEL_REPLY);
    EXPECT_EQ(st->activities[0].raw_text, std::optional<std::string>(RULE_POLISH));
    EXPECT_EQ(st->activities[0].app, std::optional<std::string>("Editor"));
  }

  // A success sends no outcome event; the log says what the model did.
  EXPECT_TRUE(dumps("voxquill://rewrite-outcome").empty());
  EXPECT_TRUE(logged(std::string("Cleaned: ") + CLEANED));
  EXPECT_TRUE(logged("Rewrite: level=Polish model=qwen35_2b outcome=success"));
  EXPECT_TRUE(logged(std::string("Polished: ") + MODEL_REPLY));
  EXPECT_EQ(dumps(dp::STAGE_EVENT),
            (std::vector<std::string>{R"("transcribing")", R"("polishing")", R"("pasting")"}));

  const auto kept = recordings();
  ASSERT_EQ(kept.size(), 1u);
  const vq::json::Value& meta = kept[0];
  EXPECT_EQ(meta["transcript"].get<std::string>(), TRANSCRIPT);
  EXPECT_EQ(meta["cleanedTranscript"].get<std::string>(), CLEANED);
  EXPECT_EQ(meta["finalText"].get<std::string>(), MODEL_REPLY);
  EXPECT_EQ(meta["rewriteModel"].get<std::string>(), "qwen35_2b");
  EXPECT_EQ(meta["rewriteOutcome"].get<std::string>(), "success");
  // The generation took no time on the manual clock: the rewrite's own time is what the clock says.
  EXPECT_EQ(meta["rewriteMs"].get<int64_t>(), 0);
}

TEST_F(FinalStageLlm, AGenerationHeldPastTheDeadlineLeavesTheRulePolishAndItsLateReplyChangesNothing) {
  load_model_as_startup_does();
  dp::HandOver h = handover(1);
  RunningStage stage;
  testing_support::GenerationHold hold;  // declared last: a test that stops early releases it first
  stage = start(h);

  // The generation is at its first token; the stage waits for it on the runtime clock, 12 s from now
  // (8 s for one sentence chunk plus 11 characters / 5, raised to the 12 s floor).
  hold.wait_entered();
  ASSERT_TRUE(clock.wait_parked(1)) << "the rewrite's wait is not on the runtime clock";
  ASSERT_TRUE(clock.next_deadline());
  EXPECT_EQ(*clock.next_deadline() - clock.now(), 12s);
  clock.advance(12s - 1ms);
  EXPECT_EQ(stage.outcome.wait_for(50ms), std::future_status::timeout)
      << "the rewrite ended before its deadline";
  clock.advance(1ms);
  EXPECT_EQ(finish(stage), dp::FinishOutcome{});

  // The rule polish of the cleaned text went in, as the text and as its own unrewritten version.
  EXPECT_EQ(field_value(), RULE_POLISH);
  ASSERT_TRUE(last_pasted());
  EXPECT_EQ(last_pasted()->polished, RULE_POLISH);
  EXPECT_EQ(last_pasted()->raw, RULE_POLISH);
  // The time-out is the dictation's outcome in the log, the event and the recording.
  EXPECT_TRUE(logged("Rewrite: level=Polish model=qwen35_2b outcome=timeout"));
  EXPECT_EQ(dumps("voxquill://rewrite-outcome"),
            std::vector<std::string>{R"({"level":"polish","model":"qwen35_2b","outcome":"timeout"})"});
  auto kept = recordings();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["finalText"].get<std::string>(), RULE_POLISH);
  EXPECT_EQ(kept[0]["rewriteOutcome"].get<std::string>(), "timeout");
  EXPECT_EQ(kept[0]["rewriteMs"].get<int64_t>(), 12000);
  EXPECT_FALSE(kept[0].contains("rewriteRaw"));
  const std::vector<std::string> events_before = emitter->names();

  // The held generation finishes after all: its reply is dropped.
  hold.release();
  { std::lock_guard generation_over(local_llm::infer_lock().mutex); }
  EXPECT_TRUE(step_until([&] { return threads.running() == 0; }));
  EXPECT_EQ(field_value(), RULE_POLISH);
  ASSERT_TRUE(last_pasted());
  EXPECT_EQ(last_pasted()->polished, RULE_POLISH);
  EXPECT_EQ(state->lock()->activities.size(), 1u);
  EXPECT_EQ(recordings().size(), 1u);
  EXPECT_EQ(emitter->names(), events_before);

  // The model it held is still good for the next dictation.
  sim->sim_desktop().change_node(field, [](platform::SimDesktop::Node& n) {
    n.value = "";
    n.selection = platform::AxRange{0, 0};
  });
  state->lock()->session = 2;
  dp::HandOver next = handover(2);
  auto second = start(next);
  EXPECT_EQ(finish(second), dp::FinishOutcome{});
  EXPECT_EQ(field_value(), MODEL_REPLY);
  kept = recordings();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1]["rewriteOutcome"].get<std::string>(), "success");
}

}  // namespace
