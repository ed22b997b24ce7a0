// The main window and the small queries beside it, on the simulated desktop: the commands as the views send
// them, the Linux presence applied by the window layer as the task-bar hint and a present, and the icon
// cache in front of the bridge's writer.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "application/app_context/app_context.hpp"
#include "application/commands/commands.hpp"
#include "application/commands/window_commands.hpp"
#include "application/commands/window_commands_testing.hpp"
#include "application/main_window/main_window.hpp"
#include "application/main_window/main_window_testing.hpp"
#include "command_harness.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/linux/linux_app_presence.hpp"
#include "platform/sim/sim_platform.hpp"
#include "test_support.hpp"

namespace main_window {
namespace {

using platform::ActivationPolicy;
using Call = platform::SimAppPresence::Call;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;
using vq::json::Value;

const Call ACCESSORY{Call::Kind::SetPolicy, ActivationPolicy::Accessory};
const Call REGULAR{Call::Kind::SetPolicy, ActivationPolicy::Regular};
const Call ACTIVATE{Call::Kind::Activate};

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() {
    settings::reset_user_settings_for_tests();
    reset_window_layer_for_tests();
    EXPECT_TRUE(desktop().set_up_web(platform::WebSetup{}));
    auto layout = app_context::window_layout("main");
    layout->visible = false;
    EXPECT_TRUE(desktop().create_window(*layout));
    context.app = app.handle();
    context.state = runtime;
    context.platform = sim.get();
  }
  ~MainWindowTest() override {
    reset_window_layer_for_tests();
    commands::reset_app_icon_writer_for_tests();
    settings::reset_user_settings_for_tests();
  }

  platform::SimDesktopShell& desktop() { return sim->sim_desktop_shell(); }
  platform::WindowState main() { return *desktop().window("main"); }
  std::vector<Call> presence_calls() { return sim->sim_app_presence().calls(); }
  void hide_dock_icon(bool hide) {
    ASSERT_TRUE(settings::USER_SETTINGS.change_checked(
        [&](settings::UserSettings& s) { s.general.hide_dock_icon = hide; }));
  }

  commands::Answer call(std::string_view window, std::string_view name, std::string_view args = "{}") {
    return testing_support::call_inline(table, context, window, name, args);
  }

  Value ok(std::string_view window, std::string_view name, std::string_view args = "{}") {
    auto a = call(window, name, args);
    EXPECT_TRUE(a) << name << ": " << a.error().dump();
    return a ? *a : Value("rejected");
  }

  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app{emitter};
  std::unique_ptr<platform::SimPlatform> sim = platform::make_sim_platform();
  state::SharedRuntimeState runtime = state::make_runtime_state();
  commands::Context context;
  commands::CommandTable table = commands::default_command_table();
};

TEST_F(MainWindowTest, HidingTwiceUnmapsOnceAndLeavesTheTaskBarBothTimes) {
  ASSERT_TRUE(desktop().show("main", true));
  EXPECT_EQ(ok("main", "hide_main_window"), Value());
  EXPECT_FALSE(main().visible);
  EXPECT_TRUE(main().layout.skip_taskbar);
  EXPECT_EQ(ok("main", "hide_main_window"), Value());
  EXPECT_FALSE(main().visible);
  EXPECT_EQ(presence_calls(), (std::vector<Call>{ACCESSORY, ACCESSORY}));

  // Without a main window only the policy changes.
  ASSERT_TRUE(desktop().close("main"));
  EXPECT_EQ(ok("main", "hide_main_window"), Value());
  EXPECT_EQ(presence_calls().size(), 3u);
}

TEST_F(MainWindowTest, ASettingsSectionShowsTheWindowWithOrWithoutItsTaskBarEntry) {
  struct Case {
    bool hide_icon;
    Call policy;
  } cases[] = {{true, ACCESSORY}, {false, REGULAR}};
  int presents = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hide_icon);
    hide_dock_icon(c.hide_icon);
    emitter->clear();
    ASSERT_TRUE(desktop().hide("main"));
    const size_t before = presence_calls().size();
    EXPECT_EQ(ok("translate", "open_settings_section", R"({"section": "general"})"), Value());
    EXPECT_TRUE(main().visible);
    EXPECT_EQ(desktop().focused(), std::optional<std::string>("main"));
    EXPECT_EQ(desktop().presents("main"), ++presents);
    EXPECT_EQ(main().layout.skip_taskbar, c.hide_icon);
    const auto calls = presence_calls();
    EXPECT_EQ(std::vector<Call>(calls.begin() + before, calls.end()),
              (std::vector<Call>{c.policy, ACTIVATE}));
    EXPECT_EQ(emitter->texts(NAVIGATE_SETTINGS_EVENT), std::vector<std::string>{"general"});
    ASSERT_EQ(emitter->events().size(), 1u);
    EXPECT_FALSE(emitter->events()[0].window);  // every window
  }
}

// The Linux presence keeps the wish and the activation; the window layer applies what it holds.
TEST_F(MainWindowTest, TheWindowLayerAppliesThePresenceItReads) {
  platform::LinuxAppPresence presence;
  install_window_layer({.policy = [&] { return presence.activation_policy(); },
                        .take_activation = [&] { return presence.take_activation_request(); },
                        .hide_translate_window = {}});
  Env env{&desktop(), &presence, &settings::USER_SETTINGS, app.handle()};

  hide_dock_icon(true);
  show_main_window(env);
  EXPECT_TRUE(main().visible);
  EXPECT_TRUE(main().layout.skip_taskbar);
  EXPECT_EQ(desktop().presents("main"), 1);
  EXPECT_FALSE(presence.take_activation_request());  // the show took it

  hide_dock_icon(false);
  show_main_window(env);
  EXPECT_FALSE(main().layout.skip_taskbar);
  EXPECT_EQ(desktop().presents("main"), 2);

  ASSERT_TRUE(hide_main_window(env));
  EXPECT_FALSE(main().visible);
  EXPECT_TRUE(main().layout.skip_taskbar);
  EXPECT_EQ(presence.activation_policy(), ActivationPolicy::Accessory);
}

// A settings change while the window is shown reaches the window through the same layer.
TEST_F(MainWindowTest, APresenceChangedWhileShownIsAppliedToTheWindow) {
  platform::LinuxAppPresence presence;
  apply_presence(desktop());  // no layer: nothing to read
  EXPECT_FALSE(main().layout.skip_taskbar);
  install_window_layer({.policy = [&] { return presence.activation_policy(); },
                        .take_activation = [&] { return presence.take_activation_request(); },
                        .hide_translate_window = {}});
  ASSERT_TRUE(desktop().show("main", true));
  presence.set_activation_policy(ActivationPolicy::Accessory);
  presence.activate_ignoring_other_apps();
  apply_presence(desktop());
  EXPECT_TRUE(main().layout.skip_taskbar);
  EXPECT_EQ(desktop().presents("main"), 1);
  presence.set_activation_policy(ActivationPolicy::Regular);
  apply_presence(desktop());
  EXPECT_FALSE(main().layout.skip_taskbar);
  EXPECT_EQ(desktop().presents("main"), 1);  // no activation was asked for
}

TEST_F(MainWindowTest, ASessionDetailOpensInTheMainWindowAndHidesTheTranslationWindow) {
  std::vector<std::string> order;
  install_window_layer({.policy = {}, .take_activation = {}, .hide_translate_window = [&] {
                          order.push_back(std::string("hide translate; events ") +
                                          std::to_string(emitter->events().size()) + "; main " +
                                          (desktop().window("main")->visible ? "shown" : "hidden"));
                        }});
  EXPECT_EQ(ok("translate", "open_session_detail", R"({"id": "s-42"})"), Value());
  EXPECT_EQ(emitter->texts(OPEN_SESSION_EVENT), std::vector<std::string>{"s-42"});
  EXPECT_EQ(order, std::vector<std::string>{"hide translate; events 1; main shown"});
}

TEST_F(MainWindowTest, TheModesAndTheStatusAreAnswered) {
  EXPECT_EQ(vq::json::to_compact(ok("main", "get_modes")),
            R"([{"kind":"input","name":"input","outputTarget":"typeinto","triggerType":"holdkey"},)"
            R"({"kind":"translate","name":"translate","outputTarget":"overlay","triggerType":"toggle"}])");
  struct Case {
    state::ListeningStatus status;
    const char* answer;
  } cases[] = {{state::ListeningStatus::Idle, "idle"},
               {state::ListeningStatus::Listening, "listening"},
               {state::ListeningStatus::Stopping, "stopping"},
               {state::ListeningStatus::Failed, "failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    runtime->lock()->status = c.status;
    for (const char* window : {"main", "overlay", "notice"})
      EXPECT_EQ(ok(window, "get_status"), Value(c.answer));
  }
}

TEST_F(MainWindowTest, VisibilityFollowsTheWindow) {
  EXPECT_EQ(visibility(desktop()), services::WindowVisibility::Hidden);
  ASSERT_TRUE(desktop().show("main", false));
  EXPECT_EQ(visibility(desktop()), services::WindowVisibility::Visible);
  ASSERT_TRUE(desktop().minimize("main"));
  EXPECT_EQ(visibility(desktop()), services::WindowVisibility::Hidden);
  ASSERT_TRUE(desktop().close("main"));
  EXPECT_EQ(visibility(desktop()), services::WindowVisibility::Absent);
}

// ---- the icon cache -----------------------------------------------------------------------------------

struct WriterCall {
  std::string id;
  std::string path;
  int32_t size;
  bool operator==(const WriterCall&) const = default;
};

TEST_F(MainWindowTest, IconIdsThatCouldLeaveTheCacheReachNoWriter) {
  std::vector<WriterCall> calls;
  commands::install_app_icon_writer([&](const char* id, const char* path, int32_t size) {
    calls.push_back({id, path, size});
    return 1;
  });
  const std::string longest(128, 'a');
  struct Case {
    std::string id;
    bool asks;
  } cases[] = {{".x", false},       {"a/b", false}, {"", false},         {std::string(129, 'a'), false},
               {"\xC3\xA9", false}, {"..", false},  {"a b", false},      {"a\\b", false},
               {longest, true},     {"x", true},    {"org.ex-1_b", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    calls.clear();
    EXPECT_EQ(ok("main", "get_app_icon", vq::json::to_compact(Value::object({{"bundleId", c.id}}))), Value());
    EXPECT_EQ(calls.size(), c.asks ? 1u : 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(app.file("app-icons") / ".x.png"));
}

TEST_F(MainWindowTest, TheFirstCallWritesTheCacheAndTheSecondReadsItUnchanged) {
  std::vector<WriterCall> calls;
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "fake";
  commands::install_app_icon_writer([&](const char* id, const char* path, int32_t size) {
    calls.push_back({id, path, size});
    std::ofstream(path, std::ios::binary) << png;
    return 0;
  });
  const std::string file = (app.file("app-icons") / "org.example.Editor.png").string();
  Value bytes = Value::array();
  for (unsigned char b : png) bytes.push_back(b);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ok("main", "get_app_icon", R"({"bundleId": "org.example.Editor"})"), bytes);
    EXPECT_EQ(calls, (std::vector<WriterCall>{{"org.example.Editor", file, 48}}));
  }
}

TEST_F(MainWindowTest, AWriterFailureLeavesADebugLineAndAnswersNull) {
  // The debug log lives in the data folder named by the environment.
  testing_support::TempDir xdg;
  ::setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
  commands::install_app_icon_writer([](const char*, const char*, int32_t) { return 1; });
  EXPECT_EQ(ok("main", "get_app_icon", R"({"bundleId": "org.example.Gone"})"), Value());
  ::unsetenv("XDG_DATA_HOME");
  std::ifstream log(xdg.path() / "net.moorfen.voxquill" / "translate-debug.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("APP-ICON org.example.Gone failed code=1"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(app.file("app-icons") / "org.example.Gone.png"));
}

}  // namespace
}  // namespace main_window
