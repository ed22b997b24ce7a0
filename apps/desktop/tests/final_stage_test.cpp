#include "dictation/dictation_flow/final_stage.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stop_token>
#include <thread>

#include "input/flow_hooks/flags.hpp"

namespace dictation_pipeline {
namespace {

using namespace std::chrono_literals;

// The final stage on the manual clock with a scripted transcriber, rewriter and paste.
class FinalStageTest : public ::testing::Test {
 protected:
  FinalStageTest() : pool(2, clock) {
    state = state::make_runtime_state();
    state->lock()->session = 7;
    env.clock = &clock;
    env.transcribe = [this](std::vector<int16_t> samples, bool, std::stop_token) {
      transcribed.push_back(samples.size());
      return pool.spawn_blocking([this]() -> vq::Result<std::string> {
        if (hold_transcriber) release.get_future().wait();
        return transcript;
      });
    };
    env.rewrite = [this](std::string_view text, const std::optional<std::string>&) {
      tails.emplace_back(text);
      SegmentResult s;
      s.raw = s.cleaned = std::string(text);
      s.text = std::string(text);
      s.planned = tail_planned;
      s.outcome = tail_outcome;
      return s;
    };
    env.stage = [this](const std::string& s) { stages.push_back(s); };
    env.emit = [this](const std::string& name, const vq::json::Value& v) {
      events.push_back(name + " " + v.dump());
    };
    env.record_activity = [this](const std::string& text, const std::string&,
                                 const std::optional<TargetApp>&) { history.push_back(text); };
    env.paste = [this](const PasteRequest& r) {
      pasted.push_back(r.text);
      if (paste_outcome == app_input::PasteOutcome::Pasted) r.on_pasted(ConfirmedPaste{});
      return app_input::PasteResult{left_on_clipboard, paste_outcome};
    };
    fresh_inputs();
  }

  // A 2 s recording of session 7.
  void fresh_inputs(uint64_t session = 7) {
    inputs = {};
    inputs.samples.assign(32000, 0);
    inputs.session = session;
    inputs.state = state;
  }

  FinishOutcome run() { return finish_dictation(inputs, env); }

  runtime::ManualClock clock;
  runtime::BlockingPool pool;
  state::SharedRuntimeState state;
  FinalStageEnv env;
  HandOver inputs;
  std::string transcript = "hello world";
  bool hold_transcriber = false;
  std::promise<void> release;
  bool tail_planned = false;
  RewriteOutcome tail_outcome = RewriteOutcome::Disabled;
  app_input::PasteOutcome paste_outcome = app_input::PasteOutcome::Pasted;
  bool left_on_clipboard = false;
  std::vector<size_t> transcribed;
  std::vector<std::string> tails, stages, events, history, pasted;
};

TEST_F(FinalStageTest, ATranscriberThatNeverAnswersTimesOutAfterFortySeconds) {
  hold_transcriber = true;
  auto result = std::async(std::launch::async, [this] { return run(); });
  ASSERT_TRUE(clock.wait_parked(1));
  clock.advance(39s);
  EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
  clock.advance(1s);
  const FinishOutcome r = result.get();
  release.set_value();
  EXPECT_EQ(r.error, "Transcription timed out");
  EXPECT_TRUE(history.empty() && pasted.empty());
}

TEST_F(FinalStageTest, ThePreviewOrTheCommittedPrefixSparesTheTranscription) {
  const struct {
    const char* name;
    std::string preview;
    uint64_t covered;
    std::string committed;
    uint64_t committed_at;
    std::vector<size_t> transcribed;
    std::string pasted;
  } cases[] = {
      {"preview covers all but 0.4 s", "from preview", 16000 * 2 - 6400, "", 0, {}, "from preview"},
      {"0.6 s uncovered", "from preview", 16000 * 2 - 9600, "", 0, {32000}, "hello world"},
      {"an empty preview is never used", "", 32000, "", 0, {32000}, "hello world"},
      {"committed prefix", "", 0, "So", 16000, {16000}, "So hello world"},
      {"committed point past the end", "", 0, "So", 99999, {0}, "So hello world"},
  };
  for (const auto& c : cases) {
    fresh_inputs();
    inputs.latest_preview->set(c.preview, c.covered);
    inputs.committed->set(c.committed, c.committed_at);
    transcribed.clear();
    pasted.clear();
    ASSERT_EQ(run(), FinishOutcome{}) << c.name;
    EXPECT_EQ(transcribed, c.transcribed) << c.name;
    ASSERT_EQ(pasted.size(), 1u) << c.name;
    EXPECT_EQ(pasted[0], c.pasted) << c.name;
  }
}

TEST_F(FinalStageTest, FrozenPiecesAreKeptOnlyForTheSameApplicationAndAnUnchangedPrefix) {
  SegmentResult frozen;
  frozen.raw = frozen.cleaned = "hello";
  frozen.text = "Hello";
  const struct {
    const char* name;
    std::optional<std::string> start_app, landing_app;
    std::string transcript;
    std::string tail, pasted;
  } cases[] = {
      {"kept", "a", "a", "hello world", " world", "Hello world"},
      {"prefix differs", "a", "a", "hullo world", "hullo world", "hullo world"},
      {"application changed", "a", "b", "hello world", "hello world", "hello world"},
  };
  for (const auto& c : cases) {
    fresh_inputs();
    inputs.segment_results->items = {{0, frozen}};
    inputs.start_bundle_id = c.start_app;
    env.landing_bundle_id = [&] { return c.landing_app; };
    transcript = c.transcript;
    tails.clear();
    pasted.clear();
    ASSERT_EQ(run(), FinishOutcome{}) << c.name;
    EXPECT_EQ(tails, std::vector<std::string>{c.tail}) << c.name;
    EXPECT_EQ(pasted, std::vector<std::string>{c.pasted}) << c.name;
  }
}

TEST_F(FinalStageTest, OutcomesReachTheEventAndTheResultCode) {
  // An empty transcript: nothing recorded or pasted.
  transcript = "   ";
  EXPECT_EQ(run(), FinishOutcome{});
  EXPECT_TRUE(history.empty() && pasted.empty());

  // A timed-out rewrite is reported as such; an unconfirmed paste left on the clipboard gives pasteCopied.
  fresh_inputs();
  transcript = "hello world";
  tail_planned = true;
  tail_outcome = RewriteOutcome::Timeout;
  paste_outcome = app_input::PasteOutcome::Unconfirmed;
  left_on_clipboard = true;
  EXPECT_EQ(run(), (FinishOutcome{std::nullopt, "pasteCopied"}));
  EXPECT_NE(std::find(events.begin(), events.end(),
                      R"(voxquill://rewrite-outcome {"level":"polish","model":"","outcome":"timeout"})"),
            events.end());
  EXPECT_EQ(history, std::vector<std::string>{"hello world"});

  // A superseded dictation is recorded but not pasted.
  fresh_inputs(6);
  pasted.clear();
  EXPECT_EQ(run(), FinishOutcome{});
  EXPECT_TRUE(pasted.empty());
  EXPECT_EQ(history.size(), 2u);
}

TEST_F(FinalStageTest, AConfirmedPasteReplacesTheLastPasteAndSendsTheRequestedKeysOnce) {
  std::vector<uint64_t> sent;
  env.send_keys = [&](uint64_t keys, const ConfirmedPaste&, const std::string&,
                      const app_input::Guard& guard) {
    // The combination goes out only through the session's guard.
    if (guard([] { return true; })) sent.push_back(keys);
  };
  QUICK_SEND = quick_send_word(modifier::COMMAND);
  ASSERT_EQ(run(), FinishOutcome{});
  EXPECT_EQ(sent, std::vector<uint64_t>{quick_send_word(modifier::COMMAND) & 0xFF0100});
  EXPECT_EQ(QUICK_SEND.load(), 0u);
  std::lock_guard lock(LAST_PASTED.mutex);
  ASSERT_TRUE(LAST_PASTED.value);
  EXPECT_EQ(LAST_PASTED.value->polished, "hello world");
}

}  // namespace
}  // namespace dictation_pipeline
