// The capture-permission commands through the wiring that start-up installs (`install_native_bridge`) over
// the simulated platform: before it they answer "cannot be asked" and a request reaches nothing; after it
// they pass the platform's answer through, a request reaches the permission role and its answer becomes a
// diagnostic line. (Start-up logs the status from a thread of its own; its smoke test checks that line.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "application/shell/native_bridge.hpp"
#include "base/runtime/clock.hpp"
#include "base/translate_pause/pause.hpp"
#include "capture/audio/speech_calls.hpp"
#include "capture/audio/sys_recorder.hpp"
#include "capture/audio/sys_recorder_testing.hpp"
#include "command_harness.hpp"
#include "pl_interpret.hpp"
#include "pl_interpret_testing.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sim/sim_platform.hpp"
#include "platform/sim/sim_speech.hpp"
#include "voxquill/json.hpp"

namespace {

TEST(NativeBridgeCommands, CapturePermissionCommandsReachThePlatformOnceTheBridgeIsInstalled) {
  const auto data = std::filesystem::temp_directory_path() / ("vq-bridge-cmds-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data);
  ASSERT_EQ(::setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
  std::vector<std::string> lines;
  audio::set_interpret_diag_sink_for_tests([&](std::string_view l) { lines.emplace_back(l); });
  auto owned = platform::make_sim_platform();
  platform::SimPlatform& sim = *owned;
  sim.sim_system_audio().set_capture_permission(1, false);
  ASSERT_TRUE(platform::install(std::move(owned)));
  testing_support::CommandHarness h;
  auto status = [&] {
    auto r = h.call("audio_capture_permission_status");
    EXPECT_TRUE(r.ok);
    return vq::json::to_compact(r.value);
  };
  auto request = [&] {
    auto r = h.call("request_audio_capture_permission");
    EXPECT_TRUE(r.ok);
    return vq::json::to_compact(r.value);
  };

  // The platform is there, the bridge is not wired yet.
  EXPECT_EQ(status(), "-1");
  EXPECT_EQ(request(), "null");
  EXPECT_EQ(sim.sim_system_audio().capture_requests(), 0u);

  shell::install_native_bridge();
  for (int32_t s : {0, 1, 2}) {
    sim.sim_system_audio().set_capture_permission(s, s != 2);
    EXPECT_EQ(status(), std::to_string(s));
    EXPECT_EQ(request(), "null");
  }
  EXPECT_EQ(sim.sim_system_audio().capture_requests(), 3u);
  EXPECT_EQ(lines, (std::vector<std::string>{"audio capture request → granted=true",
                                             "audio capture request → granted=true",
                                             "audio capture request → granted=false"}));

  audio::set_interpret_diag_sink_for_tests({});
  platform::reset_current_for_tests();
  std::filesystem::remove_all(data);
}

// Speech output through the same wiring: before it nothing is spoken; after it the back end's speech calls
// reach the bridge's speech output, and pausing live translation stops what is being said.
TEST(NativeBridgeCommands, SpeechOutputAndThePauseReachTheBridgeOnceInstalled) {
  runtime::ManualClock clock;
  platform::SimSynthesizer synth;
  platform::SimSpeechPlayer player;
  platform::SimOutputVolume volume;
  platform::SimLanguageRecognizer language;
  std::vector<int32_t> states;  // 1 speaking, 0 idle again
  native::set_shared_interpret_for_tests(std::make_unique<native::PlInterpret>(
      native::InterpretRoles{synth, player, volume, language}, clock,
      native::InterpretSinks{{}, [&](int32_t st) { states.push_back(st); }}));
  auto& q = native::PlInterpret::shared()->queue();
  audio::set_speech_calls({});
  translate::PAUSED_BY_USER.store(false);

  audio::speak("hello");
  q.run_due();
  EXPECT_EQ(synth.request_count(), 0u);

  shell::install_native_bridge();
  audio::speak("hello");
  q.run_due();
  ASSERT_EQ(synth.request_count(), 1u);
  EXPECT_EQ(synth.requests()[0].text, "hello");
  EXPECT_EQ(states, (std::vector<int32_t>{1}));

  testing_support::CommandHarness h;
  auto paused = h.call_from("translate", "translate_set_paused", R"({"paused": true})");
  EXPECT_TRUE(paused.ok) << paused.value;
  q.run_due();
  EXPECT_EQ(states, (std::vector<int32_t>{1, 0}));

  translate::PAUSED_BY_USER.store(false);
  audio::set_speech_calls({});
  native::set_shared_interpret_for_tests(nullptr);
}

}  // namespace
