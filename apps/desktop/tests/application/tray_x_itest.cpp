// The tray on the real desktop stack: AppIndicator and GTK under Xvfb, on a private session bus where the
// test plays the tray host (a StatusNotifierWatcher of its own). The host reads the menu through dbusmenu as
// a panel would: the ten entries in both languages and for the language rule's cases, the chosen entry's
// action, the offline switch (saved, announced, rebuilt), the click stamp of the menu's opening; and with no
// host on the bus, one debug line and a tray that still works.
#include <gtest/gtest.h>
#include <atomic>
#include <functional>

#include <map>
#include <mutex>

#include "application/commands/settings_commands.hpp"
#include "application/tray/tray.hpp"
#include "application/tray/tray_testing.hpp"
#include "base/services/services_testing.hpp"
#include "mpris_player.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/linux/glib/main_context_thread.hpp"
#include "platform/linux/linux_tray_icon.hpp"
#include "platform/linux/linux_tray_icon_testing.hpp"
#include "sni_watcher.hpp"
#include "test_support.hpp"
#include "voxquill_process.hpp"

namespace tray {
namespace {

// The host and the item talk over the session bus, beside a program that starts its web views: on a busy
// machine an answer takes seconds, so every wait here has a generous bound (passing runs do not wait it out).
bool eventually(const std::function<bool()>& done) {
  return testing_support::eventually(done, std::chrono::seconds(30));
}
using testing_support::SniWatcher;

// An entry as the host shows it: kind ("-" separator, "x" check item, "." plain), text, enabled, checked.
struct Row {
  std::string kind, label;
  bool enabled = true, checked = false;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.kind << " '" << r.label << "' " << r.enabled << r.checked << "}";
}

std::vector<Row> rows(const std::vector<SniWatcher::Entry>& entries) {
  std::vector<Row> out;
  for (const auto& e : entries) {
    if (e.type == "separator") {
      out.push_back({"-", "", e.enabled, false});
      continue;
    }
    out.push_back({e.toggle_type == "checkmark" ? "x" : ".", e.label, e.enabled, e.toggle_state == 1});
  }
  return out;
}

const Row SEP{"-", ""};
// What a host shows for the default settings (online, hold Fn, translate Control), and in Chinese.
const std::vector<Row> ENGLISH{{".", "☁︎  Cloud recognition", false},
                               SEP,
                               {".", "Dictation\u2003\u2003Hold Right Ctrl"},
                               {".", "Live Translate\u2003\u2003Tap Ctrl"},
                               SEP,
                               {"x", "Offline mode", true, false},
                               SEP,
                               {".", "Settings…\u2003\u2003Ctrl+,"},
                               SEP,
                               {".", "Quit"}};
const std::vector<Row> CHINESE{{".", "☁︎  云端识别", false},
                               SEP,
                               {".", "输入\u2003\u2003按住 Right Ctrl"},
                               {".", "转译\u2003\u2003点按 Ctrl"},
                               SEP,
                               {"x", "离线模式", true, false},
                               SEP,
                               {".", "设置…\u2003\u2003Ctrl+,"},
                               SEP,
                               {".", "退出"}};

class TrayDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_user_settings_for_tests();
    services::reset_hooks_for_tests();
    reset_tray_for_tests();
    services::Hooks hooks;
    fill_tray_hooks(hooks);
    services::install_hooks(std::move(hooks));
  }
  void TearDown() override {
    reset_tray_for_tests();
    services::reset_hooks_for_tests();
    settings::reset_user_settings_for_tests();
  }

  vq::Result<void> start(TrayActions actions) {
    TrayEnv e{*icon,
              queue,
              clock,
              [this](std::string_view name) -> std::optional<std::string> {
                std::lock_guard lock(mu);
                auto it = vars.find(std::string(name));
                if (it == vars.end()) return std::nullopt;
                return it->second;
              },
              std::move(actions),
              [this](std::string_view line) {
                std::lock_guard lock(mu);
                lines.emplace_back(line);
              }};
    return setup_tray(std::move(e));
  }

  // The host's view once the item has registered.
  std::optional<std::vector<Row>> shown(SniWatcher& w) {
    auto l = w.layout();
    if (!l) return std::nullopt;
    return rows(*l);
  }
  // The dbusmenu id of the entry at `index` (separators count).
  std::int32_t entry_id(SniWatcher& w, size_t index) {
    auto l = w.layout();
    return l && index < l->size() ? (*l)[index].id : -1;
  }
  // Rebuilds from the queue until the host shows `want`.
  bool shows(SniWatcher& w, const std::vector<Row>& want) {
    std::optional<std::vector<Row>> last;
    const bool seen = eventually([&] {
      queue.run_due();
      w.pump();
      last = shown(w);
      return last == want;
    });
    if (!seen) ADD_FAILURE() << "the host shows " << (last ? ::testing::PrintToString(*last) : "nothing");
    return seen;
  }
  std::vector<std::string> lines_now() {
    std::lock_guard lock(mu);
    return lines;
  }

  std::shared_ptr<testing_support::RecordingEmitter> emitter =
      std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle handle{emitter};
  runtime::ManualClock clock;
  runtime::SerialQueue queue{"tray itest", clock};
  std::unique_ptr<platform::TrayIcon> icon = platform::make_linux_tray_icon();
  std::mutex mu;
  std::map<std::string, std::string> vars{{"LANG", "en_US.UTF-8"}};
  std::vector<std::string> lines;
};

TEST_F(TrayDesktopTest, TheHostReadsTheMenuInBothLanguagesAndByTheLanguageRule) {
  SniWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  ASSERT_TRUE(start({}));
  ASSERT_TRUE(eventually([&] {
    watcher.pump();
    return watcher.item().has_value();
  }));
  EXPECT_EQ(watcher.item()->second, platform::tray_item_path("main"));
  EXPECT_EQ(watcher.property("Id"), "main");
  EXPECT_EQ(watcher.property("Title"), "voxquill");
  EXPECT_EQ(watcher.property("Status"), "Active");
  ASSERT_TRUE(shows(watcher, ENGLISH));
  EXPECT_TRUE(lines_now().empty());  // a host is there: nothing to say

  struct Case {
    std::string ui;
    std::map<std::string, std::string> env;
    const std::vector<Row>* want;
  };
  const std::vector<Case> cases{
      {"zh", {{"LANG", "en_US.UTF-8"}}, &CHINESE}, {"system", {{"LANG", "zh_CN.UTF-8"}}, &CHINESE},
      {"system", {{"LC_ALL", "ZH_TW"}}, &CHINESE}, {"system", {{"LANG", "C"}, {"LC_ALL", "zh_CN"}}, &ENGLISH},
      {"en", {{"LANG", "zh_CN.UTF-8"}}, &ENGLISH}, {"system", {}, &ENGLISH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ui + " " + (c.env.count("LANG") ? c.env.at("LANG") : "-"));
    {
      std::lock_guard lock(mu);
      vars = c.env;
    }
    settings::with_settings_mut([&](settings::UserSettings& s) { s.general.ui_language = c.ui; });
    refresh_tray_menu();
    EXPECT_TRUE(shows(watcher, *c.want));
  }
}

TEST_F(TrayDesktopTest, AnEventReachesTheEntrysActionAndOpeningStampsTheClick) {
  SniWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  std::mutex called_mu;
  std::vector<std::string> called;
  auto note = [&](std::string what) {
    return [&, what] {
      EXPECT_TRUE(platform::glib::on_main_context_thread());  // handlers run on the GTK thread
      std::lock_guard lock(called_mu);
      called.push_back(what);
    };
  };
  TrayActions a;
  a.quit = note("quit");
  a.open_settings = note("settings");
  a.feature_dictation = note("dictation");
  a.feature_translate = note("translate");
  ASSERT_TRUE(start(a));
  ASSERT_TRUE(shows(watcher, ENGLISH));

  struct Case {
    size_t index;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{9, "quit"}, {7, "settings"}, {2, "dictation"}, {3, "translate"}}) {
    SCOPED_TRACE(c.want);
    {
      std::lock_guard lock(called_mu);
      called.clear();
    }
    ASSERT_TRUE(watcher.event(entry_id(watcher, c.index), "clicked"));
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(called_mu);
      return called == std::vector<std::string>{c.want};
    }));
  }

  // The menu's opening is the click: AboutToShow of the root, or its "opened" event.
  clock.advance(std::chrono::seconds(3));
  const auto want = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count());
  TRAY_CLICK_AT.store(0);
  ASSERT_TRUE(watcher.about_to_show(0));
  EXPECT_TRUE(eventually([&] { return TRAY_CLICK_AT.load() == want; }));
  TRAY_CLICK_AT.store(0);
  ASSERT_TRUE(watcher.event(0, "opened"));
  EXPECT_TRUE(eventually([&] { return TRAY_CLICK_AT.load() == want; }));
  // Opening an entry other than the root is no click.
  TRAY_CLICK_AT.store(0);
  ASSERT_TRUE(watcher.event(entry_id(watcher, 2), "opened"));
  ASSERT_TRUE(watcher.event(entry_id(watcher, 2), "hovered"));
  (void)platform::glib::run_on_main_context([] {});
  (void)platform::glib::run_on_main_context([] {});
  EXPECT_EQ(TRAY_CLICK_AT.load(), 0u);
}

TEST_F(TrayDesktopTest, TheOfflineSwitchSavesAnnouncesAndTheHostSeesTheRebuild) {
  SniWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  ASSERT_TRUE(start(process_actions(handle.handle(), state::make_runtime_state(), nullptr)));
  ASSERT_TRUE(shows(watcher, ENGLISH));
  const auto icon_before = watcher.property("IconName");

  ASSERT_TRUE(watcher.event(entry_id(watcher, 5), "clicked"));
  ASSERT_TRUE(emitter->wait_for(settings::PROVIDER_MODE_EVENT));
  EXPECT_EQ(emitter->texts(settings::PROVIDER_MODE_EVENT), std::vector<std::string>{"offline"});
  auto stored = settings::read_user_settings(
      *vq::json::parse(testing_support::read_file(handle.file("settings.json"))));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->provider.mode, settings::EngineMode::Offline);

  std::vector<Row> want = ENGLISH;
  want[0].label = "▣  On-device recognition";
  want[5].checked = true;
  EXPECT_TRUE(shows(watcher, want));
  // The badge went with the cloud: another image, written where the host looks for it.
  const auto icon_after = watcher.property("IconName");
  ASSERT_TRUE(icon_after);
  EXPECT_NE(icon_after, icon_before);
  const auto dir = watcher.property("IconThemePath");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(*dir) / (*icon_after + ".png")));
}

// AppIndicator can miss a host already on the bus: it never registers and keeps a reference to itself. The
// icon then gets a new indicator, which the host sees whole: the old one, though still held, left the bus
// (or the new one could not take its path); and the icon leaves the bus when destroyed.
TEST_F(TrayDesktopTest, AnIndicatorThatMissedTheHostIsReplacedAndLeavesTheBus) {
  SniWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  std::atomic<int> quits{0};
  TrayActions a;
  a.quit = [&] { ++quits; };
  platform::miss_next_tray_host_for_tests();
  ASSERT_TRUE(start(a));
  // The first indicator is replaced before it registers; the held one would keep the path from the next.
  ASSERT_TRUE(shows(watcher, ENGLISH));
  EXPECT_EQ(watcher.registrations(), 1);
  EXPECT_EQ(watcher.property("Id"), "main");
  ASSERT_TRUE(watcher.event(entry_id(watcher, 9), "clicked"));
  EXPECT_TRUE(eventually([&] { return quits.load() == 1; }));

  reset_tray_for_tests();
  icon.reset();
  EXPECT_TRUE(eventually([&] { return !watcher.property("Id"); }));
}

TEST_F(TrayDesktopTest, WithoutATrayHostOneDebugLineAndTheTrayStillWorks) {
  SniWatcher client(false);
  ASSERT_TRUE(client.ready());
  ASSERT_TRUE(start({}));
  EXPECT_TRUE(eventually([&] { return lines_now().size() == 1; }));
  // Everything the GTK thread had to do is done; still the one line.
  (void)platform::glib::run_on_main_context([] {});
  settings::with_settings_mut([](settings::UserSettings& s) { s.general.ui_language = "zh"; });
  refresh_tray_menu();
  EXPECT_EQ(queue.run_due(), 1u);
  (void)platform::glib::run_on_main_context([] {});
  EXPECT_EQ(lines_now(), std::vector<std::string>{std::string(NO_TRAY_HOST_LINE)});
}

TEST(TrayProgramTest, TheMenusQuitEndsTheProgramWithStatusZero) {
  SniWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  testing_support::TempDir home;
  std::map<std::string, std::string> env{{"HOME", home.path().string()}, {"VOXQUILL_PLATFORM", "linux"}};
  for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "PATH"}) {
    if (const char* v = std::getenv(name)) env[name] = v;
  }
  testing_support::VoxquillProcess program(env, home.path() / "out.txt");
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.wait_for("] INFO start-up complete", std::chrono::seconds(30))) << program.output();
  ASSERT_TRUE(eventually([&] {
    watcher.pump();
    return watcher.item().has_value();
  })) << program.output();
  std::optional<std::vector<SniWatcher::Entry>> layout;
  ASSERT_TRUE(eventually([&] {
    watcher.pump();
    layout = watcher.layout();
    return layout && layout->size() == 10;
  })) << program.output();
  EXPECT_EQ(layout->back().label, "Quit");
  // The program may end before it answers the event: only its exit tells.
  (void)watcher.event(layout->back().id, "clicked");
  EXPECT_EQ(program.wait_exit(std::chrono::seconds(10)), 0) << program.output();
  EXPECT_NE(program.output().find("] INFO quitting"), std::string::npos) << program.output();
}

}  // namespace
}  // namespace tray
