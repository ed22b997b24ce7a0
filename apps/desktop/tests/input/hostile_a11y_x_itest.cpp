// No application on the accessibility bus can hold up a read, a paste or the next paste, whatever its tree
// holds or its calls withhold: a private X server with its own accessibility bus (support/with_x_session.sh),
// the Linux roles, the GTK text fixture, an xterm and the hostile application of
// support/app_fixtures/hostile_a11y_app.py (connection names that are no D-Bus names, no answer at all,
// answers 700 ms late, a tree that loops, one 10,000 deep). Each read, and each paste into xterm, into the
// hostile application and into a GTK field beside it, ends within its bound, and the paste lock is free
// after each.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input/app_input/native.hpp"
#include "input/app_input/paste.hpp"
#include "mpris_player.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "platform/linux/linux_platform.hpp"
#include "test_support.hpp"
#include "text_fixture_process.hpp"

namespace {

using namespace std::chrono_literals;
using app_input::ClipboardPolicy;
using app_input::PasteOutcome;
using Steady = std::chrono::steady_clock;

const char* const MODES[] = {"malformed", "silent", "slow", "loop", "deep"};

// Runs `f` on a thread of its own and waits for it at most `limit`: a call that never returns fails the test
// instead of hanging it (its thread is left to the end of the process). Answers whether it returned, and how
// long it took.
struct Timed {
  bool returned = false;
  Steady::duration took{};
};
Timed run_within(const std::function<void()>& f, Steady::duration limit) {
  struct State {
    std::mutex mu;
    bool done = false;
    Steady::duration took{};
  };
  auto state = std::make_shared<State>();
  std::thread([state, f] {
    const auto t0 = Steady::now();
    f();
    std::lock_guard lock(state->mu);
    state->took = Steady::now() - t0;
    state->done = true;
  }).detach();
  const bool done = testing_support::eventually(
      [&] {
        std::lock_guard lock(state->mu);
        return state->done;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(limit));
  std::lock_guard lock(state->mu);
  return {done, state->took};
}

std::string ms(Steady::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

class HostileA11yX : public ::testing::Test {
 protected:
  HostileA11yX()
      : platform_(platform::make_linux_platform()),
        main_("main-x", runtime::real_clock()),
        desktop_{platform_->workspace(),     platform_->pasteboard(), platform_->keys(),
                 platform_->accessibility(), runtime::real_clock(),   main_} {}

  void SetUp() override { ASSERT_TRUE(fx_.ok()) << "the text fixture did not start"; }

  // The hostile application in `mode`, registered on the bus and shown; null when it did not come up.
  std::unique_ptr<testing_support::ChildProcess> hostile(const std::string& mode) {
    const char* dir = std::getenv("VOXQUILL_APP_FIXTURES");
    const auto ready = dir_ / ("ready-" + mode);
    auto app = std::make_unique<testing_support::ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", std::string(dir ? dir : ".") + "/hostile_a11y_app.py", ready.string(), mode});
    if (app->pid() <= 0) return nullptr;
    auto line = app->read_line(20s);
    if (!line || line->rfind("ready ", 0) != 0) return nullptr;
    return app;
  }

  // Brings a process to the front and waits until the workspace says so.
  bool to_front(pid_t pid) {
    return testing_support::eventually([&] {
      if (!desktop_.workspace.activate(pid)) return false;
      auto f = desktop_.workspace.frontmost();
      return f && f->pid == pid;
    });
  }

  app_input::PasteResult paste(const std::string& text) {
    return app_input::paste_text(desktop_, text, ClipboardPolicy::Restore, app_input::FrontmostTarget{},
                                 app_input::always_guard(), nullptr);
  }

  static bool lock_free() {
    std::unique_lock lock(app_input::paste_lock(), std::try_to_lock);
    return lock.owns_lock();
  }

  static std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  testing_support::TempDir dir_;
  std::unique_ptr<platform::Platform> platform_;
  runtime::SerialQueue main_;
  desktop::Desktop desktop_;
  testing_support::TextFixtureProcess fx_;
};

// Every read the paste, the learning watch and the focus probe make, asked of the hostile application's
// objects and of the desktop while it runs: each answers within the read's bound of 2 s (and a little), and
// within a caller's shorter bound when one is set. A name that is no D-Bus name is never called (GLib would
// refuse the call and never call back: the read waited for it for good).
TEST_F(HostileA11yX, EveryReadEndsWithinItsBound) {
  auto& ax = platform_->accessibility();
  for (const char* mode : MODES) {
    SCOPED_TRACE(mode);
    auto app = hostile(mode);
    ASSERT_TRUE(app) << "the hostile application did not come up";
    ASSERT_TRUE(to_front(app->pid()));
    struct Read {
      const char* name;
      std::function<void()> run;
      bool one_read = true;  // else many in turn (each one read above): timed under a caller's bound only
    };
    platform::AxElement root, focused;
    const std::vector<Read> reads = {
        {"application", [&] { root = ax.application(app->pid()); }},
        {"desktop-wide focus", [&] { (void)ax.system_focus(); }},
        {"focus of the application", [&] { focused = root ? ax.focused_of(root) : nullptr; }},
        {"focused window", [&] { (void)(root ? ax.focused_window(root).value : nullptr); }},
        {"children", [&] { (void)(root ? ax.children(root) : std::vector<platform::AxElement>{}); }},
        {"text fields",
         [&] { (void)(root ? ax.text_fields_in(root, 32) : std::vector<platform::AxElement>{}); }},
        {"role", [&] { (void)ax.string_attribute(focused ? focused : root, "AXRole"); }},
        {"text", [&] { (void)ax.text_state(focused ? focused : root); }},
        {"parent", [&] { (void)ax.parent(focused ? focused : root); }},
        {"web host's walk up",
         [&] {
           auto at = focused ? focused : root;
           for (int i = 0; i < 41 && at; ++i) at = ax.parent(at);
         },
         false},
        {"the paste's look at the focus", [&] { (void)ax_text::focused_element_in(desktop_, app->pid()); },
         false},
        {"the learning watch's look at the focus",
         [&] { (void)ax_text::focused_element(desktop_, app->pid()); }, false},
    };
    for (const Read& r : reads) {
      SCOPED_TRACE(r.name);
      const auto bound = 2500ms;
      if (r.one_read) {
        const auto t = run_within(r.run, bound + 10s);
        ASSERT_TRUE(t.returned) << "never returned";
        EXPECT_LT(t.took, bound) << ms(t.took);
      }
      // The same read under a caller's bound of 300 ms (what it finds is not kept).
      const auto kept_root = root, kept_focused = focused;
      const auto bounded = run_within(
          [&] {
            const platform::AxBound b(runtime::real_clock(), runtime::real_clock().now() + 300ms);
            r.run();
          },
          bound + 10s);
      ASSERT_TRUE(bounded.returned) << "never returned under a bound";
      root = kept_root;
      focused = kept_focused;
      EXPECT_LT(bounded.took, 300ms + 700ms) << ms(bounded.took);
    }
    app->stop();
  }
}

// Pastes while the hostile application runs: into an xterm (no tree of its own, so the desktop-wide focus is
// asked, the hostile application among the rest), into the hostile application itself, and into a GTK field
// beside it. Each is answered within the paste's bound, the lock is free after it, the xterm and the GTK
// field get their text, and the GTK field's paste is confirmed.
TEST_F(HostileA11yX, NoApplicationHoldsUpAPasteOrTheNextOne) {
  const auto typed = dir_ / "typed";
  testing_support::ChildProcess xterm(
      {"xterm", "-e", "/bin/sh", "-c", "stty raw -echo; exec cat > '" + typed.string() + "'"});
  ASSERT_GT(xterm.pid(), 0);
  ASSERT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(typed); }));
  // The paste's own bound: the activation, the looks, the pasteboard's save and write, the watch, and room
  // for the X server and the clipboard.
  const auto bound =
      700ms + app_input::LOOK_LIMIT + app_input::LATE_PASTE_LIMIT + app_input::WATCH_SLACK + 2s;
  std::string xterm_text;
  for (const char* mode : MODES) {
    SCOPED_TRACE(mode);
    auto app = hostile(mode);
    ASSERT_TRUE(app) << "the hostile application did not come up";
    struct Target {
      const char* name;
      pid_t pid;
    };
    ASSERT_EQ(fx_.ask("text entry 0 "), "ok");
    const std::vector<Target> targets = {
        {"xterm", xterm.pid()}, {"the hostile application", app->pid()}, {"a GTK field", fx_.pid()}};
    for (const Target& t : targets) {
      SCOPED_TRACE(t.name);
      if (t.pid == fx_.pid()) {
        ASSERT_TRUE(testing_support::focus_fixture_field(fx_, desktop_, "entry"));
      } else {
        ASSERT_TRUE(to_front(t.pid));
      }
      const std::string text = std::string(mode) + ".";
      app_input::PasteResult r;
      const auto timed = run_within([&] { r = paste(text); }, bound + 20s);
      ASSERT_TRUE(timed.returned) << "the paste never returned";
      EXPECT_LT(timed.took, bound) << ms(timed.took) << " -> " << app_input::outcome_name(r.outcome);
      std::cout << "paste into " << t.name << " beside the " << mode << " application: " << ms(timed.took)
                << ", " << app_input::outcome_name(r.outcome) << std::endl;
      EXPECT_TRUE(lock_free());
      if (t.pid == xterm.pid()) {
        xterm_text += text;
        EXPECT_TRUE(testing_support::eventually([&] { return contents(typed) == xterm_text; }))
            << contents(typed);
      }
      if (t.pid == fx_.pid()) {
        EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
        EXPECT_EQ(fx_.ask("get entry"), text);
      }
    }
    app->stop();
  }
  xterm.stop();
}

}  // namespace
