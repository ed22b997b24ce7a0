#include "dictation/dictation_flow/final_stage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <stop_token>
#include <thread>

#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_control/control_testing.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "dictation/dictation_pipeline/overlay_testing.hpp"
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

  // A timed-out rewrite is reported as such. A failed paste gives the code the overlay shows; an
  // unconfirmed one (delivered, not read back) ends as a paste does, and only its log line tells it apart.
  struct PasteCase {
    app_input::PasteOutcome outcome;
    bool left_on_clipboard;
    FinishOutcome want;
    std::optional<std::string> line;
  };
  const std::vector<PasteCase> paste_cases = {
      {app_input::PasteOutcome::Failed, true, {std::nullopt, "pasteCopied"}, std::nullopt},
      {app_input::PasteOutcome::Failed, false, {std::nullopt, "pasteInHistory"}, std::nullopt},
      {app_input::PasteOutcome::Unconfirmed,
       true,
       {},
       "Paste not confirmed: the field did not show the expected text; the text is on the clipboard"},
      {app_input::PasteOutcome::Unconfirmed,
       false,
       {},
       "Paste not confirmed: the field did not show the expected text; the text is in History"},
  };
  std::vector<std::string> logged;
  env.log = [&](const std::string& line) { logged.push_back(line); };
  for (const auto& c : paste_cases) {
    SCOPED_TRACE(std::string(app_input::outcome_name(c.outcome)) + (c.left_on_clipboard ? " left" : ""));
    fresh_inputs();
    events.clear();
    history.clear();
    logged.clear();
    transcript = "hello world";
    tail_planned = true;
    tail_outcome = RewriteOutcome::Timeout;
    paste_outcome = c.outcome;
    left_on_clipboard = c.left_on_clipboard;
    EXPECT_EQ(run(), c.want);
    EXPECT_NE(std::find(events.begin(), events.end(),
                        R"(voxquill://rewrite-outcome {"level":"polish","model":"","outcome":"timeout"})"),
              events.end());
    EXPECT_EQ(history, std::vector<std::string>{"hello world"});
    const bool line_logged = std::any_of(logged.begin(), logged.end(), [](const std::string& l) {
      return l.starts_with("Paste not confirmed");
    });
    EXPECT_EQ(line_logged, c.line.has_value());
    if (c.line) {
      EXPECT_NE(std::find(logged.begin(), logged.end(), *c.line), logged.end());
    }
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "Text typed"), 0);
  }

  // A cancelled dictation (the session moved on) is neither recorded nor pasted.
  fresh_inputs(6);
  pasted.clear();
  EXPECT_EQ(run(), FinishOutcome{});
  EXPECT_TRUE(pasted.empty());
  EXPECT_EQ(history.size(), 1u);
}

// A cancel moves the session on while a step of the stage runs; the dictation started after it must see
// nothing of this one: no transcript or polished text as its preview, no progress, no history entry, no
// paste. The stage ends quietly (the cancel did the clean-up).
TEST_F(FinalStageTest, ACancelledDictationsLateResultsReachNothing) {
  auto cancel = [this] { ++state->lock()->session; };
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"cancelled while the transcription runs",
       [this, cancel] {
         auto transcribe = env.transcribe;
         env.transcribe = [transcribe, cancel](std::vector<int16_t> samples, bool partials,
                                               std::stop_token stop) {
           cancel();
           return transcribe(std::move(samples), partials, std::move(stop));
         };
       }},
      {"cancelled while a committed prefix's tail is transcribed",
       [this, cancel] {
         inputs.committed->set("So", 16000);
         auto transcribe = env.transcribe;
         env.transcribe = [transcribe, cancel](std::vector<int16_t> samples, bool partials,
                                               std::stop_token stop) {
           cancel();
           return transcribe(std::move(samples), partials, std::move(stop));
         };
       }},
      {"cancelled while the rewrite runs",
       [this, cancel] {
         tail_planned = true;
         tail_outcome = RewriteOutcome::Success;
         auto rewrite = env.rewrite;
         env.rewrite = [rewrite, cancel](std::string_view text, const std::optional<std::string>& app) {
           cancel();
           SegmentResult r = rewrite(text, app);
           r.text = "Hello, world.";
           return r;
         };
       }},
      {"cancelled while the suspects are looked for",
       [this, cancel] {
         env.suspects = [cancel](const std::string&, const std::vector<corrections::LearnedCorrection>&) {
           cancel();
           return std::vector<corrections::CandidateSuggestion>{};
         };
       }},
  };
  const FinalStageEnv base = env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env = base;
    state->lock()->session = 7;
    fresh_inputs();
    tail_planned = false;
    tail_outcome = RewriteOutcome::Disabled;
    events.clear();
    stages.clear();
    history.clear();
    pasted.clear();
    std::vector<std::string> logged_late;
    env.log = [&](const std::string& line) {
      if (state->lock()->session != 7) logged_late.push_back(line);
    };
    c.arrange();
    // Whatever the stage sends after the cancel is what the next dictation would show.
    size_t events_before = 0;
    const auto emit = env.emit;
    env.emit = [&](const std::string& name, const vq::json::Value& v) {
      if (state->lock()->session == 7) ++events_before;
      emit(name, v);
    };
    EXPECT_EQ(run(), FinishOutcome{});
    EXPECT_EQ(events.size(), events_before) << ::testing::PrintToString(events);
    EXPECT_TRUE(history.empty());
    EXPECT_TRUE(pasted.empty());
    EXPECT_TRUE(logged_late.empty()) << ::testing::PrintToString(logged_late);
  }
}

// A segment rewriter still busy when the stage reaches its rewrite (a slow model with a run under way) is
// not waited for: what it stored is used, the rest is rewritten with the tail, and the paste goes out.
TEST_F(FinalStageTest, ARewriterStillBusyIsNotWaitedFor) {
  SegmentResult stored;
  stored.raw = stored.cleaned = "hello";
  stored.text = "Hello";
  inputs.segment_results->items = {{0, stored}};
  std::promise<void> release_rewriter;
  auto held = release_rewriter.get_future().share();
  inputs.rewriter = pool.spawn_blocking([held] { held.wait(); });
  auto result = std::async(std::launch::async, [this] { return run(); });
  const bool ended = result.wait_for(10s) == std::future_status::ready;
  release_rewriter.set_value();
  ASSERT_TRUE(ended) << "the stage waited for the rewriter";
  EXPECT_EQ(result.get(), FinishOutcome{});
  EXPECT_EQ(tails, std::vector<std::string>{" world"});
  EXPECT_EQ(pasted, std::vector<std::string>{"Hello world"});
}

// A hold made before the user knew a key was missing: the failure names the key and where the recording
// went, and the recording is kept although recordings are off, so nothing said is lost. Any other failed
// transcription keeps it the same way and says where.
TEST_F(FinalStageTest, AFailedTranscriptionKeepsItsRecordingAndTheLineSaysWhere) {
  struct Case {
    const char* error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"OPENAI_API_KEY is not set",
       "OPENAI_API_KEY is not set (set it or the keyring entry); the recording is kept in /data/recordings"},
      {"GROQ_API_KEY is not set",
       "GROQ_API_KEY is not set (set it or the keyring entry); the recording is kept in /data/recordings"},
      {"send transcription: connection refused",
       "send transcription: connection refused; the recording is kept in /data/recordings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fresh_inputs();
    inputs.keep_recordings = false;
    std::vector<size_t> saved;
    env.recordings_folder = "/data/recordings";
    env.save_recording = [&](std::vector<int16_t> samples, recordings::RecordingMetadata) {
      saved.push_back(samples.size());
    };
    env.transcribe = [this, error = std::string(c.error)](std::vector<int16_t>, bool, std::stop_token) {
      return pool.spawn_blocking(
          [error]() -> vq::Result<std::string> { return vq::unexpected(vq::Error(error)); });
    };
    pasted.clear();
    history.clear();
    EXPECT_EQ(run().error, c.message);
    EXPECT_EQ(saved, std::vector<size_t>{32000});
    EXPECT_TRUE(pasted.empty() && history.empty());
  }
}

// A chat polish that fell back because its provider's key is missing says so in its outcome line; one
// that fell back for another reason, or with the key at hand, says only the outcome.
TEST_F(FinalStageTest, TheOutcomeLineNamesTheMissingPolishKey) {
  const std::string model = "groq:openai/gpt-oss-20b";
  struct Case {
    const char* name;
    RewriteOutcome outcome;
    bool key_missing;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no key", RewriteOutcome::ModelNotReady, true,
       "Rewrite: level=Polish model=" + model +
           " outcome=model-not-ready (no GROQ_API_KEY: rule polish only)"},
      {"the key is there", RewriteOutcome::ModelNotReady, false,
       "Rewrite: level=Polish model=" + model + " outcome=model-not-ready"},
      {"timed out", RewriteOutcome::Timeout, true,
       "Rewrite: level=Polish model=" + model + " outcome=timeout"},
  };
  const auto rewrite = env.rewrite;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_inputs();
    std::vector<std::string> logged;
    env.log = [&](const std::string& line) { logged.push_back(line); };
    env.rewrite = [&](std::string_view text, const std::optional<std::string>& app) {
      SegmentResult r = rewrite(text, app);
      r.planned = true;
      r.outcome = c.outcome;
      r.model = model;
      return r;
    };
    env.missing_text_key = [&](const std::string& id) -> std::optional<std::string> {
      if (id == model && c.key_missing) return "GROQ_API_KEY";
      return std::nullopt;
    };
    ASSERT_EQ(run(), FinishOutcome{});
    EXPECT_NE(std::find(logged.begin(), logged.end(), c.line), logged.end())
        << ::testing::PrintToString(logged);
  }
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
  EXPECT_EQ(sent, std::vector<uint64_t>{modifier::COMMAND});
  EXPECT_EQ(QUICK_SEND.load(), 0u);
  std::lock_guard lock(LAST_PASTED.mutex);
  ASSERT_TRUE(LAST_PASTED.value);
  EXPECT_EQ(LAST_PASTED.value->polished, "hello world");
}

// Every dictation the stage and its closing step end leaves exactly one end line in the log ("Ready",
// "Failed" after the line that says why, or a failed paste's "Failed: " line with its reason), whatever the
// paste gave; a cancelled one leaves none (its cancel says why instead).
TEST_F(FinalStageTest, EveryEndLeavesOneEndLine) {
  runtime::SerialQueue timers{"end-line-timers", clock};
  install_flow_env_for_tests(
      {&clock, &timers, [](std::string_view) {}, [](std::function<void()> body) { body(); }});
  ControlRoles roles;
  roles.play_cue = [](std::string_view) {};
  roles.media_resume_if_we_paused = [] {};
  install_control_roles(std::move(roles));
  overlay::reset_panel_for_tests();
  env.log = [this](const std::string& line) { state->lock()->log(state::LogLevel::Info, line); };
  struct Case {
    const char* name;
    app_input::PasteOutcome paste;
    bool left_on_clipboard;
    std::function<void()> arrange;
    std::optional<std::string> end;  // the end line; nothing: none
  };
  const FinalStageEnv base = env;
  const std::vector<Case> cases = {
      {"pasted", app_input::PasteOutcome::Pasted, false, [] {}, "Ready"},
      {"pasted, auto-copy on", app_input::PasteOutcome::Pasted, true, [] {}, "Ready"},
      {"paste failed, the text on the clipboard", app_input::PasteOutcome::Failed, true, [] {},
       "Failed: could not paste; the text is on the clipboard"},
      {"paste failed, the text only in the history", app_input::PasteOutcome::Failed, false, [] {},
       "Failed: could not paste or copy; the text is in the history"},
      {"paste unconfirmed", app_input::PasteOutcome::Unconfirmed, true, [] {}, std::nullopt},
      {"nothing said", app_input::PasteOutcome::Pasted, false, [this] { transcript = "  "; }, "Ready"},
      {"the transcription failed", app_input::PasteOutcome::Pasted, false,
       [this] {
         env.transcribe = [this](std::vector<int16_t>, bool, std::stop_token) {
           return pool.spawn_blocking(
               []() -> vq::Result<std::string> { return vq::unexpected(vq::Error("connection refused")); });
         };
       },
       "Failed"},
      {"cancelled during the stage", app_input::PasteOutcome::Pasted, false,
       [this] {
         env.suspects = [this](const std::string&, const std::vector<corrections::LearnedCorrection>&) {
           ++state->lock()->session;
           return std::vector<corrections::CandidateSuggestion>{};
         };
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env = base;
    transcript = "hello world";
    {
      auto st = state->lock();
      st->session = 7;
      st->status = state::ListeningStatus::Processing;
      st->log_entries.clear();
    }
    fresh_inputs();
    paste_outcome = c.paste;
    left_on_clipboard = c.left_on_clipboard;
    c.arrange();
    const FinishOutcome outcome = run();
    close_dictation(inputs, outcome);
    std::vector<std::string> lines;
    for (const auto& e : state->lock()->log_entries) lines.push_back(e.message);
    const auto ends = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l == "Ready" || l == "Failed" || l.starts_with("Failed: could not paste");
    });
    const bool cancelled = state->lock()->session != 7;
    EXPECT_EQ(ends, cancelled ? 0 : 1) << ::testing::PrintToString(lines);
    if (c.end) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), *c.end) << ::testing::PrintToString(lines);
    }
    timers.run_due();
  }
  reset_control_roles_for_tests();
  reset_flow_env_for_tests();
  overlay::reset_panel_for_tests();
}

}  // namespace
}  // namespace dictation_pipeline
