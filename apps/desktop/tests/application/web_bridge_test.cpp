// The page bridge over the simulated desktop: what a page's message becomes, which window a call is from,
// the built-ins each window gets, and where answers and events go (on a manual-clock loop queue, stepped by
// the test).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "application/app_context/app_context.hpp"
#include "application/bridge/bridge.hpp"
#include "application/overlay_panel/overlay_panel.hpp"
#include "application/overlay_panel/overlay_panel_testing.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "platform/sim/sim_desktop_shell.hpp"
#include "test_support.hpp"

namespace {

using vq::json::Value;

struct World {
  runtime::ManualClock clock;
  runtime::SerialQueue loop{"loop", clock};
  platform::SimDesktopShell desktop;
  commands::CommandTable table;
  std::vector<std::string> callers;
  std::vector<commands::CommandMessage> parked;  // async calls the test answers itself
  std::unique_ptr<bridge::WebBridge> web;

  World() {
    platform::WebSetup setup;
    setup.source = [](std::string_view) { return platform::PageResponse{}; };
    EXPECT_TRUE(desktop.set_up_web(std::move(setup)));
    // Test commands that every window may call: the bridge, not the table, is under test.
    constexpr commands::Windows ALL =
        commands::MAIN | commands::OVERLAY | commands::TRANSLATE | commands::NOTICE;
    table.add(commands::Declaration{"who", commands::Mode::Sync, {}, ALL, {}},
              [this](const commands::Context& c, const commands::Args&) {
                callers.push_back(c.window);
                return commands::answer(Value(c.window));
              });
    table.add(
        commands::Declaration{"slow", commands::Mode::Async, {}, ALL, {}},
        [](const commands::Context&, const commands::Args&) { return commands::answer(Value("late")); });
    bridge::WebBridge::Deps deps;
    deps.desktop = &desktop;
    deps.table = &table;
    // The async runtime is the test: it keeps the work and runs it when told.
    deps.spawn = [this](std::function<void()> work) { pending.push_back(std::move(work)); };
    deps.loop = &loop;
    deps.support_address = "feedback@moorfen.net";
    deps.give_back = [this] { ++given_back; };
    web = std::make_unique<bridge::WebBridge>(std::move(deps));
    web->attach();
    for (const char* label : {"main", "overlay", "notice", "translate"}) {
      auto layout = *app_context::window_layout(label);
      EXPECT_TRUE(desktop.create_window(layout)) << label;
    }
  }
  std::vector<std::function<void()>> pending;
  int given_back = 0;  // releases of free memory asked for

  std::vector<std::string> scripts(const std::string& label) {
    loop.run_until_idle();
    return desktop.scripts(label);
  }
};

TEST(WebBridgeTest, MalformedMessagesAreDroppedWithoutAnAnswer) {
  World w;
  const std::vector<std::string> bad = {
      "not json",
      "[1,2]",
      R"({"cmd":"who","args":{}})",
      R"({"id":-1,"cmd":"who","args":{}})",
      R"({"id":4294967296,"cmd":"who","args":{}})",
      R"({"id":1.5,"cmd":"who","args":{}})",
      R"({"id":"1","cmd":"who","args":{}})",
      R"({"voxquill-refused":"a call from another frame"})",
      R"({"voxquill-refused":"an untrusted message event","id":"1"})",
      // Texts that do not parse, where no single top-level id can be read either.
      R"({"cmd":"who","args":)" + std::string(300, '[') + std::string(300, ']') + "}",
      R"({"id":1,"id":2,"cmd":"who","args":{})",
      R"({"args":{"id":1},"cmd":"who","x":)" + std::string(300, '[') + std::string(300, ']') + "}",
      "[" + std::string(300, '[') + R"({"id":1})" + std::string(301, ']'),
      R"({"id":{"n":1},"cmd":"who")",
      // The desktop's stand-in for a message without a JSON form whose id was no number.
      R"({"voxquill-malformed":"no JSON form"})",
  };
  for (const auto& m : bad) {
    SCOPED_TRACE(m);
    w.desktop.page_posts("main", m);
  }
  EXPECT_TRUE(w.scripts("main").empty());
  EXPECT_TRUE(w.callers.empty());
  w.desktop.page_posts("main", R"({"id":4294967295,"cmd":"who","args":{}})");
  EXPECT_EQ(w.scripts("main"),
            (std::vector<std::string>{R"(window.__voxquill.__resolve(4294967295,true,"main"))"}));
}

TEST(WebBridgeTest, AMalformedCallWithAnIdIsAnsweredWithWhy) {
  World w;
  struct Case {
    std::string message;
    std::string answer;
    bool prefix = false;  // the answer begins so (the rest is the JSON reader's position)
  };
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":7,"args":{}})",
       R"(window.__voxquill.__resolve(1,false,"malformed call: no string cmd"))"},
      {R"({"id":2,"cmd":"who"})", R"(window.__voxquill.__resolve(2,false,"malformed call: no object args"))"},
      {R"({"id":3,"cmd":"who","args":[]})",
       R"(window.__voxquill.__resolve(3,false,"malformed call: no object args"))"},
      {R"({"id":4,"cmd":"who","args":{"a":)" + deep + "}}",
       R"(window.__voxquill.__resolve(4,false,"malformed call: not JSON: nested deeper than 256 levels at )",
       true},
      {R"({"cmd":"who","args":{"a":)" + deep + R"(},"id":5})",
       R"(window.__voxquill.__resolve(5,false,"malformed call: not JSON: nested deeper than 256 levels at )",
       true},
      {R"({"id":6,"cmd":"who","args":{)",
       R"(window.__voxquill.__resolve(6,false,"malformed call: not JSON: )", true},
      {R"({"id":7,"cmd":"who","cmd":"x","args":{}})",
       R"(window.__voxquill.__resolve(7,false,"malformed call: not JSON: )", true},
      {R"({"voxquill-malformed":"no JSON form: JSON.stringify cannot serialize cyclic structures.","id":8})",
       R"(window.__voxquill.__resolve(8,false,"malformed call: no JSON form: JSON.stringify cannot serialize )"
       R"(cyclic structures."))"},
      // What the relay refused, with the call's id: the call settles with why, and no command runs.
      {R"({"voxquill-refused":"a call from another frame","id":9})",
       R"(window.__voxquill.__resolve(9,false,"refused call: a call from another frame"))"},
      {R"({"voxquill-refused":"an untrusted message event","id":10,"cmd":"who","args":{}})",
       R"(window.__voxquill.__resolve(10,false,"refused call: an untrusted message event"))"},
      {R"({"voxquill-refused":"a call from another frame","id":11,"args":)" + deep + "}",
       R"(window.__voxquill.__resolve(11,false,"malformed call: not JSON: nested deeper than 256 levels at )",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 80));
    w.desktop.page_posts("main", c.message);
    const auto s = w.scripts("main");
    ASSERT_FALSE(s.empty());
    if (c.prefix)
      EXPECT_TRUE(s.back().starts_with(c.answer)) << s.back();
    else
      EXPECT_EQ(s.back(), c.answer);
  }
  EXPECT_EQ(w.scripts("main").size(), cases.size()) << "one answer a call";
  EXPECT_TRUE(w.callers.empty());
}

// A large call (10^5 keys, over a megabyte of text) hands the memory it left free back to the system once,
// after it was answered: at once for a synchronous command, with the answer for an asynchronous one, whose
// task held the arguments until then; also when it could not be read. A small call asks for nothing.
TEST(WebBridgeTest, ALargeCallHandsItsMemoryBackOnceAnswered) {
  World w;
  std::string keys;
  for (int i = 0; i < 100000; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  ASSERT_GE(keys.size(), bridge::BIG_CALL);
  w.desktop.page_posts("main", R"({"id":1,"cmd":"who","args":{"word":"x"}})");
  EXPECT_EQ(w.scripts("main").size(), 1u);
  EXPECT_EQ(w.given_back, 0);

  w.desktop.page_posts("main", R"({"id":2,"cmd":"who","args":{)" + keys + "}}");
  EXPECT_EQ(w.scripts("main").back(), R"(window.__voxquill.__resolve(2,true,"main"))");
  EXPECT_EQ(w.given_back, 1);

  w.desktop.page_posts("main", R"({"id":3,"cmd":"slow","args":{)" + keys + "}}");
  EXPECT_EQ(w.given_back, 2);  // its text is gone; its arguments wait with the task
  ASSERT_EQ(w.pending.size(), 1u);
  w.pending.front()();
  w.pending.clear();
  EXPECT_EQ(w.scripts("main").back(), R"(window.__voxquill.__resolve(3,true,"late"))");
  EXPECT_EQ(w.given_back, 3);

  w.desktop.page_posts("main", R"({"cmd":"who","args":{)" + keys + "}}");  // no id: dropped
  EXPECT_EQ(w.given_back, 4);
}

TEST(WebBridgeTest, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* what;
    std::string json;
    std::string repaired;
  };
  const std::vector<Case> cases = {
      {"a lone high half", R"({"a":"x\ud83d"})", R"({"a":"x\ufffd"})"},
      {"a lone low half", R"({"a":"\ude00y"})", R"({"a":"\ufffdy"})"},
      {"two high halves", R"({"a":"\uD83D\uD83D\uDE00"})", R"({"a":"\ufffd\uD83D\uDE00"})"},
      {"a pair stays", R"({"a":"\ud83d\ude00"})", R"({"a":"\ud83d\ude00"})"},
      {"a half in a key", R"({"\ud800":1})", R"({"\ufffd":1})"},
      {"an escaped backslash before u", R"({"a":"\\ud800"})", R"({"a":"\\ud800"})"},
      {"other escapes", R"({"a":"\"\n\u0041"})", R"({"a":"\"\n\u0041"})"},
      {"outside strings", R"({"a":1} \ud800)", R"({"a":1} \ud800)"},
      {"invalid UTF-8", "{\"a\":\"\xff\"}", "{\"a\":\"\xEF\xBF\xBD\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bridge::repair_json_text(c.json), c.repaired);
  }
  // A vocabulary word with a cut emoji reaches its command and is answered.
  World w;
  w.desktop.page_posts("main", R"({"id":5,"cmd":"who","args":{"word":"ok\ud83d"}})");
  EXPECT_EQ(w.scripts("main"), (std::vector<std::string>{R"(window.__voxquill.__resolve(5,true,"main"))"}));
}

TEST(WebBridgeTest, TheCallerIsTheSendingViewWhateverThePageWrites) {
  World w;
  w.desktop.page_posts("overlay",
                       R"({"id":1,"cmd":"who","args":{"window":"notice","context":{"window":"notice"}}})");
  EXPECT_EQ(w.callers, (std::vector<std::string>{"overlay"}));
  EXPECT_EQ(w.scripts("overlay"),
            (std::vector<std::string>{R"(window.__voxquill.__resolve(1,true,"overlay"))"}));
  EXPECT_TRUE(w.scripts("notice").empty());
}

TEST(WebBridgeTest, AnUnknownCommandIsRejected) {
  World w;
  w.desktop.page_posts("main", R"({"id":3,"cmd":"nope","args":{}})");
  EXPECT_EQ(w.scripts("main"),
            (std::vector<std::string>{R"(window.__voxquill.__resolve(3,false,"unknown command `nope`"))"}));
  // A name of a megabyte is quoted by its first characters only, a built-in's too.
  for (const std::string prefix : {"", "frame:"}) {
    SCOPED_TRACE(prefix);
    const std::string name = prefix + std::string(1 << 20, 'n');
    w.desktop.page_posts("main", R"({"id":4,"cmd":")" + name + R"(","args":{}})");
    EXPECT_EQ(w.scripts("main").back(),
              "window.__voxquill.__resolve(4,false,\"unknown command `" + name.substr(0, 64) + "…`\")");
  }
}

TEST(WebBridgeTest, AClosedViewDropsItsAnswerEvenWhenANewViewTakesItsLabel) {
  World w;
  w.desktop.page_posts("translate", R"({"id":9,"cmd":"slow","args":{}})");
  ASSERT_EQ(w.pending.size(), 1u);
  ASSERT_TRUE(w.desktop.close("translate"));
  ASSERT_TRUE(w.desktop.create_window(*app_context::window_layout("translate")));
  w.desktop.page_posts("translate", R"({"id":1,"cmd":"who","args":{}})");
  w.pending[0]();  // the old view's answer comes now
  EXPECT_EQ(w.scripts("translate"),
            (std::vector<std::string>{R"(window.__voxquill.__resolve(1,true,"translate"))"}))
      << "the new view gets only its own answer";

  // An answer while the view is open reaches it, on the loop and not before.
  w.desktop.page_posts("main", R"({"id":2,"cmd":"slow","args":{}})");
  w.pending[1]();
  EXPECT_TRUE(w.desktop.scripts("main").empty());
  EXPECT_EQ(w.scripts("main"), (std::vector<std::string>{R"(window.__voxquill.__resolve(2,true,"late"))"}));
}

TEST(WebBridgeTest, BuiltinsArePerWindowAndDeniedByDefault) {
  struct Case {
    const char* window;
    const char* cmd;
    const char* args;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"main", "frame:start_dragging", "{}", true},
      {"main", "frame:minimize", "{}", true},
      {"main", "frame:set_title", R"({"title":"Set up Voxquill"})", true},
      {"main", "frame:version", "{}", true},
      {"main", "frame:open_url",
       R"({"url":"mailto:feedback@moorfen.net?subject=Voxquill%200.0.4%20feedback"})", true},
      {"main", "frame:open_url", R"({"url":"mailto:feedback@moorfen.net?attach=/etc/passwd"})", false},
      {"translate", "frame:start_dragging", "{}", true},
      {"translate", "frame:minimize", "{}", false},
      {"translate", "frame:version", "{}", false},
      {"overlay", "frame:start_dragging", "{}", false},
      {"overlay", "frame:version", "{}", false},
      {"notice", "frame:set_title", R"({"title":"x"})", false},
      {"notice", "frame:open_url", R"({"url":"mailto:a@b.c"})", false},
  };
  World w;
  int id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.cmd);
    ++id;
    w.desktop.page_posts(
        c.window, R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + c.cmd + R"(","args":)" + c.args + "}");
    const auto s = w.scripts(c.window);
    ASSERT_FALSE(s.empty());
    const std::string head =
        "window.__voxquill.__resolve(" + std::to_string(id) + "," + (c.allowed ? "true" : "false");
    EXPECT_EQ(s.back().rfind(head, 0), 0u) << s.back();
  }
  EXPECT_EQ(w.desktop.window("main")->layout.title, "Set up Voxquill");
  EXPECT_EQ(w.desktop.drags("main"), 1);
  EXPECT_EQ(w.desktop.drags("translate"), 1);
  EXPECT_EQ(w.desktop.drags("overlay"), 0);
  EXPECT_EQ(w.desktop.opened(),
            (std::vector<std::string>{"mailto:feedback@moorfen.net?subject=Voxquill%200.0.4%20feedback"}));
}

TEST(WebBridgeTest, EventsGoToEveryWindowOrTheOneNamed) {
  World w;
  ASSERT_TRUE(w.web->emit_all("voxquill://status", Value("listening")));
  ASSERT_TRUE(w.web->emit_to("notice", "voxquill://notice-pointer", Value{{"x", 1}}));
  EXPECT_FALSE(w.web->emit_to("nowhere", "voxquill://status", Value("idle")));
  const std::string all = R"(window.__voxquill.__emit("voxquill://status","listening"))";
  for (const char* label : {"main", "overlay", "translate"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(w.scripts(label), (std::vector<std::string>{all}));
  }
  EXPECT_EQ(
      w.scripts("notice"),
      (std::vector<std::string>{all, R"(window.__voxquill.__emit("voxquill://notice-pointer",{"x":1}))"}));
}

// The level and its like go to a window only while it is drawn. The pill is never hidden between dictations:
// it fades out (opacity 0, still mapped), and a faded pill is sent nothing. Here through the overlay's own
// show and fade, a dictation and then a live-translation session's levels.
TEST(WebBridgeTest, TheLevelSkipsAHiddenWindowAndThePillThatFadedOut) {
  using namespace std::chrono_literals;
  World w;
  testing_support::ScopedAppHandle app(
      std::shared_ptr<app::EventEmitter>(std::shared_ptr<void>(), w.web.get()));
  overlay_panel::PanelDeps deps;
  deps.desktop = &w.desktop;
  deps.queue = &w.loop;
  auto panel = std::make_shared<overlay_panel::OverlayPanel>(std::move(deps));
  overlay_panel::install(panel);
  struct Uninstall {
    ~Uninstall() { overlay_panel::uninstall_for_tests(); }
  } uninstall;
  // As at start-up: the native pill is placed and hidden.
  panel->attach_native();
  panel->post_position(540, 210);
  overlay::hide_overlay(app.handle());
  ASSERT_TRUE(w.desktop.hide("main"));  // as it often is while a session runs
  w.clock.advance(200ms);
  w.loop.run_until_idle();
  // Only what is due: the queue's delayed steps (the fade) wait for the clock.
  const auto levels = [&w](const char* label) {
    w.loop.run_due();
    size_t n = 0;
    for (const std::string& script : w.desktop.scripts(label))
      n += script.find("voxquill://amplitude") != std::string::npos;
    return n;
  };
  const auto level = [&app] { dictation_pipeline::emit_ui_amplitude(app.handle(), 0.1f); };

  // A dictation: the pill comes up and draws the level; the main window is hidden and gets none.
  overlay::show_overlay(app.handle());
  w.loop.run_due();
  level();
  EXPECT_EQ(levels("overlay"), 1u);
  EXPECT_EQ(levels("main"), 0u);
  // It ends: the pill stays drawn until its fade, 200 ms later.
  overlay::hide_overlay(app.handle());
  w.loop.run_due();
  w.clock.advance(199ms);
  w.loop.run_due();
  level();
  EXPECT_EQ(levels("overlay"), 2u);
  w.clock.advance(1ms);
  w.loop.run_due();
  ASSERT_EQ(w.desktop.window("overlay")->opacity, 0.0);
  ASSERT_TRUE(w.desktop.window("overlay")->visible);  // faded, not unmapped

  // A session: its levels reach neither the faded pill nor the hidden main window, until main is shown.
  for (int i = 0; i < 25; ++i) level();
  EXPECT_EQ(levels("overlay"), 2u);
  EXPECT_EQ(levels("main"), 0u);
  ASSERT_TRUE(w.desktop.show("main", false));
  level();
  EXPECT_EQ(levels("main"), 1u);
  EXPECT_EQ(levels("overlay"), 2u);
  ASSERT_TRUE(w.desktop.minimize("main"));
  level();
  EXPECT_EQ(levels("main"), 1u);
  EXPECT_FALSE(w.web->emit_to_shown("nowhere", "voxquill://amplitude", Value(0.5)));
}

TEST(WebBridgeTest, AnswersAndEventsRepairInvalidUtf8) {
  const std::string bad =
      "a\xff"
      "b";
  EXPECT_EQ(bridge::emit_script("voxquill://log", Value(bad)),
            "window.__voxquill.__emit(\"voxquill://log\",\"a\xEF\xBF\xBD"
            "b\")");
  EXPECT_EQ(bridge::resolve_script(5, false, Value(bad)),
            "window.__voxquill.__resolve(5,false,\"a\xEF\xBF\xBD"
            "b\")");
}

}  // namespace
