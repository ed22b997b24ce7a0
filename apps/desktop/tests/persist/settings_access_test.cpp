#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/app/app_handle_testing.hpp"
#include "base/logging/logging_testing.hpp"
#include "persist/settings/settings_file.hpp"
#include "test_support.hpp"

namespace settings {
namespace {

namespace fs = std::filesystem;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::ScopedAppHandle;
using testing_support::TempDir;
using testing_support::write_file;

class SettingsAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_user_settings_for_tests(); }
  void TearDown() override { reset_user_settings_for_tests(); }
};

UserSettings stored(const fs::path& path) {
  auto parsed = vq::json::parse(read_file(path));
  EXPECT_TRUE(parsed) << path;
  auto record = read_user_settings(*parsed);
  EXPECT_TRUE(record);
  return record ? *record : UserSettings{};
}

TEST_F(SettingsAccessTest, FirstAccessBeforeStartUpGivesTheDefaults) {
  EXPECT_FALSE(user_settings_filled_for_tests());
  const auto [sound, mode] = with_settings([](const UserSettings& s) {
    return std::pair{s.general.sound_feedback, s.provider.mode};
  });
  EXPECT_TRUE(sound);
  EXPECT_EQ(mode, EngineMode::Online);
  EXPECT_TRUE(user_settings_filled_for_tests());
  EXPECT_EQ(with_settings([](const UserSettings& s) { return s; }), UserSettings{});
}

TEST_F(SettingsAccessTest, StartUpInstallsTheLoadedRecordOnlyIntoAnEmptyHolder) {
  UserSettings loaded;
  loaded.general.onboarded = true;
  loaded.provider.mode = EngineMode::Offline;
  EXPECT_TRUE(install_user_settings(loaded));
  EXPECT_TRUE(with_settings([](const UserSettings& s) { return s.general.onboarded; }));

  // A second installation (start-up found the holder filled) keeps what is in place.
  UserSettings other;
  other.output.custom_vocabulary = "later";
  LogCapture logs;
  EXPECT_FALSE(install_user_settings(other));
  EXPECT_EQ(logs.count(logging::Level::Error), 1u);
  EXPECT_EQ(with_settings([](const UserSettings& s) { return s; }), loaded);

  // Defaults put in place by an early read also win over a later installation.
  reset_user_settings_for_tests();
  (void)with_settings([](const UserSettings& s) { return s.general.onboarded; });
  EXPECT_FALSE(USER_SETTINGS.install(loaded));
  EXPECT_FALSE(with_settings([](const UserSettings& s) { return s.general.onboarded; }));
}

TEST_F(SettingsAccessTest, EveryChangeWritesTheWholeRecordEvenWhenNothingDiffers) {
  ScopedAppHandle h;
  const fs::path path = h.file("settings.json");

  const int result = with_settings_mut([](UserSettings& s) {
    s.output.custom_vocabulary = "Pellorin, VoxQuill";
    return 7;
  });
  EXPECT_EQ(result, 7);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(stored(path).output.custom_vocabulary, "Pellorin, VoxQuill");
  EXPECT_EQ(read_file(path),
            vq::json::to_pretty(write_user_settings(with_settings([](const UserSettings& s) { return s; }))));

  // The same value again: the file is still written.
  fs::remove(path);
  with_settings_mut([](UserSettings& s) { s.output.custom_vocabulary = "Pellorin, VoxQuill"; });
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(stored(path).output.custom_vocabulary, "Pellorin, VoxQuill");

  // A change that changes nothing at all writes as well.
  fs::remove(path);
  with_settings_mut([](UserSettings&) {});
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(SettingsAccessTest, WithoutApplicationHandleChangesStayInMemory) {
  app::reset_app_handle_for_tests();
  LogCapture logs;
  with_settings_mut([](UserSettings& s) { s.translate.interpret = true; });
  EXPECT_TRUE(with_settings([](const UserSettings& s) { return s.translate.interpret; }));
  EXPECT_EQ(logs.count(logging::Level::Error), 0u);
  EXPECT_TRUE(USER_SETTINGS.change_checked([](UserSettings&) {}));
}

TEST_F(SettingsAccessTest, AFailedWriteKeepsTheChangeAndIsLoggedOrReturned) {
  // A data folder below a plain file cannot be created: every write fails.
  TempDir dir;
  write_file(dir / "blocker", "x");
  app::reset_app_handle_for_tests();
  app::AppHandle handle;
  handle.data_dir = dir / "blocker" / "data";
  app::set_app_handle(std::move(handle));

  {
    LogCapture logs;
    with_settings_mut([](UserSettings& s) { s.general.onboarded = true; });
    EXPECT_TRUE(with_settings([](const UserSettings& s) { return s.general.onboarded; }));
    ASSERT_EQ(logs.count(logging::Level::Error), 1u);
    EXPECT_EQ(logs.lines().back().message.rfind("could not save the settings: ", 0), 0u)
        << logs.lines().back().message;
  }

  auto checked = USER_SETTINGS.change_checked([](UserSettings& s) {
    s.general.appearance = "dark";
    return s.general.appearance.size();
  });
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message().rfind("could not save the settings: ", 0), 0u);
  EXPECT_EQ(with_settings([](const UserSettings& s) { return s.general.appearance; }), "dark");
  app::reset_app_handle_for_tests();
}

TEST_F(SettingsAccessTest, TheFailedWriteIsLoggedAfterTheLockIsReleased) {
  // A log listener that reads the settings would deadlock if the line were written under the lock.
  SettingsHolder holder([](const UserSettings&) -> vq::Result<void> { return vq::fail("disk full"); });
  std::atomic<int> seen{0};
  auto previous = logging::set_listener_for_tests([&](uint64_t, logging::Level, std::string_view message) {
    if (message == "disk full")
      seen += holder.read([](const UserSettings& s) { return s.general.onboarded; }) ? 1 : 2;
  });
  holder.change([](UserSettings& s) { s.general.onboarded = true; });
  logging::set_listener_for_tests(previous);
  EXPECT_EQ(seen.load(), 1);
}

TEST_F(SettingsAccessTest, AChangeAndItsWriteAreOneStepForEveryOtherThread) {
  // Each change raises two fields one after the other, so their difference (700 - 180 by default) is off
  // only in the middle of a change; a reader or the file writer that ever sees it off saw a change half done.
  std::atomic<int> torn{0};
  std::atomic<int> saves{0};
  SettingsHolder holder([&](const UserSettings& s) -> vq::Result<void> {
    if (s.audio.silence_ms - s.audio.min_voice_ms != 520) ++torn;
    ++saves;
    return {};
  });
  constexpr int WRITERS = 4;
  constexpr int CHANGES = 200;
  std::vector<std::thread> threads;
  for (int w = 0; w < WRITERS; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < CHANGES; ++i) {
        holder.change([](UserSettings& s) {
          s.audio.silence_ms += 1;
          std::this_thread::yield();
          s.audio.min_voice_ms += 1;
        });
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < WRITERS * CHANGES; ++i) {
      if (holder.read([](const UserSettings& s) { return s.audio.silence_ms - s.audio.min_voice_ms != 520; }))
        ++torn;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(saves.load(), WRITERS * CHANGES);
  const auto [silence, min_voice] = holder.read([](const UserSettings& s) {
    return std::pair{s.audio.silence_ms, s.audio.min_voice_ms};
  });
  EXPECT_EQ(silence, 700u + WRITERS * CHANGES);
  EXPECT_EQ(min_voice, 180u + WRITERS * CHANGES);
}

TEST_F(SettingsAccessTest, ReplaceKeepsWhatTheMergeCopiesAndWritesTheNewRecord) {
  std::vector<UserSettings> written;
  SettingsHolder holder([&](const UserSettings& s) -> vq::Result<void> {
    written.push_back(s);
    return {};
  });
  holder.change([](UserSettings& s) { s.output.custom_vocabulary = "kept"; });
  written.clear();

  UserSettings incoming;
  incoming.general.hide_dock_icon = true;
  incoming.output.custom_vocabulary = "from the page";
  ASSERT_TRUE(holder.replace(incoming, [](const UserSettings& from, UserSettings& into) {
    into.output.custom_vocabulary = from.output.custom_vocabulary;
  }));
  const UserSettings now = holder.read([](const UserSettings& s) { return s; });
  EXPECT_TRUE(now.general.hide_dock_icon);
  EXPECT_EQ(now.output.custom_vocabulary, "kept");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], now);
}

TEST_F(SettingsAccessTest, LexiconProviderCopiesGlossaryAndLexiconMode) {
  with_settings_mut([](UserSettings& s) {
    s.output.custom_vocabulary = "Pellorin\nheard=written";
    s.output.lexicon_mode = "zh";
  });
  const lexicon::LexiconUserConfig config = lexicon_user_config();
  EXPECT_EQ(config.vocabulary, "Pellorin\nheard=written");
  EXPECT_EQ(config.lexicon_mode, "zh");
}

}  // namespace
}  // namespace settings
