// The desktop shell's contract: windows by label with the properties they were made with and the changes
// made since, refusals of bad specs and of calls on windows that do not exist (or no longer), window events,
// messages from a page carrying the label of the view that sent them, and the screens with the pointer.
// A page cannot be made to post through the interface, so each backend's subject brings a probe that makes
// the page of a window post a JSON value the way the page's own script would, and one that makes it go away.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "contracts/contract.hpp"
#include "mpris_player.hpp"  // testing_support::eventually
#include "platform/desktop_shell.hpp"

namespace contracts {

struct DesktopShellSubject {
  std::shared_ptr<platform::DesktopShell> shell;  // already set up for views
  std::function<void(const std::string& label, const std::string& json)> page_posts;
  // Makes the page of a window go away: its web process ends, or (`reload`) the page loads again.
  std::function<void(const std::string& label, bool reload)> page_ends;
};

class DesktopShellContract : public Contract<DesktopShellSubject> {
 protected:
  // Messages and events as they arrive (on the shell's loop).
  struct Log {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> messages;
    std::vector<platform::WindowEvent> events;
    bool has(platform::WindowEventKind kind, const std::string& label) {
      std::lock_guard lock(mu);
      for (const auto& e : events)
        if (e.kind == kind && e.label == label) return true;
      return false;
    }
    bool has_message(const std::string& label, const std::string& needle) {
      std::lock_guard lock(mu);
      for (const auto& [l, m] : messages)
        if (l == label && m.find(needle) != std::string::npos) return true;
      return false;
    }
  };

  std::shared_ptr<Log> listen() {
    auto log = std::make_shared<Log>();
    auto& s = subject();
    s.shell->on_message([log](const std::string& label, std::string json) {
      std::lock_guard lock(log->mu);
      log->messages.emplace_back(label, std::move(json));
    });
    s.shell->on_window_event([log](const platform::WindowEvent& e) {
      std::lock_guard lock(log->mu);
      log->events.push_back(e);
    });
    return log;
  }

  static platform::WindowLayout layout(std::string label, std::string page = "index.html") {
    platform::WindowLayout w;
    w.label = std::move(label);
    w.page = std::move(page);
    w.title = "Voxquill";
    w.width = 320;
    w.height = 240;
    w.take_focus = false;
    return w;
  }
};

// How long a window event may take to come back from the X server and the window manager on a busy machine.
inline constexpr std::chrono::seconds EVENT_BOUND{30};

TEST_P(DesktopShellContract, WindowsAreKnownByLabelWithTheirProperties) {
  auto& s = subject();
  auto main = layout("main");
  main.decorated = false;
  main.transparent = true;
  main.corner_radius = 16;
  auto overlay = layout("overlay", "index.html#overlay");
  overlay.keep_above = true;
  overlay.skip_taskbar = true;
  overlay.width = 640;
  overlay.height = 200;
  ASSERT_TRUE(s.shell->create_window(main));
  ASSERT_TRUE(s.shell->create_window(overlay));
  EXPECT_EQ(s.shell->windows(), (std::vector<std::string>{"main", "overlay"}));
  EXPECT_FALSE(s.shell->create_window(layout("main"))) << "a label names one window";

  auto m = s.shell->window("main");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->layout.title, "Voxquill");
  EXPECT_FALSE(m->layout.decorated);
  EXPECT_TRUE(m->layout.transparent);
  EXPECT_EQ(m->layout.corner_radius, 16);
  EXPECT_EQ(m->frame.width, 320);
  EXPECT_EQ(m->frame.height, 240);
  auto o = s.shell->window("overlay");
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->layout.keep_above);
  EXPECT_TRUE(o->layout.skip_taskbar);
  EXPECT_EQ(o->layout.page, "index.html#overlay");
  EXPECT_EQ(o->frame.width, 640);
  EXPECT_FALSE(s.shell->window("notice"));
}

TEST_P(DesktopShellContract, BadSpecsAreRefused) {
  auto& s = subject();
  struct Case {
    const char* what;
    std::function<void(platform::WindowLayout&)> spoil;
  };
  const std::vector<Case> cases = {
      {"empty label", [](auto& w) { w.label = ""; }},
      {"label with a space", [](auto& w) { w.label = "ma in"; }},
      {"no width", [](auto& w) { w.width = 0; }},
      {"negative height", [](auto& w) { w.height = -5; }},
      {"page on another origin", [](auto& w) { w.page = "https://example.com/index.html"; }},
      {"page as a file", [](auto& w) { w.page = "file:///etc/passwd"; }},
      {"page up the tree", [](auto& w) { w.page = "../index.html"; }},
      {"absolute page", [](auto& w) { w.page = "/index.html"; }},
      {"network path", [](auto& w) { w.page = "index.html//x"; }},
      {"corner radius too large", [](auto& w) { w.corner_radius = 500; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = layout("main");
    c.spoil(w);
    EXPECT_FALSE(s.shell->create_window(w));
  }
  EXPECT_TRUE(s.shell->windows().empty());
}

TEST_P(DesktopShellContract, ChangesShowInTheWindowState) {
  auto& s = subject();
  auto log = listen();
  ASSERT_TRUE(s.shell->create_window(layout("notice", "index.html#notice")));
  const std::string n = "notice";

  struct Opacity {
    double set;
    double seen;
  };
  for (const Opacity& c : std::vector<Opacity>{{0.5, 0.5}, {-1.0, 0.0}, {3.0, 1.0}, {0.0, 0.0}}) {
    SCOPED_TRACE(c.set);
    ASSERT_TRUE(s.shell->set_opacity(n, c.set));
    EXPECT_DOUBLE_EQ(s.shell->window(n)->opacity, c.seen);
  }

  using Shape = std::optional<std::vector<platform::Rect>>;
  for (const Shape& shape :
       std::vector<Shape>{Shape{{{10, 10, 100, 40}}}, Shape{std::vector<platform::Rect>{}}, std::nullopt}) {
    ASSERT_TRUE(s.shell->set_input_shape(n, shape));
    EXPECT_EQ(s.shell->window(n)->input_shape, shape);
  }
  EXPECT_FALSE(s.shell->set_input_shape(n, Shape{{{0, 0, -1, 10}}}));
  EXPECT_EQ(s.shell->window(n)->input_shape, std::nullopt) << "a refused shape changes nothing";

  ASSERT_TRUE(s.shell->set_keep_above(n, true));
  EXPECT_TRUE(s.shell->window(n)->layout.keep_above);
  ASSERT_TRUE(s.shell->set_title(n, "Set up Voxquill"));
  EXPECT_EQ(s.shell->window(n)->layout.title, "Set up Voxquill");

  ASSERT_TRUE(s.shell->hide(n));
  EXPECT_FALSE(s.shell->window(n)->visible);
  EXPECT_TRUE(testing_support::eventually([&] { return log->has(platform::WindowEventKind::Hidden, n); },
                                          EVENT_BOUND));
  ASSERT_TRUE(s.shell->show(n, false));
  EXPECT_TRUE(s.shell->window(n)->visible);
  EXPECT_TRUE(testing_support::eventually([&] { return log->has(platform::WindowEventKind::Shown, n); },
                                          EVENT_BOUND));
}

TEST_P(DesktopShellContract, CallsOnAWindowThatIsNotThereFail) {
  auto& s = subject();
  auto log = listen();
  ASSERT_TRUE(s.shell->create_window(layout("translate", "index.html#translate")));
  ASSERT_TRUE(s.shell->close("translate"));
  EXPECT_TRUE(testing_support::eventually(
      [&] { return log->has(platform::WindowEventKind::Closed, "translate"); }, EVENT_BOUND));
  EXPECT_FALSE(s.shell->window("translate"));
  for (const std::string label : {"translate", "never-made"}) {
    SCOPED_TRACE(label);
    EXPECT_FALSE(s.shell->run_script(label, "1"));
    EXPECT_FALSE(s.shell->show(label, false));
    EXPECT_FALSE(s.shell->hide(label));
    EXPECT_FALSE(s.shell->close(label));
    EXPECT_FALSE(s.shell->set_frame(label, {0, 0, 10, 10}));
    EXPECT_FALSE(s.shell->set_opacity(label, 1));
    EXPECT_FALSE(s.shell->set_input_shape(label, std::nullopt));
    EXPECT_FALSE(s.shell->set_keep_above(label, true));
    EXPECT_FALSE(s.shell->set_title(label, "x"));
    EXPECT_FALSE(s.shell->focus(label));
    EXPECT_FALSE(s.shell->minimize(label));
    EXPECT_FALSE(s.shell->start_drag(label));
  }
}

// A page that goes away while its window stays says so (Unloaded): when it loads again (Loaded follows) and
// when its web process ends.
TEST_P(DesktopShellContract, APageThatGoesAwaySaysSo) {
  auto& s = subject();
  auto log = listen();
  ASSERT_TRUE(s.shell->create_window(layout("overlay")));
  auto count = [&](platform::WindowEventKind kind) {
    std::lock_guard lock(log->mu);
    size_t n = 0;
    for (const auto& e : log->events) n += e.kind == kind && e.label == "overlay" ? 1 : 0;
    return n;
  };
  // A first page load starts the web process, which takes seconds on a busy machine: the bound is generous.
  ASSERT_TRUE(testing_support::eventually([&] { return count(platform::WindowEventKind::Loaded) == 1; },
                                          std::chrono::seconds(60)));
  const size_t gone = count(platform::WindowEventKind::Unloaded);
  s.page_ends("overlay", true);
  EXPECT_TRUE(testing_support::eventually([&] { return count(platform::WindowEventKind::Loaded) == 2; },
                                          std::chrono::seconds(60)));
  EXPECT_EQ(count(platform::WindowEventKind::Unloaded), gone + 1);
  s.page_ends("overlay", false);
  EXPECT_TRUE(testing_support::eventually(
      [&] { return count(platform::WindowEventKind::Unloaded) == gone + 2; }, EVENT_BOUND));
  EXPECT_EQ(count(platform::WindowEventKind::Loaded), 2u);
  EXPECT_TRUE(s.shell->window("overlay"));
}

TEST_P(DesktopShellContract, MessagesCarryTheLabelOfTheSendingView) {
  auto& s = subject();
  auto log = listen();
  ASSERT_TRUE(s.shell->create_window(layout("main")));
  ASSERT_TRUE(s.shell->create_window(layout("overlay", "index.html#overlay")));
  // A first page load starts the web process, which takes seconds on a busy machine: the bound is generous.
  for (const std::string label : {"main", "overlay"})
    ASSERT_TRUE(testing_support::eventually(
        [&] { return log->has(platform::WindowEventKind::Loaded, label); }, std::chrono::seconds(60)))
        << label;
  s.page_posts("overlay", R"({"id":7,"cmd":"get_status","args":{}})");
  s.page_posts("main", R"({"id":8,"cmd":"get_status","args":{"window":"overlay"}})");
  ASSERT_TRUE(testing_support::eventually([&] {
    std::lock_guard lock(log->mu);
    return log->messages.size() >= 2;
  }));
  EXPECT_TRUE(log->has_message("overlay", "\"id\":7"));
  EXPECT_TRUE(log->has_message("main", "\"id\":8")) << "what the page writes never names the sender";
  EXPECT_FALSE(log->has_message("overlay", "\"id\":8"));
}

TEST_P(DesktopShellContract, ScreensHoldThePointer) {
  auto& s = subject();
  const auto screens = s.shell->screens();
  ASSERT_FALSE(screens.empty());
  for (const auto& sc : screens) {
    EXPECT_GT(sc.frame.width, 0);
    EXPECT_GE(sc.scale, 1);
    EXPECT_LE(sc.visible.width, sc.frame.width);
  }
  const auto p = s.shell->pointer();
  ASSERT_TRUE(p);
  bool inside = false;
  for (const auto& sc : screens) inside = inside || sc.frame.contains(*p);
  EXPECT_TRUE(inside);
}

}  // namespace contracts
