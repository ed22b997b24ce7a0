// The focus probe of a recording session against a real GTK application on a private X server with its own
// accessibility bus (support/with_x_session.sh): the target captured at the start of the dictation is the
// text fixture, and the session warns only when its focused element takes no text.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/desktop/desktop.hpp"
#include "base/runtime/serial_queue.hpp"
#include "capture/audio/audio.hpp"
#include "dictation/dictation_flow/handover.hpp"
#include "dictation/dictation_flow/handover_testing.hpp"
#include "dictation/dictation_flow/recording_session.hpp"
#include "hand_fed_mic.hpp"
#include "input/app_input/native.hpp"
#include "input/input_focus/input_focus.hpp"
#include "input/input_target/input_target.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/sim/sim_audio.hpp"
#include "test_support.hpp"
#include "text_fixture_process.hpp"

namespace dp = dictation_pipeline;
using namespace std::chrono_literals;

namespace {

struct Case {
  const char* field;
  input_focus::FocusResult focused;
  bool warned;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.field; }

class RecordingSessionProbeX : public ::testing::TestWithParam<Case> {
 protected:
  RecordingSessionProbeX()
      : platform_(platform::make_linux_platform()),
        main_("main-x", runtime::real_clock()),
        desktop_{platform_->workspace(),     platform_->pasteboard(), platform_->keys(),
                 platform_->accessibility(), runtime::real_clock(),   main_} {}

  void SetUp() override {
    ASSERT_TRUE(fx_.ok()) << "the text fixture did not start";
    settings::reset_user_settings_for_tests();
    dp::install_finish_dictation({[this](dp::HandOver&) {
                                    ++finished;
                                    return dp::FinishOutcome{};
                                  },
                                  [](const dp::HandOver&, const dp::FinishOutcome&) {}});
  }
  void TearDown() override {
    dp::reset_finish_dictation_for_tests();
    settings::reset_user_settings_for_tests();
  }

  // Focuses the field and waits until the accessibility tree reports it focused (its answer as `want`).
  void focus(const std::string& field, input_focus::FocusResult want) {
    ASSERT_EQ(fx_.ask("focus " + field), "ok");
    for (int i = 0; i < 300; ++i) {
      auto front = app_input::frontmost_app_info(desktop_);
      auto answer = input_focus::probe(desktop_, fx_.pid());
      if (front && front->pid == fx_.pid() && answer && *answer == want) return;
      runtime::real_clock().sleep_for(10ms);  // the X server and the bus answer
    }
    FAIL() << "the fixture's " << field << " never got the focus";
  }

  std::unique_ptr<platform::Platform> platform_;
  runtime::SerialQueue main_;
  desktop::Desktop desktop_;
  testing_support::TextFixtureProcess fx_;
  std::atomic<int> finished{0};
};

TEST_P(RecordingSessionProbeX, TheSessionWarnsOnlyWhenTheFocusedElementTakesNoText) {
  const Case c = GetParam();
  focus(c.field, c.focused);
  auto target = input_target::InputTarget::capture(desktop_);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->pid, fx_.pid());
  EXPECT_TRUE(target->probe.has_value());

  auto emitter = std::make_shared<testing_support::RecordingEmitter>();
  app::AppHandle handle{std::nullopt, std::nullopt, emitter};
  state::SharedRuntimeState state = state::make_runtime_state();
  state->lock()->session = 9;
  state->lock()->status = state::ListeningStatus::Listening;

  // A microphone that has delivered one chunk; the key is already up, so the recording ends at once.
  audio::MicPipes pipes = testing_support::hand_fed_pipes(runtime::real_clock(), 48000);
  ASSERT_EQ(pipes.rx->try_send(audio::AudioChunk(4800, 0.1f)), runtime::SendStatus::Sent);
  pipes.arrived_ms->store(5);
  platform::SimInputVolume volume;
  audio::AudioEnv aenv;
  aenv.clock = &runtime::real_clock();
  aenv.volume = &volume;
  aenv.diag = [](std::string_view) {};
  auto stop = std::make_shared<std::atomic<bool>>(true);
  auto recorder = audio::ContinuousRecorder::from_parts(aenv, pipes, stop, false);

  dp::SessionEnv env;
  env.desktop.emplace(desktop_);
  env.live_engine = [](local_stt::Engine) { return std::nullopt; };
  env.stt_prompt = [] { return std::string(); };
  std::vector<std::string> failures;
  env.report_failure = [&](const app::AppHandle*, const state::SharedRuntimeState&, uint64_t,
                           const vq::Error& e) { failures.push_back(e.message()); };
  dp::run_recording_session(&handle, state, 9, std::move(recorder), std::move(target), env);

  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(finished.load(), 1);  // the dictation goes on either way
  EXPECT_EQ(emitter->payloads(dp::INPUT_FOCUS_WARNING_EVENT).size(), c.warned ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Fields, RecordingSessionProbeX,
                         ::testing::Values(Case{"entry", input_focus::FocusResult::Editable, false},
                                           Case{"button", input_focus::FocusResult::NotEditable, true}),
                         [](const auto& info) { return std::string(info.param.field); });

}  // namespace
