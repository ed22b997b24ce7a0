#include <gtest/gtest.h>

#include "base/rewrite_diagnostics/rewrite_diagnostics.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "dictation/dictation_pipeline/preview.hpp"
#include "dictation/dictation_pipeline/stt_state.hpp"
#include "flow_recorder.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "input/flow_hooks/flow_hooks_testing.hpp"
#include "speech/local_stt/registry.hpp"
#include "test_support.hpp"

namespace dictation_pipeline {
namespace {

using namespace std::chrono_literals;
using testing_support::FlowRecorder;

TEST(JoinPreviewTest, SpaceOnlyBetweenAsciiLettersOrDigits) {
  struct Case {
    const char* a;
    const char* b;
    const char* joined;
  } cases[] = {
      {"hello", "world", "hello world"},
      {"version 2", "3 times", "version 2 3 times"},
      {"我们用", "Python", "我们用Python"},
      {"Python", "写的", "Python写的"},
      {"Done.", "Next", "Done. Next"},
      {"Hello world,", "next thing.", "Hello world, next thing."},
      {"Hello world.", "Next thing.", "Hello world. Next thing."},
      {"Really?", "Yes", "Really? Yes"},
      {"(see", "below)", "(see below)"},
      {"word", ", then", "word, then"},  // none before punctuation
      {"你好。", "我们", "你好。我们"},  // none inside Chinese
      {"你好，", "Python", "你好，Python"},
      {"Python.", "写的", "Python.写的"},
      {"end ", "start", "end start"},  // a space already there stays, none added
      {"", "only", "only"},
      {"only", "", "only"},
      {"", "", ""},
      {"café", "bar", "café bar"},
      {"Привет,", "мир", "Привет, мир"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + "|" + c.b);
    EXPECT_EQ(join_preview(c.a, c.b), c.joined);
  }
}

TEST(QuickSendTest, TopBitMarksTheRequestAndKeepsOnlySendModifiers) {
  struct Case {
    uint64_t modifiers;
    uint64_t word;
  } cases[] = {
      {0, 0x8000000000000000},
      {modifier::COMMAND, 0x8000000000100000},
      {modifier::SHIFT | modifier::CONTROL, 0x8000000000060000},
      {modifier::FN | modifier::OPTION, 0x8000000000080000},  // Fn is never part of a send
      {0xffffffff, 0x80000000001e0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.modifiers);
    EXPECT_EQ(quick_send_word(c.modifiers), c.word);
    EXPECT_EQ(quick_send_modifiers(c.word), c.word & modifier::SEND_MASK);
  }
  EXPECT_EQ(quick_send_modifiers(0), std::nullopt);
  EXPECT_EQ(quick_send_modifiers(modifier::COMMAND), std::nullopt);  // bits without the request bit
  EXPECT_EQ(modifier::BINDING_MASK, 0x9e0000u);
  EXPECT_EQ(modifier::SEND_MASK, 0x1e0000u);

  set_current_mode(Mode::Translate);
  EXPECT_EQ(CURRENT_MODE.load(), 2);
  EXPECT_EQ(mode_name(current_mode()), "translate");
  set_current_mode(Mode::Input);
  EXPECT_EQ(CURRENT_MODE.load(), 0);
  EXPECT_EQ(mode_name(current_mode()), "input");
}

TEST(PasteGuardTest, RunsTheActionOnlyForTheCurrentSession) {
  auto state = state::make_runtime_state();
  state->lock()->session = 7;
  int ran = 0;
  auto action = [&] {
    ++ran;
    return true;
  };
  EXPECT_TRUE(run_if_session(state, 7, action));
  EXPECT_FALSE(run_if_session(state, 6, action));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(run_if_session(state, 7, [] { return false; }));  // the action's own answer
  EXPECT_FALSE(run_if_session(nullptr, 7, action));
  EXPECT_EQ(ran, 1);
}

TEST(FinishSwapTest, FlipsOnlyTheRecordItWasPlannedFromAndAdvancesTheGeneration) {
  const undo_rewrite::LastPasted planned{"raw text", "Polished text.", false};
  struct Case {
    const char* what;
    std::optional<undo_rewrite::LastPasted> stored;
    bool failed;
    std::optional<undo_rewrite::LastPasted> after;
    uint64_t generation_step;
  } cases[] = {
      {"confirmed swap", planned, false, undo_rewrite::LastPasted{"raw text", "Polished text.", true}, 1},
      {"failed paste", planned, true, planned, 0},
      {"newer paste meanwhile", undo_rewrite::LastPasted{"other", "Other.", false}, false,
       undo_rewrite::LastPasted{"other", "Other.", false}, 1},
      {"nothing stored", std::nullopt, false, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LastPastedCell cell;
    cell.value = c.stored;
    const uint64_t before = learning::NEWEST_PASTE.load();
    undo_rewrite::finish_swap(cell, planned, c.failed);
    EXPECT_EQ(cell.value, c.after);
    EXPECT_EQ(learning::NEWEST_PASTE.load() - before, c.generation_step);
  }
}

TEST(RewriteDiagnosticsTest, KeysComeInTheirFixedOrder) {
  polish::GateVerdict verdict;
  verdict.sourced = 9;
  verdict.provenance_len = 10;
  verdict.admits = false;
  verdict.length_ok = true;
  verdict.provenance_ok = false;
  verdict.answer_ok = true;
  auto gate = rewrite_diagnostics::GateVerdictDiagnostic::from(verdict, "今天天气很好", "Today is fine.");
  EXPECT_EQ(gate.input_chars, 6u);  // characters, not bytes
  EXPECT_EQ(gate.output_chars, 14u);
  const std::string gate_json =
      R"({"admits":false,"lengthOk":true,"provenanceOk":false,"answerOk":true,"sourced":9,)"
      R"("provenanceLen":10,"inputChars":6,"outputChars":14})";
  EXPECT_EQ(vq::json::to_compact(vq::json::write(gate)), gate_json);

  rewrite_diagnostics::RewriteBlockDiagnostic block{"in", "model said", gate};
  EXPECT_EQ(vq::json::to_compact(vq::json::write(block)),
            R"({"input":"in","raw":"model said","gate":)" + gate_json + "}");

  struct Case {
    homophone::HomophoneEditKind kind;
    const char* json;
  } edits[] = {
      {homophone::HomophoneEditKind::Homophone, R"({"from":"在","to":"再","kind":"homophone"})"},
      {homophone::HomophoneEditKind::Reverted, R"({"from":"在","to":"再","kind":"reverted"})"},
      {homophone::HomophoneEditKind::Repair, R"({"from":"在","to":"再","kind":"repair"})"},
  };
  for (const auto& e : edits) {
    auto d = rewrite_diagnostics::HomophoneEditDiagnostic::from_edit({"在", "再", e.kind});
    EXPECT_EQ(vq::json::to_compact(vq::json::write(d)), e.json);
  }

  rewrite_diagnostics::RewriteDiagnostics all;
  EXPECT_EQ(vq::json::to_compact(vq::json::write(all)),
            R"({"rewriteRaw":null,"rewriteBlocks":[],"rewriteGate":null})");
  all.rewrite_raw = "raw reply";
  all.rewrite_blocks.push_back(block);
  all.rewrite_gate = gate;
  EXPECT_EQ(vq::json::to_compact(vq::json::write(all)), R"({"rewriteRaw":"raw reply","rewriteBlocks":[)" +
                                                            vq::json::to_compact(vq::json::write(block)) +
                                                            R"(],"rewriteGate":)" + gate_json + "}");
}

TEST(SttStateTest, EmitsTheEngineIdAndItsCurrentState) {
  auto emitter = std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app(emitter);
  local_stt::set_state(local_stt::Engine::Whisper, model_state::ModelState::downloading(0.5));
  emit_stt_state(app.handle(), local_stt::Engine::Whisper);
  local_stt::set_state(local_stt::Engine::Whisper, model_state::ModelState::error("disk full"));
  emit_stt_state(app.handle(), local_stt::Engine::Whisper);
  emitter->set_failing(true);
  emit_stt_state(app.handle(), local_stt::Engine::Whisper);  // ignored
  emit_stt_state(nullptr, local_stt::Engine::Whisper);       // no handle: nothing

  auto sent = emitter->payloads(STT_ENGINE_STATE_EVENT);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(vq::json::to_compact(sent[0]),
            R"({"engine":"whisper","model":{"state":"downloading","progress":0.5}})");
  EXPECT_EQ(vq::json::to_compact(sent[1]),
            R"({"engine":"whisper","model":{"state":"error","message":"disk full"}})");
  local_stt::set_state(local_stt::Engine::Whisper, model_state::ModelState::not_installed());
}

TEST(FlowHooksTest, UninstalledHooksRefuseOrDoNothing) {
  reset_flow_hooks_for_tests();
  auto state = state::make_runtime_state();
  EXPECT_FALSE(prewarm_input_recording(nullptr, state, 0));
  prewarm_cancel();
  stop_recording(state, nullptr, modifier::COMMAND);
  cancel_active_recording(state, nullptr, "hold released");
  paste_last(state);
  translate::toggle(nullptr, state);
  const uint64_t before = learning::NEWEST_PASTE.load();
  learning::watch_paste(nullptr, 42, nullptr, "text", true);
  EXPECT_EQ(learning::NEWEST_PASTE.load(), before + 1);
}

TEST(FlowHooksTest, RecorderAnswersFromItsScriptAndRecordsInOrder) {
  FlowRecorder flow;
  flow.script_prewarm({true, false});
  auto state = state::make_runtime_state();
  EXPECT_TRUE(prewarm_input_recording(nullptr, state, 0));
  EXPECT_FALSE(prewarm_input_recording(nullptr, state, 100));
  EXPECT_FALSE(prewarm_input_recording(nullptr, state, 0));  // script used up
  stop_recording(state, nullptr, quick_send_modifiers(quick_send_word(modifier::COMMAND)));
  stop_recording(state, nullptr);
  show_overlay_hint(nullptr, state, "too-short");
  learning::watch_paste(nullptr, 42, nullptr, "hello", false);  // learning off: no watch
  learning::watch_paste(nullptr, 42, nullptr, "hello", true);
  const std::string generation = std::to_string(learning::NEWEST_PASTE.load());
  translate::toggle(nullptr, state);

  std::vector<FlowRecorder::Call> expected = {
      {"prewarm_input_recording", "delay=0"},
      {"prewarm_input_recording", "delay=100"},
      {"prewarm_input_recording", "delay=0"},
      {"stop_recording", "send=0x100000"},
      {"stop_recording", ""},
      {"show_overlay_hint", "hint=too-short"},
      {"start_learning_watch", "pid=42 text=hello generation=" + generation},
      {"translate_toggle", ""},
  };
  EXPECT_EQ(flow.calls(), expected);
}

TEST(FlowHooksTest, ScriptedDelayRunsOnTheManualClock) {
  runtime::ManualClock clock;
  runtime::BlockingPool threads(1, clock);
  FlowRecorder flow(clock);
  flow.delay("paste_last", 2s);
  auto state = state::make_runtime_state();
  auto call = threads.spawn_blocking([&] { paste_last(state); });
  ASSERT_TRUE(flow.wait_for("paste_last"));
  ASSERT_TRUE(clock.wait_parked(1));
  // A caller that gives the call 1.5 s gives up while it still runs.
  EXPECT_FALSE(call.wait_for(0s).has_value());
  clock.advance(1500ms);
  EXPECT_FALSE(call.is_ready());
  clock.advance(500ms);
  EXPECT_TRUE(call.wait().has_value());
}

}  // namespace
}  // namespace dictation_pipeline
