// The tray against the simulated tray icon: the ten entries in both languages and the language rule, the
// handler of each entry, the offline switch end to end (saved, announced, rebuilt from the queue), the
// click stamp on the manual clock, and the one line for a desktop without a tray host.
#include "application/tray/tray.hpp"
#include "application/tray/tray_testing.hpp"

#include <gtest/gtest.h>

#include <map>

#include "application/commands/settings_commands.hpp"
#include "base/services/services_testing.hpp"
#include "dictation/dictation_control/control.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "input/flow_hooks/flow_hooks_testing.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "persist/settings/settings_file.hpp"
#include "platform/sim/sim_tray_icon.hpp"
#include "test_support.hpp"

namespace tray {
namespace {

using platform::TrayMenuItem;
using settings::EngineMode;
using settings::SttProvider;
using Kind = TrayMenuItem::Kind;

// One row as a desktop shows it: kind, id, text, hint, enabled, checked.
struct Row {
  Kind kind;
  std::string id, label, hint;
  bool enabled = true, checked = false;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << static_cast<int>(r.kind) << " " << r.id << " '" << r.label << "' '" << r.hint << "' "
            << r.enabled << r.checked << "}";
}

std::vector<Row> rows(const std::vector<TrayMenuItem>& menu) {
  std::vector<Row> out;
  for (const auto& i : menu) out.push_back({i.kind, i.id, i.label, i.hint, i.enabled, i.checked});
  return out;
}

const Row SEP{Kind::Separator, "", "", "", true, false};

paths::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(TrayMenuTest, TheTenEntriesInBothLanguages) {
  settings::UserSettings online;  // the defaults: online, hold Fn, translate Control
  settings::UserSettings offline_no_keys;
  offline_no_keys.provider.mode = EngineMode::Offline;
  offline_no_keys.shortcuts.hold.keys.reset();  // a mouse-only hold
  offline_no_keys.shortcuts.hold.mouse = settings::MouseBinding{4, {}};
  offline_no_keys.shortcuts.translate.keys = settings::KeyList{"Control", "Shift", "T"};
  settings::UserSettings custom_groq;
  custom_groq.provider.mode = EngineMode::Custom;
  custom_groq.provider.stt_provider = SttProvider::Groq;
  settings::UserSettings custom_local = custom_groq;
  custom_local.provider.stt_provider = SttProvider::SenseVoice;

  struct Case {
    std::string name;
    settings::UserSettings s;
    MenuLanguage language;
    std::vector<Row> want;
  };
  const std::vector<Case> cases{
      {"online, English",
       online,
       MenuLanguage::English,
       {{Kind::Plain, "recognition-status", "☁︎  Cloud recognition", "", false},
        SEP,
        {Kind::Plain, "feature-dictation", "Dictation", "Hold Right Ctrl"},
        {Kind::Plain, "feature-translate", "Live Translate", "Tap Ctrl"},
        SEP,
        {Kind::Check, "offline-mode", "Offline mode", "", true, false},
        SEP,
        {Kind::Plain, "settings", "Settings…", "Ctrl+,"},
        SEP,
        {Kind::Plain, "quit", "Quit", ""}}},
      {"online, Chinese",
       online,
       MenuLanguage::Chinese,
       {{Kind::Plain, "recognition-status", "☁︎  云端识别", "", false},
        SEP,
        {Kind::Plain, "feature-dictation", "输入", "按住 Right Ctrl"},
        {Kind::Plain, "feature-translate", "转译", "点按 Ctrl"},
        SEP,
        {Kind::Check, "offline-mode", "离线模式", "", true, false},
        SEP,
        {Kind::Plain, "settings", "设置…", "Ctrl+,"},
        SEP,
        {Kind::Plain, "quit", "退出", ""}}},
      {"offline, mouse-only hold",
       offline_no_keys,
       MenuLanguage::English,
       {{Kind::Plain, "recognition-status", "▣  On-device recognition", "", false},
        SEP,
        {Kind::Plain, "feature-dictation", "Dictation", ""},
        {Kind::Plain, "feature-translate", "Live Translate", "Tap Ctrl+Shift+T"},
        SEP,
        {Kind::Check, "offline-mode", "Offline mode", "", true, true},
        SEP,
        {Kind::Plain, "settings", "Settings…", "Ctrl+,"},
        SEP,
        {Kind::Plain, "quit", "Quit", ""}}},
      {"custom with groq, Chinese",
       custom_groq,
       MenuLanguage::Chinese,
       {{Kind::Plain, "recognition-status", "☁︎  云端识别", "", false},
        SEP,
        {Kind::Plain, "feature-dictation", "输入", "按住 Right Ctrl"},
        {Kind::Plain, "feature-translate", "转译", "点按 Ctrl"},
        SEP,
        {Kind::Plain, "offline-mode", "引擎：自定义", "", false, false},
        SEP,
        {Kind::Plain, "settings", "设置…", "Ctrl+,"},
        SEP,
        {Kind::Plain, "quit", "退出", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows(build_tray_menu(c.s, c.language, "Right Ctrl")), c.want);
  }
  // An on-device custom engine says so on the first line.
  EXPECT_EQ(build_tray_menu(custom_local, MenuLanguage::English, "Right Ctrl")[0].label,
            "▣  On-device recognition");
}

TEST(TrayMenuTest, TheLanguageFollowsTheSettingThenLangThenLcAll) {
  struct Case {
    std::string ui;
    std::map<std::string, std::string> env;
    MenuLanguage want;
  };
  const std::vector<Case> cases{
      {"zh", {{"LANG", "en_US.UTF-8"}}, MenuLanguage::Chinese},
      {"en", {{"LANG", "zh_CN.UTF-8"}}, MenuLanguage::English},
      {"system", {{"LANG", "zh_CN.UTF-8"}}, MenuLanguage::Chinese},
      {"system", {{"LC_ALL", "ZH_TW"}}, MenuLanguage::Chinese},
      {"system", {{"LANG", "C"}, {"LC_ALL", "zh_CN"}}, MenuLanguage::English},
      {"system", {{"LANG", "\xff\xfe"}, {"LC_ALL", "zh_CN"}}, MenuLanguage::Chinese},
      {"system", {}, MenuLanguage::English},
      {"fr", {{"LANG", "Zh_HK"}}, MenuLanguage::Chinese},
      {"ZH", {{"LANG", "de_DE"}}, MenuLanguage::English},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ui + " " + (c.env.count("LANG") ? c.env.at("LANG") : "-"));
    EXPECT_EQ(menu_language(c.ui, env_of(c.env)), c.want);
  }
}

TEST(TrayMenuTest, TheCloudImageCarriesABadgeTheOtherDoesNot) {
  const auto plain = tray_image(preset::TrayIconMode::OnDevice);
  const auto cloud = tray_image(preset::TrayIconMode::Cloud);
  ASSERT_TRUE(platform::check_tray_image(plain));
  ASSERT_TRUE(platform::check_tray_image(cloud));
  EXPECT_EQ(plain.width, 48);
  EXPECT_EQ(plain.height, 36);
  auto alpha = [](const platform::TrayImage& im, int x, int y) {
    return im.rgba[(y * im.width + x) * 4 + 3];
  };
  // The badge's centre is filled only in the cloud image; the bubble's left edge is drawn in both, grey.
  EXPECT_EQ(alpha(plain, 40, 6), 0);
  EXPECT_EQ(alpha(cloud, 40, 6), 255);
  EXPECT_GT(alpha(plain, 6, 15), 200);
  EXPECT_GT(alpha(cloud, 6, 15), 200);
  EXPECT_GT(alpha(plain, 11, 28), 200);  // the tail below the bubble
  EXPECT_EQ(alpha(plain, 20, 15), 0);    // an outline: the inside is clear
  EXPECT_EQ(plain.rgba[(15 * 48 + 6) * 4], 0x80);
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_user_settings_for_tests();
    services::reset_hooks_for_tests();
    reset_tray_for_tests();
    TRAY_CLICK_AT.store(0);
    services::Hooks hooks;
    fill_tray_hooks(hooks);
    services::install_hooks(std::move(hooks));
  }
  void TearDown() override {
    reset_tray_for_tests();
    services::reset_hooks_for_tests();
    dictation_pipeline::reset_flow_hooks_for_tests();
    settings::reset_user_settings_for_tests();
  }

  TrayEnv env(TrayActions actions) {
    return TrayEnv{icon,
                   queue,
                   clock,
                   env_of({{"LANG", "en_US.UTF-8"}}),
                   std::move(actions),
                   [this](std::string_view line) { lines.emplace_back(line); }};
  }

  std::shared_ptr<testing_support::RecordingEmitter> emitter =
      std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle handle{emitter};
  runtime::ManualClock clock;
  runtime::SerialQueue queue{"tray test", clock};
  platform::SimTrayIcon icon;
  std::vector<std::string> lines;
};

TEST_F(TrayTest, EachEntryCallsItsActionAndDisabledOnesCannotBeChosen) {
  std::vector<std::string> called;
  TrayActions a;
  a.quit = [&] { called.push_back("quit"); };
  a.open_settings = [&] { called.push_back("settings"); };
  a.toggle_offline = [&] { called.push_back("offline"); };
  a.feature_dictation = [&] { called.push_back("dictation"); };
  a.feature_translate = [&] { called.push_back("translate"); };
  ASSERT_TRUE(setup_tray(env(a)));
  const auto shown = icon.shown();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->id, "main");
  EXPECT_EQ(shown->tooltip, "voxquill");

  struct Case {
    std::string id;
    bool choosable;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {"quit", true, {"quit"}},
      {"settings", true, {"settings"}},
      {"offline-mode", true, {"offline"}},
      {"feature-dictation", true, {"dictation"}},
      {"feature-translate", true, {"translate"}},
      {"recognition-status", false, {}},
      {"no-such-entry", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    called.clear();
    EXPECT_EQ(icon.choose(c.id), c.choosable);
    EXPECT_EQ(called, c.want);
  }
  // An id the platform reports that the menu does not know does nothing either.
  called.clear();
  shown->events.chosen("unknown");
  EXPECT_TRUE(called.empty());
}

TEST_F(TrayTest, TheOfflineSwitchSavesAnnouncesAndRebuildsOnTheQueue) {
  ASSERT_TRUE(setup_tray(env(process_actions(handle.handle(), state::make_runtime_state(), nullptr))));
  EXPECT_EQ(icon.image(), tray_image(preset::TrayIconMode::Cloud));

  ASSERT_TRUE(icon.choose("offline-mode"));
  // Saved and announced at once; the menu waits for the queue.
  auto stored = settings::read_user_settings(
      *vq::json::parse(testing_support::read_file(handle.file("settings.json"))));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->provider.mode, EngineMode::Offline);
  EXPECT_EQ(emitter->texts(settings::PROVIDER_MODE_EVENT), std::vector<std::string>{"offline"});
  EXPECT_EQ(icon.menu_updates(), 0);
  EXPECT_FALSE(icon.menu()[5].checked);

  EXPECT_EQ(queue.run_due(), 1u);
  const auto menu = icon.menu();
  EXPECT_EQ(menu[0].label, "▣  On-device recognition");
  EXPECT_TRUE(menu[5].checked);
  // Offline, nothing of the dictation uses the cloud: the badge goes.
  EXPECT_EQ(icon.image(), tray_image(preset::TrayIconMode::OnDevice));

  // And back.
  ASSERT_TRUE(icon.choose("offline-mode"));
  queue.run_due();
  EXPECT_FALSE(icon.menu()[5].checked);
  EXPECT_EQ(icon.image(), tray_image(preset::TrayIconMode::Cloud));
  EXPECT_EQ(emitter->texts(settings::PROVIDER_MODE_EVENT), (std::vector<std::string>{"offline", "online"}));
}

// The dictation hint names the key that plays Fn, as the pages do: Right Ctrl, or the key VOXQUILL_FN_KEY
// names.
TEST_F(TrayTest, TheHoldHintNamesTheStandInKey) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string hint;
  };
  const std::vector<Case> cases{
      {{{"LANG", "en_US.UTF-8"}}, "Hold Right Ctrl"},
      {{{"LANG", "en_US.UTF-8"}, {"VOXQUILL_FN_KEY", "CAPS"}}, "Hold Caps Lock"},
      {{{"LANG", "zh_CN.UTF-8"}, {"VOXQUILL_FN_KEY", "RALT"}}, "按住 Right Alt"},
      {{{"LANG", "en_US.UTF-8"}, {"VOXQUILL_FN_KEY", "none"}}, "Hold fn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    reset_tray_for_tests();
    platform::SimTrayIcon shown;
    ASSERT_TRUE(setup_tray(TrayEnv{shown, queue, clock, env_of(c.vars), {}, [](std::string_view) {}}));
    EXPECT_EQ(shown.menu()[2].hint, c.hint);
  }
}

TEST_F(TrayTest, ASettingsSaveRebuildsThroughTheHookAndAFailedRebuildKeepsTheMenu) {
  ASSERT_TRUE(setup_tray(env({})));
  auto runtime = state::make_runtime_state();
  settings::UserSettings chinese;
  chinese.general.ui_language = "zh";
  ASSERT_TRUE(settings::save_settings(settings::process_env(*runtime), chinese));
  EXPECT_EQ(icon.menu()[9].label, "Quit");  // nothing before the queue runs
  queue.run_due();
  EXPECT_EQ(icon.menu()[9].label, "退出");

  settings::UserSettings english;
  ASSERT_TRUE(settings::save_settings(settings::process_env(*runtime), english));
  icon.fail_next("the desktop refused");
  queue.run_due();
  EXPECT_EQ(icon.menu()[9].label, "退出");
}

TEST_F(TrayTest, ACreationFailureIsStartUpsErrorAndASecondTrayIsRefused) {
  icon.fail_next("no tray for you");
  auto made = setup_tray(env({}));
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().message().find("no tray for you"), std::string::npos);
  refresh_tray_menu();  // no tray: nothing is posted
  EXPECT_EQ(queue.pending(), 0u);

  ASSERT_TRUE(setup_tray(env({})));
  EXPECT_FALSE(setup_tray(env({})));
}

TEST_F(TrayTest, OpeningTheMenuStampsTheClickTime) {
  ASSERT_TRUE(setup_tray(env({})));
  clock.advance(std::chrono::milliseconds(1500));
  icon.open_menu();
  const auto want =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch());
  EXPECT_EQ(TRAY_CLICK_AT.load(), static_cast<std::uint64_t>(want.count()));
}

TEST_F(TrayTest, NoTrayHostIsOneDebugLineAndNoFailure) {
  ASSERT_TRUE(setup_tray(env({})));
  icon.set_host(false);
  icon.set_host(false);
  EXPECT_EQ(lines, std::vector<std::string>{std::string(NO_TRAY_HOST_LINE)});
  icon.set_host(true);
  EXPECT_EQ(lines.size(), 1u);
  icon.set_host(false);  // a host that goes away again is said again
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(TrayTest, DictationStopsWhenBusyAndShowsTheMainWindowWhenRefused) {
  std::vector<std::string> calls;
  dictation_pipeline::FlowHooks hooks;
  hooks.stop_recording = [&](const state::SharedRuntimeState&, const app::AppHandle*,
                             std::optional<uint64_t> send) {
    calls.push_back(send ? "stop with send" : "stop");
  };
  dictation_pipeline::install_flow_hooks(std::move(hooks));
  auto runtime = state::make_runtime_state();
  auto show = [&] { calls.push_back("main window"); };

  struct Case {
    state::ListeningStatus status;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {state::ListeningStatus::Listening, {"stop"}},
      {state::ListeningStatus::Processing, {"stop"}},
      {state::ListeningStatus::Stopping, {"stop"}},
      // Not onboarded: the start is refused and the main window shows instead.
      {state::ListeningStatus::Idle, {"main window"}},
      {state::ListeningStatus::Failed, {"main window"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    calls.clear();
    runtime->lock()->status = c.status;
    toggle_dictation(handle.handle(), runtime, show);
    EXPECT_EQ(calls, c.want);
  }
}

}  // namespace
}  // namespace tray
