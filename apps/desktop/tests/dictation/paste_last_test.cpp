// Paste-last on the simulated desktop and the manual clock: which text goes out, what a confirmed re-paste
// changes, and how a failed one is logged and shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "dictation/dictation_pipeline/overlay_testing.hpp"
#include "dictation/paste_last/paste_last.hpp"
#include "input/flow_hooks/flags.hpp"
#include "insertion_fixture.hpp"
#include "test_support.hpp"

namespace {

namespace dp = dictation_pipeline;
using platform::SimDesktop;
using state::ListeningStatus;
using testing_support::RecordingEmitter;

void store_last_pasted(std::optional<undo_rewrite::LastPasted> record) {
  std::lock_guard lock(dp::LAST_PASTED.mutex);
  dp::LAST_PASTED.value = std::move(record);
}
std::optional<undo_rewrite::LastPasted> last_pasted() {
  std::lock_guard lock(dp::LAST_PASTED.mutex);
  return dp::LAST_PASTED.value;
}

struct PasteLastTest : ::testing::Test, testing_support::InsertionFixture {
  PasteLastTest() {
    dp::install_flow_env_for_tests(
        {&clock, &timers, [](std::string_view) {}, [](std::function<void()> body) { body(); }});
    set_field("");
    sim.foreign_write({{std::string(platform::TEXT_TYPE), "user text"}});
  }
  ~PasteLastTest() override {
    dp::reset_flow_env_for_tests();
    store_last_pasted(std::nullopt);
  }

  void paste_last() {
    paste_last::PasteLastEnv env{desktop, handle.handle(),
                                 [this](std::string_view cue) { cues.emplace_back(cue); }};
    drive_void([&] { paste_last::paste_last(runtime, env); });
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (const auto& e : runtime->lock()->log_entries) out.push_back(e.message);
    return out;
  }

  runtime::SerialQueue timers{"paste-last-timers", clock};
  std::shared_ptr<overlay::HeadlessPanel> panel = overlay::reset_panel_for_tests();
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  testing_support::ScopedAppHandle handle{emitter};
  state::SharedRuntimeState runtime = state::make_runtime_state();
  std::vector<std::string> cues;
};

TEST_F(PasteLastTest, PastesTheShowingVersionAndOnlyMovesThePasteGeneration) {
  for (bool showing_raw : {false, true}) {
    SCOPED_TRACE(showing_raw ? "after an undo of the rewrite" : "the rewrite showing");
    const undo_rewrite::LastPasted record{"um the raw words", "The raw words.", showing_raw};
    store_last_pasted(record);
    set_field("");
    const uint64_t generation = learning::NEWEST_PASTE.load();
    paste_last();
    EXPECT_EQ(field_value(), showing_raw ? "um the raw words" : "The raw words.");
    EXPECT_EQ(learning::NEWEST_PASTE.load(), generation + 1);
    EXPECT_EQ(last_pasted(), record);
    EXPECT_EQ(sim.read_text(), "user text");  // the pasteboard is the user's again
    EXPECT_TRUE(cues.empty());
    EXPECT_TRUE(emitter->names().empty());
    EXPECT_TRUE(log_lines().empty());
  }
}

TEST_F(PasteLastTest, NothingPastedYetIsOnlyLogged) {
  paste_last();
  EXPECT_EQ(log_lines(), std::vector<std::string>{"Paste last: no dictation pasted yet"});
  EXPECT_TRUE(emitter->names().empty());
  EXPECT_TRUE(sim.posted().empty());
  EXPECT_EQ(sim.read_text(), "user text");
}

TEST_F(PasteLastTest, AFailedPasteIsLoggedAndShownUnlessADictationRuns) {
  struct Case {
    const char* name;
    std::function<void(SimDesktop&)> setup;
    ListeningStatus status;
    std::string line;
    std::optional<std::string> code;  // nothing: no cue and no overlay error
  };
  const std::vector<Case> cases = {
      {"the application ignores the paste",
       [](SimDesktop& s) {
         s.set_app(EDITOR, [](SimDesktop::App& a) { a.paste = SimDesktop::PasteBehaviour::Never; });
       },
       ListeningStatus::Idle, "Paste last: Failed", "pasteCopied"},
      {"the application ignores the paste while a failure shows",
       [](SimDesktop& s) {
         s.set_app(EDITOR, [](SimDesktop::App& a) { a.paste = SimDesktop::PasteBehaviour::Never; });
       },
       ListeningStatus::Failed, "Paste last: Failed", "pasteCopied"},
      {"the pasteboard refuses the text", [](SimDesktop& s) { s.fail_pasteboard_writes(true); },
       ListeningStatus::Idle, "Paste last: Failed", "pasteInHistory"},
      {"a dictation is running",
       [](SimDesktop& s) {
         s.set_app(EDITOR, [](SimDesktop::App& a) { a.paste = SimDesktop::PasteBehaviour::Never; });
       },
       ListeningStatus::Listening, "Paste last: Failed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.set_app(EDITOR, [](SimDesktop::App& a) { a.paste = SimDesktop::PasteBehaviour::Applied; });
    sim.fail_pasteboard_writes(false);
    c.setup(sim);
    store_last_pasted(undo_rewrite::LastPasted{"raw", "Polished.", false});
    runtime->lock()->status = c.status;
    runtime->lock()->log_entries.clear();
    emitter->clear();
    cues.clear();
    const uint64_t generation = learning::NEWEST_PASTE.load();

    paste_last();
    EXPECT_EQ(log_lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(runtime->lock()->log_entries.back().level, state::LogLevel::Error);
    ASSERT_EQ(emitter->payloads("voxquill://log").size(), 1u);
    EXPECT_EQ(emitter->payloads("voxquill://log")[0]["message"], c.line);
    EXPECT_EQ(learning::NEWEST_PASTE.load(), generation);
    if (c.code) {
      EXPECT_EQ(cues, std::vector<std::string>{"failed"});
      EXPECT_EQ(emitter->payloads(dp::OVERLAY_ERROR_EVENT), std::vector<vq::json::Value>{*c.code});
      EXPECT_EQ(runtime->lock()->status, ListeningStatus::Failed);
      // Idle again four seconds later.
      clock.advance(dp::FAILURE_RESET);
      timers.run_due();
      EXPECT_EQ(runtime->lock()->status, ListeningStatus::Idle);
    } else {
      EXPECT_TRUE(cues.empty());
      EXPECT_TRUE(emitter->payloads(dp::OVERLAY_ERROR_EVENT).empty());
      EXPECT_EQ(runtime->lock()->status, c.status);
    }
    clock.advance(std::chrono::seconds(5));
    timers.run_due();
  }
}

// A paste that went out to a field that cannot be read back is no failure: no cue, nothing on the overlay,
// the status left alone; the log says it was not confirmed and that the text is on the clipboard, where it
// stays (the user's text is not put back).
TEST_F(PasteLastTest, AnUnconfirmedPasteIsOnlyLoggedAndKeepsTheTextOnTheClipboard) {
  for (ListeningStatus status : {ListeningStatus::Idle, ListeningStatus::Failed}) {
    SCOPED_TRACE(static_cast<int>(status));
    sim.set_app(EDITOR, [](SimDesktop::App& a) {
      a.paste = SimDesktop::PasteBehaviour::ThirdValue;
      a.third_value = "other";
    });
    sim.foreign_write({{std::string(platform::TEXT_TYPE), "user text"}});
    store_last_pasted(undo_rewrite::LastPasted{"raw", "Polished.", false});
    set_field("");
    runtime->lock()->status = status;
    runtime->lock()->log_entries.clear();
    emitter->clear();
    cues.clear();
    const uint64_t generation = learning::NEWEST_PASTE.load();

    paste_last();
    const std::string line =
        "Paste not confirmed: the field did not show the expected text; the text is on the clipboard";
    EXPECT_EQ(log_lines(), std::vector<std::string>{line});
    EXPECT_EQ(runtime->lock()->log_entries.back().level, state::LogLevel::Info);
    ASSERT_EQ(emitter->payloads("voxquill://log").size(), 1u);
    EXPECT_EQ(emitter->payloads("voxquill://log")[0]["message"], line);
    EXPECT_TRUE(cues.empty());
    EXPECT_TRUE(emitter->payloads(dp::OVERLAY_ERROR_EVENT).empty());
    EXPECT_EQ(runtime->lock()->status, status);
    EXPECT_EQ(sim.read_text(), "Polished.");
    EXPECT_EQ(learning::NEWEST_PASTE.load(), generation);
    clock.advance(std::chrono::seconds(5));
    timers.run_due();
    EXPECT_EQ(runtime->lock()->status, status);
  }
}

}  // namespace
