// The final stage of a dictation on a real desktop: the installed flow's stage (install_dictation_flow, with
// only the speech engine scripted) over the Linux roles — the workspace read from the X server, the GTK
// clipboard, XTest key strokes and AT-SPI — pasting into the GTK text fixture on a private X server with its
// own accessibility bus (support/with_x_session.sh). The stage gets the hand-over the recording session would
// give it; the history, the learned corrections and the kept recording live in a temporary data folder.
//
// The flow runs on the real clock: the only waits in these cases are the paste's settle and confirmation
// windows, which are there for the X server and the fixture to answer. The stage's own limits (the 40 s
// transcription, the review) are stepped on the manual clock in final_stage_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/serial_queue.hpp"
#include "dictation/dictation_flow/final_stage.hpp"
#include "dictation/dictation_flow/handover.hpp"
#include "dictation/dictation_flow/install.hpp"
#include "dictation/dictation_flow/install_testing.hpp"
#include "dictation/dictation_flow/recording_session.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "flow_world.hpp"
#include "input/app_input/native.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/input_target/input_target.hpp"
#include "note_log.hpp"
#include "persist/learned_corrections/learned_corrections.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "polish/preset/preset.hpp"
#include "test_support.hpp"
#include "text_fixture_process.hpp"
#include "voxquill/json.hpp"

namespace {

namespace dp = dictation_pipeline;
namespace fs = std::filesystem;
using testing_support::TextFixtureProcess;

// What the speech engine "heard": a word the user taught the system for the fixture's application only, and
// a word taught for another application.
constexpr const char* HEARD = "so I tried voxwill today";
// What the stage pastes: the rule for the fixture applied, the other one not, the sentence closed by the
// rule polish.
constexpr const char* TYPED = "so I tried VoxQuill today.";
// The fixture's application id on Linux (its WM_CLASS class), which scopes the first rule.
constexpr const char* FIXTURE_APP_ID = "Voxquill-text-fixture";
constexpr uint64_t SESSION = 7;
constexpr uint64_t WAIT_MS = 37;  // the session's wait for its workers, handed over as measured
constexpr size_t SAMPLES = 4000;  // 0.25 s at 16 kHz

// The metadata keys whose values are timings of this run on the real clock; everything else is fixed by the
// hand-over, the transcript and the rewrite.
const std::vector<std::string> TIMED_KEYS = {"transcriptionMs", "processingMs"};

class FinalStageX : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(dp::LAST_PASTED.mutex);
      dp::LAST_PASTED.value.reset();
    }
    dp::QUICK_SEND.store(0);
    dp::PROC_START_MS.store(0);
    settings::reset_user_settings_for_tests();  // a cloud speech engine
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.general.retain_dictation_recordings = true;
      // The rule polish: no language model is asked, so nothing leaves the machine.
      s.output.rewrite_level = settings::RewriteLevel::Raw;
    });
    learned_corrections::Rules rules;
    rules.push_back({"voxwill", "VoxQuill", "app", std::string(FIXTURE_APP_ID), 2, false});
    rules.push_back({"today", "tomorrow", "app", std::string("com.example.other"), 2, false});
    ASSERT_TRUE(learned_corrections::save_learned_corrections(app_.handle(), rules));

    platform::reset_current_for_tests();
    ASSERT_TRUE(platform::install(platform::make_linux_platform()));
    dp::install_flow_env_for_tests({&runtime::real_clock(), &timers_,
                                    [this](std::string_view line) { dbg_.note(std::string(line)); },
                                    [this](std::function<void()> body) { threads_.spawn(std::move(body)); }});
    dictation_flow::FlowAdjustments adjust;
    adjust.final_stage = [this](dp::FinalStageEnv& env, const dp::HandOver&) {
      env.transcribe = [this](std::vector<int16_t>, bool, std::stop_token) {
        return pool_.spawn_blocking([]() -> vq::Result<std::string> { return std::string(HEARD); });
      };
    };
    dictation_flow::install_dictation_flow(std::move(adjust));
    ASSERT_TRUE(fx_.ok()) << "the text fixture did not start";
  }

  void TearDown() override {
    threads_.join();
    dictation_flow::reset_dictation_flow_for_tests();
    dp::reset_flow_env_for_tests();
    platform::reset_current_for_tests();
    settings::reset_user_settings_for_tests();
  }

  desktop::Desktop desktop() const { return *dp::flow_desktop(); }

  void focus(TextFixtureProcess& fx, const std::string& field) {
    ASSERT_TRUE(testing_support::focus_fixture_field(fx, desktop(), field))
        << "the fixture's " << field << " never got the focus";
  }

  // Waits, at most 3 s, until the fixture is in front with its button focused: an element that is no text
  // field ("AXGroup", as the accessibility role names a push button).
  bool button_focused() {
    for (int i = 0; i < 300; ++i) {
      const auto front = app_input::frontmost_app_info(desktop());
      const auto el = ax_text::focused_element_in(desktop(), fx_.pid());
      if (front && front->pid == fx_.pid() && el && el->string_attribute("AXRole") == "AXGroup") return true;
      runtime::real_clock().sleep_for(std::chrono::milliseconds(10));  // the X server and the bus answer
    }
    return false;
  }

  // The hand-over of a stopped recording, as the recording session builds it from the settings.
  dp::HandOver handover(std::optional<input_target::InputTarget> target = std::nullopt) {
    dp::HandOver h;
    h.processing_start = runtime::real_clock().now();
    settings::with_settings([&](const settings::UserSettings& s) {
      h.stt_engine = std::string(settings::stt_provider_name(preset::dictation_stt(s)));
      h.stt_model = s.provider.online_stt_model;
      h.keep_recordings = s.general.retain_dictation_recordings;
    });
    h.samples.assign(SAMPLES, 0);
    h.state = state_;
    h.app = app_.handle();
    h.start_bundle_id = dp::landing_bundle_id(target, dp::flow_desktop());
    h.target = std::move(target);
    h.session = SESSION;
    h.wait_ms = WAIT_MS;
    state_->lock()->session = SESSION;
    return h;
  }

  // Runs the installed stage on this thread, then waits for the threads it started (the recording's write).
  dp::FinishOutcome finish(dp::HandOver& h) {
    const dp::FinishOutcome outcome = dp::run_final_stage(h);
    threads_.join();
    return outcome;
  }

  std::optional<undo_rewrite::LastPasted> last_pasted() const { return testing_support::last_pasted(); }
  std::vector<std::string> log_lines() const { return emitter_->log_lines(); }
  bool logged(const std::string& line) const { return emitter_->logged(line); }
  std::optional<std::string> dbg_starting(const std::string& prefix) const {
    for (const auto& l : dbg_.notes())
      if (l.starts_with(prefix)) return l;
    return std::nullopt;
  }
  std::vector<fs::path> recordings(const std::string& ext) const {
    std::vector<fs::path> out;
    const fs::path dir = app_.file("recordings");
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ext) out.push_back(e.path());
    return out;
  }

  std::shared_ptr<testing_support::RecordingEmitter> emitter_ =
      std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app_{emitter_};
  state::SharedRuntimeState state_ = state::make_runtime_state();
  runtime::SerialQueue timers_{"final-stage-x-timers", runtime::real_clock()};
  runtime::BlockingPool pool_{1, runtime::real_clock()};
  testing_support::FlowThreads threads_;
  testing_support::NoteLog dbg_;  // the flow's debug lines
  TextFixtureProcess fx_;
};

// The kept recording's metadata with the timings replaced by a mark, pretty-printed; the timings are checked
// here to be whole milliseconds that fit the run (the transcription inside the processing, the processing
// through the paste's 20 ms settle and 300 ms confirmation window).
std::string masked_metadata(const fs::path& json) {
  auto meta = vq::json::parse(testing_support::read_file(json));
  if (!meta) return "unreadable: " + meta.error().message();
  for (const auto& key : TIMED_KEYS) {
    if (!meta->contains(key) || !(*meta)[key].is_number_unsigned()) return "no whole " + key;
  }
  const auto transcription = (*meta)["transcriptionMs"].get<uint64_t>();
  const auto processing = (*meta)["processingMs"].get<uint64_t>();
  if (transcription > processing) return "the transcription outlasts the processing";
  if (processing < 320) return "the processing ended before the paste could have";
  for (const auto& key : TIMED_KEYS) (*meta)[key] = "<timed>";
  return vq::json::to_pretty(*meta);
}

// A golden file of tests/data/final_stage_x, without its final line break.
std::string golden(const std::string& name) {
  const char* dir = std::getenv("VOXQUILL_APP_TEST_DATA");
  EXPECT_NE(dir, nullptr);
  std::string text =
      testing_support::read_file(fs::path(dir ? dir : ".") / "final_stage_x" / (name + ".json"));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST_F(FinalStageX, ADictationLandsInTheFocusedEntryAndIsRecordedAsTheGoldenFile) {
  // The user's clipboard holds rich content of another application, no plain text.
  ASSERT_EQ(fx_.ask("own-clipboard"), "ok");
  const auto html = desktop().pasteboard.read_type("text/html");
  const auto png = desktop().pasteboard.read_type("image/png");
  ASSERT_TRUE(html && png);
  ASSERT_EQ(fx_.ask("text entry 6 Note: "), "ok");
  focus(fx_, "entry");
  const auto front = app_input::frontmost_app_info(desktop());
  ASSERT_TRUE(front);
  const uint64_t generation = learning::NEWEST_PASTE.load();

  dp::HandOver h = handover();
  EXPECT_EQ(h.start_bundle_id, std::optional<std::string>(FIXTURE_APP_ID));
  EXPECT_EQ(finish(h), dp::FinishOutcome{});

  const std::string typed = TYPED;
  EXPECT_EQ(fx_.ask("get entry"), "Note: " + typed);
  EXPECT_TRUE(logged("Cleaned: so I tried VoxQuill today"));
  EXPECT_TRUE(logged("Text typed"));
  EXPECT_FALSE(logged("Transcript copied to clipboard"));
  EXPECT_EQ(last_pasted(), (undo_rewrite::LastPasted{typed, typed, false}));
  // The learning watch of the paste took the next paste generation.
  EXPECT_EQ(learning::NEWEST_PASTE.load(), generation + 1);
  {
    auto st = state_->lock();
    ASSERT_EQ(st->activities.size(), 1u);
    EXPECT_EQ(st->activities[0].text, typed);
    EXPECT_EQ(st->activities[0].app, std::optional(front->name));
    EXPECT_EQ(st->activities[0].bundle_id, std::optional<std::string>(FIXTURE_APP_ID));
  }
  const auto ready = dbg_starting("STAGE transcript_ready +");
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->ends_with(" target_app=" + vq::json::to_compact(vq::json::Value(front->name))))
      << *ready;
  const auto pasted = dbg_starting("STAGE paste +");
  ASSERT_TRUE(pasted);
  EXPECT_TRUE(pasted->ends_with("ms Pasted")) << *pasted;

  // Every type of the user's clipboard is back, byte for byte, and the dictated text is not left there.
  EXPECT_EQ(desktop().pasteboard.read_type("text/html"), html);
  EXPECT_EQ(desktop().pasteboard.read_type("image/png"), png);
  EXPECT_EQ(desktop().pasteboard.read_text(), std::nullopt);

  // One recording: the samples as WAV and the metadata as the golden file says.
  const auto wavs = recordings(".wav");
  const auto jsons = recordings(".json");
  ASSERT_EQ(wavs.size(), 1u);
  ASSERT_EQ(jsons.size(), 1u);
  EXPECT_EQ(wavs[0].stem(), jsons[0].stem());
  EXPECT_EQ(fs::file_size(wavs[0]), 44 + 2 * SAMPLES);
  EXPECT_EQ(masked_metadata(jsons[0]), golden("pasted_entry"));
}

// Ctrl+V reaches a button, which takes no text: nothing can confirm the paste. That is no failure (the
// stage ends without a code, as after a paste: telling the user to paste would paste twice where a field
// just could not be read back); the text stays on the clipboard should it not have landed and the log says
// so. The history keeps the text, nothing counts as the last paste.
TEST_F(FinalStageX, APasteOntoAButtonLeavesTheTextOnTheClipboard) {
  ASSERT_TRUE(desktop().pasteboard.write_text("the user's words"));
  ASSERT_EQ(fx_.ask("text entry 0 untouched"), "ok");
  ASSERT_EQ(fx_.ask("focus button"), "ok");
  ASSERT_TRUE(button_focused()) << "the fixture's button never got the focus";
  const uint64_t generation = learning::NEWEST_PASTE.load();

  dp::HandOver h = handover();
  EXPECT_EQ(finish(h), dp::FinishOutcome{});

  const std::string typed = TYPED;
  EXPECT_EQ(desktop().pasteboard.read_text(), std::optional(typed));
  EXPECT_EQ(fx_.ask("get entry"), "untouched");
  EXPECT_TRUE(logged("Transcript copied to clipboard"));
  EXPECT_TRUE(
      logged("Paste not confirmed: the field's text or caret could not be read; the text is on the "
             "clipboard"));
  EXPECT_FALSE(logged("Text typed"));
  EXPECT_FALSE(last_pasted());
  EXPECT_EQ(learning::NEWEST_PASTE.load(), generation);
  EXPECT_EQ(state_->lock()->activities.size(), 1u);
  const auto pasted = dbg_starting("STAGE paste +");
  ASSERT_TRUE(pasted);
  EXPECT_TRUE(pasted->ends_with("ms Unconfirmed")) << *pasted;
}

// The user ended the dictation asking for a send: after the confirmed paste into a chat box, Return goes
// out to the same field and the message leaves it; the user's plain-text clipboard comes back afterwards.
TEST_F(FinalStageX, ARequestedSendFollowsTheConfirmedPaste) {
  ASSERT_TRUE(desktop().pasteboard.write_text("the user's words"));
  ASSERT_EQ(fx_.ask("text chat 0 "), "ok");
  focus(fx_, "chat");
  const uint64_t generation = learning::NEWEST_PASTE.load();
  dp::QUICK_SEND.store(dp::quick_send_word(0));

  dp::HandOver h = handover();
  EXPECT_EQ(finish(h), dp::FinishOutcome{});

  // Sent: the chat box emptied itself on Return.
  EXPECT_EQ(fx_.ask("get chat"), "");
  EXPECT_EQ(dp::QUICK_SEND.load(), 0u);
  EXPECT_EQ(last_pasted(), (undo_rewrite::LastPasted{TYPED, TYPED, false}));
  // The send moved the paste generation on before the learning watch took the next one.
  EXPECT_EQ(learning::NEWEST_PASTE.load(), generation + 2);
  EXPECT_EQ(desktop().pasteboard.read_text(), std::optional<std::string>("the user's words"));
}

// With a target captured at key-down (restore focus), the text goes back to that application although
// another one took the focus meanwhile; with auto-copy on, it also stays on the clipboard in place of what
// the user had there.
TEST_F(FinalStageX, ACapturedTargetGetsTheTextBackFromAnotherApplicationWithAutoCopy) {
  settings::with_settings_mut([](settings::UserSettings& s) { s.output.auto_copy_transcript = true; });
  ASSERT_TRUE(desktop().pasteboard.write_text("the user's words"));
  ASSERT_EQ(fx_.ask("text entry 0 "), "ok");
  focus(fx_, "entry");
  auto target = input_target::InputTarget::capture(desktop());
  ASSERT_TRUE(target);
  ASSERT_EQ(target->pid, fx_.pid());

  TextFixtureProcess other;
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.ask("text entry 0 "), "ok");
  focus(other, "entry");
  const std::string name = target->name;

  dp::HandOver h = handover(std::move(target));
  EXPECT_EQ(finish(h), dp::FinishOutcome{});

  const std::string typed = TYPED;
  EXPECT_EQ(fx_.ask("get entry"), typed);
  EXPECT_EQ(other.ask("get entry"), "");
  const auto front = app_input::frontmost_app_info(desktop());
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, fx_.pid());
  EXPECT_TRUE(last_pasted());
  EXPECT_EQ(desktop().pasteboard.read_text(), std::optional(typed));
  EXPECT_TRUE(logged("Text typed"));
  EXPECT_TRUE(logged("Transcript copied to clipboard"));
  auto st = state_->lock();
  ASSERT_EQ(st->activities.size(), 1u);
  EXPECT_EQ(st->activities[0].app, std::optional(name));
}

}  // namespace
