// The desktop-shell contract on the Linux backend: GTK windows with WebKit views on a private X server,
// pages served from memory; the probes make a page post on the page channel, load again, or lose its
// web process.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "contracts/desktop_shell_contract.hpp"
#include "platform/linux/glib/main_context_thread.hpp"
#include "platform/linux/gtk/linux_desktop_shell.hpp"
#include "platform/linux/gtk/linux_desktop_shell_testing.hpp"
#include "voxquill/json.hpp"
#include "x_capture.hpp"

namespace contracts {
namespace {

VOXQUILL_CONTRACT_BACKEND(DesktopShellContract, Linux, [] {
  std::shared_ptr<platform::DesktopShell> shell = platform::make_linux_desktop_shell();
  platform::WebSetup setup;
  setup.source = [](std::string_view path) {
    if (path != "/index.html") return platform::PageResponse{404, "text/plain", "not found", {}};
    return platform::PageResponse{200, "text/html", "<!doctype html><p>contract</p>", {}};
  };
  EXPECT_TRUE(shell->set_up_web(std::move(setup)));
  return DesktopShellSubject{
      shell,
      [shell](const std::string& label, const std::string& json) {
        const std::string text = vq::json::to_compact(vq::json::Value(json));
        EXPECT_TRUE(
            shell->run_script(label, "window.postMessage({'voxquill-ipc': JSON.parse(" + text + ")}, '*')"));
      },
      [shell](const std::string& label, bool reload) {
        if (reload) {
          EXPECT_TRUE(shell->run_script(label, "location.reload()"));
        } else {
          EXPECT_TRUE(platform::end_web_process_for_tests(*shell, label));
        }
      }};
});

// What the X server holds: the input shape the overlay's click-through relies on, and the corners.
TEST(LinuxDesktopShellTest, InputShapesReachTheXServer) {
  std::shared_ptr<platform::DesktopShell> shell = platform::make_linux_desktop_shell();
  platform::WebSetup setup;
  setup.source = [](std::string_view) {
    return platform::PageResponse{200, "text/html", "<p>shape</p>", {}};
  };
  ASSERT_TRUE(shell->set_up_web(std::move(setup)));
  platform::WindowLayout layout;
  layout.label = "overlay";
  layout.title = "shape probe";
  layout.width = 640;
  layout.height = 200;
  layout.take_focus = false;
  ASSERT_TRUE(shell->create_window(layout));
  using Rects = std::vector<platform::Rect>;
  struct Case {
    const char* what;
    std::optional<Rects> set;
    Rects seen;
  };
  const std::vector<Case> cases = {
      {"the pill only", Rects{{10, 10, 100, 40}}, Rects{{10, 10, 100, 40}}},
      {"nothing takes the pointer", Rects{}, Rects{}},
      {"the whole window again", std::nullopt, Rects{{0, 0, 640, 200}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(shell->set_input_shape("overlay", c.set));
    std::optional<Rects> got;
    EXPECT_TRUE(testing_support::eventually([&] {
      got = testing_support::window_input_shape("shape probe");
      return got && *got == c.seen;
    })) << (got ? std::to_string(got->size()) + " rectangles" : "no window");
  }
}

// The web processes that descend from this process (WebKit's helper processes are its children or theirs).
std::set<int> web_processes() {
  std::vector<std::pair<int, int>> all;  // pid, parent
  std::vector<std::string> names;
  if (DIR* dir = opendir("/proc")) {
    while (dirent* e = readdir(dir)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const auto open = line.find('(');
      const auto close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      int parent = 0;
      char state = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
      all.emplace_back(pid, parent);
      names.push_back(line.substr(open + 1, close - open - 1));
    }
    closedir(dir);
  }
  std::set<int> ours{static_cast<int>(getpid())};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : all)
      if (ours.count(parent) && ours.insert(pid).second) grew = true;
  }
  std::set<int> out;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (ours.count(all[i].first) && names[i].rfind("WebKitWebProces", 0) == 0) out.insert(all[i].first);
  return out;
}

// The windows' views run in one web process, each still its own sender for the bridge; and the first window's
// page (with what it pulls in) is served before the later windows' pages are asked for.
TEST(LinuxDesktopShellTest, TheViewsShareOneWebProcessAndTheFirstPageLoadsAlone) {
  std::shared_ptr<platform::DesktopShell> shell = platform::make_linux_desktop_shell();
  struct Served {
    std::mutex mu;
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> messages;  // label, json
  };
  auto served = std::make_shared<Served>();
  platform::WebSetup setup;
  setup.source = [served](std::string_view path) {
    {
      std::lock_guard lock(served->mu);
      served->paths.emplace_back(path);
    }
    const std::string post = "<script>window.postMessage({'voxquill-ipc': location.pathname}, '*')</script>";
    if (path == "/first.html")
      return platform::PageResponse{200,
                                    "text/html",
                                    "<!doctype html><link rel=stylesheet href=first.css>"
                                    "<script src=first.js></script>" +
                                        post,
                                    {}};
    if (path == "/first.css") return platform::PageResponse{200, "text/css", "p{color:red}", {}};
    if (path == "/first.js") return platform::PageResponse{200, "text/javascript", "window.x=1", {}};
    return platform::PageResponse{200, "text/html", "<!doctype html>" + post, {}};
  };
  ASSERT_TRUE(shell->set_up_web(std::move(setup)));
  shell->on_message([served](const std::string& label, std::string json) {
    std::lock_guard lock(served->mu);
    served->messages.emplace_back(label, std::move(json));
  });
  const std::set<int> before = web_processes();
  const std::vector<std::pair<std::string, std::string>> windows = {
      {"main", "first.html"}, {"overlay", "second.html"}, {"notice", "third.html"}};
  for (const auto& [label, page] : windows) {
    platform::WindowLayout layout;
    layout.label = label;
    layout.page = page;
    layout.width = 200;
    layout.height = 100;
    layout.visible = false;
    ASSERT_TRUE(shell->create_window(layout));
  }
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        std::lock_guard lock(served->mu);
        return served->messages.size() == windows.size();
      },
      std::chrono::seconds(30)));
  std::lock_guard lock(served->mu);
  std::set<std::pair<std::string, std::string>> got(served->messages.begin(), served->messages.end());
  const std::set<std::pair<std::string, std::string>> want = {
      {"main", "\"/first.html\""}, {"overlay", "\"/second.html\""}, {"notice", "\"/third.html\""}};
  EXPECT_EQ(got, want) << "each view is its own sender";
  auto at = [&](const std::string& path) {
    const auto it = std::find(served->paths.begin(), served->paths.end(), path);
    return it == served->paths.end() ? served->paths.size() : std::size_t(it - served->paths.begin());
  };
  for (const char* first : {"/first.css", "/first.js"})
    for (const char* later : {"/second.html", "/third.html"}) {
      SCOPED_TRACE(std::string(first) + " before " + later);
      EXPECT_LT(at(first), at(later));
    }
  std::set<int> added;
  for (int pid : web_processes())
    if (!before.count(pid)) added.insert(pid);
  EXPECT_EQ(added.size(), 1u) << "web processes for three views";
}

// A shell with one window, "overlay", whose page posts "up" once loaded and then whatever `post` makes it
// post. Every message is kept; one named "hold" keeps the GTK thread (where the message handler runs) until
// `release`.
class PostingOverlay {
 public:
  PostingOverlay() {
    platform::WebSetup setup;
    setup.source = [](std::string_view) {
      return platform::PageResponse{
          200,
          "text/html",
          "<!doctype html><script>window.postMessage({'voxquill-ipc': 'up'}, '*')</script>",
          {}};
    };
    set_up_ = shell->set_up_web(std::move(setup)).has_value();
    shell->on_message([gate = gate_](const std::string&, std::string json) {
      std::unique_lock lock(gate->mu);
      gate->messages.push_back(json);
      if (json != "\"hold\"") return;
      const int mine = ++gate->holds;
      gate->cv.wait(lock, [&] { return gate->released >= mine; });
    });
  }
  PostingOverlay(const PostingOverlay&) = delete;
  PostingOverlay& operator=(const PostingOverlay&) = delete;

  // The window made and its page loaded.
  bool up() {
    platform::WindowLayout layout;
    layout.label = "overlay";
    layout.page = "index.html#overlay";
    layout.width = 200;
    layout.height = 100;
    layout.take_focus = false;
    return set_up_ && shell->create_window(layout) &&
           testing_support::eventually([&] { return has("up"); }, std::chrono::seconds(60));
  }
  static std::string post(const std::string& name) {
    return "window.postMessage({'voxquill-ipc': '" + name + "'}, '*')";
  }
  bool has(const std::string& name) const {
    std::lock_guard lock(gate_->mu);
    return std::find(gate_->messages.begin(), gate_->messages.end(), "\"" + name + "\"") !=
           gate_->messages.end();
  }
  // The holds begun so far.
  int holds() const {
    std::lock_guard lock(gate_->mu);
    return gate_->holds;
  }
  // The oldest hold not yet let go, let go.
  void release() {
    std::lock_guard lock(gate_->mu);
    ++gate_->released;
    gate_->cv.notify_all();
  }

  std::shared_ptr<platform::DesktopShell> shell = platform::make_linux_desktop_shell();

 private:
  struct Gate {
    mutable std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> messages;
    int holds = 0;
    int released = 0;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  bool set_up_ = false;
};

// The level's way into a page: its script runs only while the window is drawn, never in a faded-out or
// hidden one (each script posts its name; the drawn one's arrival means the earlier ones had their turn).
TEST(LinuxDesktopShellTest, AScriptForADrawnWindowSkipsAFadedOrHiddenOne) {
  PostingOverlay o;
  ASSERT_TRUE(o.up());
  auto& shell = o.shell;
  ASSERT_TRUE(shell->show("overlay", false));
  ASSERT_TRUE(shell->set_opacity("overlay", 0.0));
  EXPECT_TRUE(shell->run_script_if_drawn("overlay", o.post("faded")));
  ASSERT_TRUE(shell->set_opacity("overlay", 1.0));
  ASSERT_TRUE(shell->hide("overlay"));
  EXPECT_TRUE(shell->run_script_if_drawn("overlay", o.post("hidden")));
  ASSERT_TRUE(shell->show("overlay", false));
  EXPECT_TRUE(shell->run_script_if_drawn("overlay", o.post("drawn")));
  EXPECT_TRUE(testing_support::eventually([&] { return o.has("drawn"); }, std::chrono::seconds(30)));
  EXPECT_FALSE(o.has("faded"));
  EXPECT_FALSE(o.has("hidden"));
  EXPECT_FALSE(shell->run_script_if_drawn("never-made", o.post("nowhere")));
}

// A script for a window that is not drawn is dropped on the caller's thread: while the GTK thread is busy (a
// message handler holds it), the call for a faded-out or a hidden window returns at once; the one for a drawn
// window still runs once the thread is free.
TEST(LinuxDesktopShellTest, AScriptForAWindowNotDrawnWaitsForNoGtkThread) {
  PostingOverlay o;
  ASSERT_TRUE(o.up());
  auto& shell = o.shell;
  struct Case {
    const char* name;
    std::function<bool()> make;
  };
  const Case cases[] = {
      {"faded", [&] { return shell->show("overlay", false) && shell->set_opacity("overlay", 0.0); }},
      {"hidden", [&] { return shell->set_opacity("overlay", 1.0) && shell->hide("overlay"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make());
    const int held = o.holds() + 1;
    ASSERT_TRUE(shell->run_script("overlay", o.post("hold")));
    ASSERT_TRUE(testing_support::eventually([&] { return o.holds() == held; }, std::chrono::seconds(30)));
    // Answered while the thread is still held: a call that waited for it would fail when its wait ran out.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::thread caller([&shell, returned, answered, script = o.post(c.name)] {
      answered->store(shell->run_script_if_drawn("overlay", script).has_value());
      returned->store(true);
    });
    EXPECT_TRUE(testing_support::eventually([&] { return returned->load(); }, std::chrono::seconds(30)));
    o.release();
    caller.join();
    EXPECT_TRUE(answered->load());
  }
  ASSERT_TRUE(shell->show("overlay", false));
  EXPECT_TRUE(shell->run_script_if_drawn("overlay", o.post("drawn")));
  EXPECT_TRUE(testing_support::eventually([&] { return o.has("drawn"); }, std::chrono::seconds(30)));
  EXPECT_FALSE(o.has("faded"));
  EXPECT_FALSE(o.has("hidden"));
}

// The shared web process crashing empties every window at once: every page loads again, each still its own
// sender.
TEST(LinuxDesktopShellTest, EveryPageComesBackAfterItsWebProcessCrashes) {
  std::shared_ptr<platform::DesktopShell> shell = platform::make_linux_desktop_shell();
  platform::WebSetup setup;
  setup.source = [](std::string_view) {
    return platform::PageResponse{
        200,
        "text/html",
        "<!doctype html><script>window.postMessage({'voxquill-ipc': location.pathname}, '*')</script>",
        {}};
  };
  ASSERT_TRUE(shell->set_up_web(std::move(setup)));
  auto messages = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  shell->on_message([messages](const std::string& label, std::string) {
    std::lock_guard lock(messages->first);
    messages->second.push_back(label);
  });
  const auto posted = [&](std::size_t n) {
    return testing_support::eventually(
        [&] {
          std::lock_guard lock(messages->first);
          return messages->second.size() >= n;
        },
        std::chrono::seconds(60));
  };
  const std::set<int> before = web_processes();
  for (const char* label : {"main", "overlay"}) {
    platform::WindowLayout layout;
    layout.label = label;
    layout.page = std::string(label) + ".html";
    layout.width = 200;
    layout.height = 100;
    layout.visible = false;
    ASSERT_TRUE(shell->create_window(layout));
  }
  ASSERT_TRUE(posted(2));
  std::set<int> added;
  for (int pid : web_processes())
    if (!before.count(pid)) added.insert(pid);
  ASSERT_EQ(added.size(), 1u);
  ASSERT_EQ(kill(*added.begin(), SIGKILL), 0);
  EXPECT_TRUE(posted(4)) << "the pages did not load again";
  std::lock_guard lock(messages->first);
  std::multiset<std::string> got(messages->second.begin(), messages->second.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"main", "main", "overlay", "overlay"}));
}

// A process whose GTK runs on the loop's own thread stops that loop as it exits, before the exit handlers
// that GTK's libraries registered as it started (the accessibility bridge closes its bus there) run under a
// dispatch, and waits for the thread to be over, its thread-local data freed: GLib frees its own there
// (heap corruption, seen once in 30 runs, when those frees ran beside the exit handlers). The handler here,
// registered before GTK starts, finds the context free and the thread's last destructor run.
std::atomic<bool> g_thread_data_freed{false};
struct ThreadData {
  ~ThreadData() {
    // Some work first, so that an exit that does not wait for the thread gets ahead of it.
    volatile std::uint64_t sum = 0;
    for (std::uint64_t i = 0; i < 20'000'000; ++i) sum = sum + i;
    g_thread_data_freed = true;
  }
};
TEST(MainContextThreadTest, TheDetachedLoopEndsBeforeEarlierExitHandlersRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (!platform::glib::run_on_main_context([] {
              static thread_local ThreadData data;
              (void)data;
            }))
          std::_Exit(4);
        std::atexit([] {
          if (!g_main_context_acquire(g_main_context_default())) std::_Exit(3);
          if (!g_thread_data_freed) std::_Exit(6);
        });
        if (!platform::glib::gtk_ready()) std::_Exit(5);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
}  // namespace
}  // namespace contracts
