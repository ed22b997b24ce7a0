#include "capture/sounds/sounds.hpp"
#include "capture/sounds/sounds_testing.hpp"

#include <gtest/gtest.h>

#include "mini_pack.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/sim/sim_platform.hpp"

namespace {

namespace fs = std::filesystem;

class SoundsTest : public ::testing::Test {
 protected:
  SoundsTest() : queue("main-test", clock) {
    for (const char* name : {"ready", "done", "failed"})
      lexicon_testing::write_bytes(dir / (std::string(name) + ".wav"), "RIFF");
  }
  std::vector<fs::path> played() { return sim.sim_sound_player().played(); }
  bool play(std::string_view name, bool enabled = true) {
    return sounds::play_with(name, enabled, dir.path(), queue, sim.sound_player());
  }

  runtime::ManualClock clock;
  runtime::SerialQueue queue;
  platform::SimPlatform sim;
  lexicon_testing::ScratchDir dir;
};

TEST_F(SoundsTest, EachCueIsStartedOnTheQueueInOrder) {
  EXPECT_TRUE(play("ready"));
  EXPECT_TRUE(play("done"));
  EXPECT_TRUE(played().empty());  // nothing plays on the caller's thread
  queue.run_due();
  EXPECT_EQ(played(), (std::vector<fs::path>{dir / "ready.wav", dir / "done.wav"}));
}

TEST_F(SoundsTest, SilenceForEveryMissingPiece) {
  fs::remove(dir / "done.wav");
  EXPECT_FALSE(play("done"));  // only that cue is gone
  EXPECT_TRUE(play("failed"));
  EXPECT_FALSE(play("ready", false));                                                       // feedback off
  EXPECT_FALSE(sounds::play_with("ready", true, std::nullopt, queue, sim.sound_player()));  // no folder
  EXPECT_FALSE(play("nonexistent"));
  EXPECT_FALSE(play(std::string("re\xff") + "ady"));  // not UTF-8
  queue.run_due();
  EXPECT_EQ(played(), (std::vector<fs::path>{dir / "failed.wav"}));
}

TEST_F(SoundsTest, CueFolderPrefersResourcesCue) {
  lexicon_testing::ScratchDir res;
  EXPECT_EQ(sounds::locate_cue_dir(res.path()), res / "cue");
  fs::create_directories(res / "resources" / "cue");
  EXPECT_EQ(sounds::locate_cue_dir(res.path()), res.path() / "resources" / "cue");

  sounds::reset_cue_dir_for_tests();
  EXPECT_EQ(sounds::cue_dir(), std::nullopt);
  EXPECT_TRUE(sounds::set_cue_dir(dir.path()));
  EXPECT_FALSE(sounds::set_cue_dir(res.path()));  // the first setting wins
  EXPECT_EQ(sounds::cue_dir(), dir.path());
  sounds::reset_cue_dir_for_tests();
}

TEST_F(SoundsTest, FeedbackSettingIsReadThroughTheSettings) {
  settings::reset_user_settings_for_tests();
  EXPECT_TRUE(sounds::sound_feedback_enabled());
  settings::with_settings_mut([](settings::UserSettings& s) { s.general.sound_feedback = false; });
  EXPECT_FALSE(sounds::sound_feedback_enabled());
  settings::reset_user_settings_for_tests();
}

}  // namespace
