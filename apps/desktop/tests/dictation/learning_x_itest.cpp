// Learning and paste-last in real GTK fields: a private X server with its own accessibility bus
// (support/with_x_session.sh), the GTK text fixture, the Linux roles, and the test's own XTest client typing
// like a user. The watch runs on the manual clock over the real accessibility reads, so its 1.5 s settle is a
// step of the test, not a wait; only the X server, the bus and the fixture are waited for.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/data_files/data_files.hpp"
#include "base/runtime/serial_queue.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "dictation/learning/ledger.hpp"
#include "dictation/learning/watch.hpp"
#include "dictation/paste_last/paste_last.hpp"
#include "input/app_input/native.hpp"
#include "input/app_input/paste.hpp"
#include "input/flow_hooks/flags.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/linux/linux_platform.hpp"
#include "test_support.hpp"
#include "text_fixture_process.hpp"
#include "voxquill/learn_ledger.hpp"

// Last: Xlib defines macros (None, Bool, Status) that the headers above use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using testing_support::TextFixtureProcess;

class LearningX : public ::testing::Test {
 protected:
  LearningX()
      : platform_(platform::make_linux_platform()),
        main_("main-x", runtime::real_clock()),
        desktop_{platform_->workspace(),     platform_->pasteboard(), platform_->keys(),
                 platform_->accessibility(), runtime::real_clock(),   main_},
        watch_desktop_{platform_->workspace(),
                       platform_->pasteboard(),
                       platform_->keys(),
                       platform_->accessibility(),
                       manual_,
                       main_} {}

  void SetUp() override {
    settings::reset_user_settings_for_tests();
    ASSERT_TRUE(fx_.ok()) << "the text fixture did not start";
    xt_ = XOpenDisplay(nullptr);
    ASSERT_NE(xt_, nullptr);
  }
  void TearDown() override {
    if (xt_) XCloseDisplay(xt_);
    settings::reset_user_settings_for_tests();
  }

  // Focuses a field and waits until the workspace and the accessibility tree both report it.
  void focus(const std::string& field) {
    ASSERT_TRUE(testing_support::focus_fixture_field(fx_, desktop_, field))
        << "the fixture's " << field << " never got the focus";
  }
  // Waits until the fixture's field shows `want`.
  bool shows(const std::string& field, const std::string& want) {
    for (int i = 0; i < 300; ++i) {
      if (fx_.ask("get " + field) == want) return true;
      runtime::real_clock().sleep_for(10ms);  // the fixture handles the typed keys
    }
    return false;
  }
  void tap(KeySym sym) {
    const int kc = XKeysymToKeycode(xt_, sym);
    XTestFakeKeyEvent(xt_, kc, True, CurrentTime);
    XTestFakeKeyEvent(xt_, kc, False, CurrentTime);
    XSync(xt_, False);
  }

  // The learning watch of one paste, on a thread of its own: `done` once it ended, `learned` its answer.
  struct Watch {
    state::SharedRuntimeState state = state::make_runtime_state();
    std::atomic<bool> done{false};
    bool learned = false;
    std::thread thread;
  };
  // Pastes `pasted` into the emptied entry, confirmed, and starts the learning watch of that paste.
  void paste_and_watch(const std::string& pasted, Watch& watch) {
    ASSERT_EQ(fx_.ask("text entry 0 "), "ok");
    focus("entry");
    platform::AxElement field;
    const auto r = app_input::paste_text(
        desktop_, pasted, app_input::ClipboardPolicy::KeepUnlessPasted, app_input::FrontmostTarget{},
        app_input::always_guard(), [&](const ax_text::Element& e, const std::string&) { field = e.ref(); });
    ASSERT_EQ(r.outcome, app_input::PasteOutcome::Pasted);
    ASSERT_TRUE(field);
    const uint64_t generation = learning::advance_newest_paste();
    watch.thread = std::thread([this, &watch, field, pasted, generation] {
      watch.learned = learning::run_watch_thread(
          learning::WatchEnv{watch_desktop_, app_.handle(), watch.state, learning::learning_on}, fx_.pid(),
          field, pasted, generation);
      watch.done = true;
    });
  }

  std::unique_ptr<platform::Platform> platform_;
  runtime::SerialQueue main_;
  runtime::ManualClock manual_;
  desktop::Desktop desktop_;
  desktop::Desktop watch_desktop_;
  TextFixtureProcess fx_;
  Display* xt_ = nullptr;
  std::shared_ptr<testing_support::RecordingEmitter> emitter_ =
      std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app_{emitter_};
};

TEST_F(LearningX, AWordCorrectedByTypingEndsInTheGlossaryAndTheLedger) {
  Watch watch;
  ASSERT_NO_FATAL_FAILURE(paste_and_watch("我用 Fiegma 做设计", watch));
  const std::atomic<bool>& done = watch.done;
  // The watch has taken its baseline once it sleeps in its loop: a first slice of 100 ms (the searches for
  // the field and the text sleep 150 ms between their tries).
  for (;;) {
    ASSERT_TRUE(manual_.wait_parked(1));
    const auto deadline = manual_.next_deadline();
    ASSERT_TRUE(deadline);
    if (*deadline == manual_.now() + learning::SLEEP_SLICE) break;
    ASSERT_FALSE(done) << "the watch found no field";
    manual_.advance_to(*deadline);
    while (manual_.parked() == 1 && manual_.next_deadline() <= manual_.now()) std::this_thread::yield();
  }

  // The user puts the caret after "Fi" and deletes the stray "e".
  tap(XK_Home);
  for (int i = 0; i < 5; ++i) tap(XK_Right);
  tap(XK_Delete);
  ASSERT_TRUE(shows("entry", "我用 Figma 做设计"));

  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (!done && std::chrono::steady_clock::now() < give_up) {
    const auto deadline = manual_.next_deadline();
    if (manual_.parked() == 1 && deadline && *deadline > manual_.now()) {
      manual_.advance_to(*deadline);
    } else {
      std::this_thread::yield();
    }
  }
  watch.thread.join();
  ASSERT_TRUE(done);
  EXPECT_TRUE(watch.learned);
  EXPECT_EQ(
      settings::with_settings([](const settings::UserSettings& s) { return s.output.custom_vocabulary; }),
      "Figma");
  const std::string settings_file = testing_support::read_file(app_.file("settings.json"));
  EXPECT_NE(settings_file.find("\"customVocabulary\": \"Figma\""), std::string::npos) << settings_file;
  const auto terms = data_files::read_json_file<std::vector<learn_ledger::LearnedTerm>>(
      app_.file(std::string(learn_ledger::LEARNED_TERMS_FILE)));
  ASSERT_EQ(terms.size(), 1u);
  EXPECT_EQ(terms[0].term, "Figma");
  EXPECT_EQ(terms[0].observed, "Fiegma");
  // Learned on the settle, 1.5 s (of the manual clock) after the edit was seen.
  EXPECT_LT(manual_.now() - runtime::TimePoint{} - 24h, 3s);
}

// The same watch over the GTK entry, the edited text put there by the fixture as a program would: a word
// or a name typed over the pasted one is learned, a secret never reaches the settings or the ledger.
TEST_F(LearningX, OnlyWordsAndNamesAreLearnedFromTheFieldNeverASecret) {
  struct Case {
    const char* typed;
    bool learned;
  };
  const std::vector<Case> cases = {
      {"Figma", true}, {"O'Brien", true}, {"hunter2!x", false}, {"Xk9mQ2pL7w", false}, {"xkcdqzwv", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    settings::reset_user_settings_for_tests();
    std::filesystem::remove(app_.file(std::string(learn_ledger::LEARNED_TERMS_FILE)));
    Watch watch;
    ASSERT_NO_FATAL_FAILURE(paste_and_watch("我用 Fiegma 做设计", watch));
    const std::atomic<bool>& done = watch.done;
    bool edited = false;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < give_up) {
      const auto deadline = manual_.next_deadline();
      if (manual_.parked() != 1 || !deadline || *deadline <= manual_.now()) {
        std::this_thread::yield();
        continue;
      }
      // Once the watch sleeps in its loop (its baseline taken), the field changes.
      if (!edited && *deadline == manual_.now() + learning::SLEEP_SLICE) {
        ASSERT_EQ(fx_.ask("text entry 0 我用 " + std::string(c.typed) + " 做设计"), "ok");
        edited = true;
      }
      manual_.advance_to(*deadline);
    }
    watch.thread.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(edited);
    EXPECT_EQ(watch.learned, c.learned);
    const std::string glossary =
        settings::with_settings([](const settings::UserSettings& s) { return s.output.custom_vocabulary; });
    EXPECT_EQ(glossary, c.learned ? c.typed : "");
    const std::string settings_file = testing_support::read_file(app_.file("settings.json"));
    const std::string terms_file =
        testing_support::read_file(app_.file(std::string(learn_ledger::LEARNED_TERMS_FILE)));
    if (!c.learned) {
      EXPECT_EQ(settings_file.find(c.typed), std::string::npos) << settings_file;
      EXPECT_EQ(terms_file.find(c.typed), std::string::npos) << terms_file;
    }
  }
}

TEST_F(LearningX, PasteLastGoesIntoATextView) {
  runtime::SerialQueue timers("paste-last-timers", runtime::real_clock());
  dictation_pipeline::install_flow_env_for_tests(
      {&runtime::real_clock(), &timers, [](std::string_view) {}, [](std::function<void()> body) { body(); }});
  {
    std::lock_guard lock(dictation_pipeline::LAST_PASTED.mutex);
    dictation_pipeline::LAST_PASTED.value =
        undo_rewrite::LastPasted{"the raw words", "The polished words.", false};
  }
  ASSERT_EQ(fx_.ask("text view 6 Notes:"), "ok");
  focus("view");
  const uint64_t generation = learning::NEWEST_PASTE.load();
  auto state = state::make_runtime_state();
  std::vector<std::string> cues;
  paste_last::paste_last(state, paste_last::PasteLastEnv{desktop_, app_.handle(),
                                                         [&](std::string_view c) { cues.emplace_back(c); }});
  EXPECT_EQ(fx_.ask("get view"), "Notes:The polished words.");
  EXPECT_EQ(learning::NEWEST_PASTE.load(), generation + 1);
  EXPECT_TRUE(cues.empty());
  EXPECT_TRUE(state->lock()->log_entries.empty());
  dictation_pipeline::reset_flow_env_for_tests();
  {
    std::lock_guard lock(dictation_pipeline::LAST_PASTED.mutex);
    dictation_pipeline::LAST_PASTED.value.reset();
  }
}

}  // namespace
