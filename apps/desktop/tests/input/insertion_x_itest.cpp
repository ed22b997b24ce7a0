// Insertion into real GTK fields: the Linux workspace, pasteboard, keys and accessibility roles against a GTK
// fixture process on a private X server with its own accessibility bus (support/with_x_session.sh). There is
// no window manager, so the workspace falls back to the input focus and activation raises and focuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime/serial_queue.hpp"
#include "input/app_input/native.hpp"
#include "input/app_input/paste.hpp"
#include "input/send_key/send_key.hpp"
#include "mpris_player.hpp"
#include "platform/linux/a11y_bus.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/x11/primary_selection.hpp"
#include "test_support.hpp"
#include "text_fixture_process.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "x_windows.hpp"

namespace {

using app_input::ClipboardPolicy;
using app_input::PasteOutcome;

using Fixture = testing_support::TextFixtureProcess;

class InsertionX : public ::testing::Test {
 protected:
  InsertionX()
      : platform_(platform::make_linux_platform()),
        main_("main-x", runtime::real_clock()),
        desktop_{platform_->workspace(),     platform_->pasteboard(), platform_->keys(),
                 platform_->accessibility(), runtime::real_clock(),   main_} {}

  void SetUp() override { ASSERT_TRUE(fx_.ok()) << "the text fixture did not start"; }

  // Focuses a field and waits until the fixture is in front with that field focused.
  void focus(const std::string& field) {
    ASSERT_TRUE(testing_support::focus_fixture_field(fx_, desktop_, field))
        << "the fixture's " << field << " never got the focus";
  }

  app_input::PasteResult paste(const std::string& text, ClipboardPolicy policy) {
    return app_input::paste_text(desktop_, text, policy, app_input::FrontmostTarget{},
                                 app_input::always_guard(), nullptr);
  }

  // Starts an application that writes what it is typed to `out` (creating it once it runs) and waits until it
  // is in front, and with `field` until its focused field reads that text; null when it did not start or
  // never got there.
  std::unique_ptr<testing_support::ChildProcess> front_app(std::vector<std::string> argv,
                                                           const std::filesystem::path& out,
                                                           std::optional<std::string> field = std::nullopt) {
    auto app = std::make_unique<testing_support::ChildProcess>(std::move(argv));
    if (app->pid() <= 0) return nullptr;
    const bool front = testing_support::eventually([&] {
      if (!desktop_.workspace.activate(app->pid())) return false;
      auto f = desktop_.workspace.frontmost();
      if (!f || f->pid != app->pid() || !std::filesystem::exists(out)) return false;
      if (!field) return true;
      auto el = ax_text::focused_element_in(desktop_, app->pid());
      return el && el->value() == field;
    });
    return front ? std::move(app) : nullptr;
  }
  // An xterm whose shell writes what it is typed to `out`.
  std::unique_ptr<testing_support::ChildProcess> front_xterm(const std::filesystem::path& out) {
    return front_app({"xterm", "-e", "/bin/sh", "-c", "stty raw -echo; exec cat > '" + out.string() + "'"},
                     out);
  }
  // One of the application fixtures, run by Debian's Python (which has the toolkits' bindings).
  static std::vector<std::string> app_fixture(const std::string& script, std::vector<std::string> args) {
    const char* dir = std::getenv("VOXQUILL_APP_FIXTURES");
    std::vector<std::string> argv{"/usr/bin/python3", std::string(dir ? dir : ".") + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // Whether a window's name starts with `title`. Browsers name their windows in UTF-8 only (_NET_WM_NAME):
  // "<the page's title> — Mozilla Firefox", "<the page's title> - Chromium".
  static bool titled(const std::string& title) {
    std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(nullptr), XCloseDisplay);
    if (!d) return false;
    const testing_support::TolerantErrors tolerant(d.get());
    const Atom net_wm_name = XInternAtom(d.get(), "_NET_WM_NAME", False);
    return testing_support::find_window(d.get(), DefaultRootWindow(d.get()), [&](Window w) {
             Atom type = 0;
             int format = 0;
             unsigned long n = 0, after = 0;
             unsigned char* data = nullptr;
             if (XGetWindowProperty(d.get(), w, net_wm_name, 0, 1024, False, AnyPropertyType, &type, &format,
                                    &n, &after, &data) != Success ||
                 !data)
               return false;
             const bool match = std::string(reinterpret_cast<char*>(data), n).starts_with(title);
             XFree(data);
             return match;
           }) != 0;
  }
  // Waits until a browser shows its page titled `title` in front.
  bool page_in_front(pid_t browser, const std::string& title) {
    return testing_support::eventually(
        [&] {
          if (!titled(title) || !desktop_.workspace.activate(browser)) return false;
          auto f = desktop_.workspace.frontmost();
          return f && f->pid == browser;
        },
        std::chrono::seconds(30));
  }
  static std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::unique_ptr<platform::Platform> platform_;
  runtime::SerialQueue main_;
  desktop::Desktop desktop_;
  Fixture fx_;
};

TEST_F(InsertionX, FrontmostLaunchTimeAndActivationWithoutAWindowManager) {
  focus("entry");
  auto front = app_input::frontmost_app_info(desktop_);
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, fx_.pid());
  EXPECT_EQ(front->bundle_id, "Voxquill-text-fixture");
  auto t1 = app_input::process_start(desktop_, fx_.pid());
  auto t2 = app_input::process_start(desktop_, fx_.pid());
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1, t2);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
      978307200.0;
  EXPECT_NEAR(*t1, now, 120.0);

  Fixture other;
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.ask("focus entry"), "ok");
  EXPECT_TRUE(app_input::activate_pid(desktop_, fx_.pid()));
  front = app_input::frontmost_app_info(desktop_);
  ASSERT_TRUE(front);
  EXPECT_EQ(front->pid, fx_.pid());
}

TEST_F(InsertionX, PasteIntoAnEntryIsConfirmedAfterAnEmoji) {
  ASSERT_EQ(fx_.ask("text entry 3 ab😀cd"), "ok");
  focus("entry");
  auto r = paste("XY", ClipboardPolicy::KeepUnlessPasted);
  EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
  EXPECT_EQ(fx_.ask("get entry"), "ab😀XYcd");
}

// Two pastes with the focus moved to another field between them: each finds the field focused at its own
// time, its text and caret read together, and the text lands at that caret only.
TEST_F(InsertionX, EachPasteFindsTheFieldFocusedAtItsTime) {
  ASSERT_EQ(fx_.ask("text entry 2 abcd"), "ok");
  ASSERT_EQ(fx_.ask("text chat 1 hi"), "ok");
  focus("entry");
  EXPECT_EQ(paste("X", ClipboardPolicy::KeepUnlessPasted).outcome, PasteOutcome::Pasted);
  focus("chat");
  EXPECT_EQ(paste("Y", ClipboardPolicy::KeepUnlessPasted).outcome, PasteOutcome::Pasted);
  EXPECT_EQ(fx_.ask("get entry"), "abXcd");
  EXPECT_EQ(fx_.ask("get chat"), "hYi");
}

TEST_F(InsertionX, TerminalTakesCtrlShiftV) {
  ASSERT_EQ(fx_.ask("text terminal 2 $ "), "ok");
  focus("terminal");
  EXPECT_EQ(
      desktop_.keys.paste_stroke(fx_.pid()),
      (platform::KeyStroke{platform::KEY_V, platform::tap_flags::CONTROL | platform::tap_flags::SHIFT}));
  EXPECT_EQ(paste("ls", ClipboardPolicy::Keep).outcome, PasteOutcome::Pasted);
  EXPECT_EQ(fx_.ask("get terminal"), "$ ls");
}

// xterm has no accessibility and pastes the primary selection with Shift+Insert: it is known by its window
// class, the text reaches it through PRIMARY (read back from what its shell writes to a file), and the
// CLIPBOARD and the selection another client owned are what they were afterwards.
TEST_F(InsertionX, XtermPastesThroughThePrimarySelectionAndBothComeBack) {
  testing_support::TempDir dir;
  const auto out = dir / "typed";
  auto started = front_xterm(out);
  ASSERT_TRUE(started) << "xterm did not start or never came to the front";
  testing_support::ChildProcess& xterm = *started;
  EXPECT_EQ(desktop_.keys.paste_stroke(xterm.pid()), platform::PRIMARY_PASTE_STROKE);

  platform::x11::PrimarySelection other;  // another client's selection
  ASSERT_TRUE(other.write("selected words").has_value());
  ASSERT_TRUE(desktop_.pasteboard.write_text("clipboard before").has_value());

  auto r = paste("echo dictated", ClipboardPolicy::Restore);
  EXPECT_EQ(r.outcome, PasteOutcome::Unconfirmed);  // nothing to read the terminal back with
  auto typed = [&] { return contents(out); };
  EXPECT_TRUE(testing_support::eventually([&] { return typed() == "echo dictated"; })) << typed();
  EXPECT_EQ(desktop_.pasteboard.read_text(), "clipboard before");
  EXPECT_FALSE(other.ours());  // we took it for the paste, and now serve the old selection ourselves
  // A read waits at most 300 ms for the owner's answer: a busy machine may need a second one.
  std::optional<std::string> restored;
  EXPECT_TRUE(testing_support::eventually([&] { return (restored = other.read()) == "selected words"; }))
      << restored.value_or("(nothing)");

  // A dictation's paste, whose text stays on the CLIPBOARD unless confirmed: through PRIMARY it never
  // touches the CLIPBOARD, neither to write the text nor to write the user's text back.
  const auto count = app_input::pasteboard_change_count(desktop_);
  r = paste(" again", ClipboardPolicy::KeepUnlessPasted);
  EXPECT_EQ(r.outcome, PasteOutcome::Unconfirmed);
  EXPECT_FALSE(r.left_on_pasteboard);
  EXPECT_TRUE(testing_support::eventually([&] { return typed() == "echo dictated again"; })) << typed();
  EXPECT_EQ(desktop_.pasteboard.read_text(), "clipboard before");
  EXPECT_EQ(app_input::pasteboard_change_count(desktop_), count);
  xterm.stop();
}

// A VTE terminal (GNOME Terminal's and xfce4-terminal's widget) 40 and 80 columns wide: the pasted command
// crosses the right margin, and the terminal's text, its screen, then has one row break fewer than the text
// spliced in at the caret. The paste is confirmed all the same, the line reached the shell once, and the
// user's clipboard is back.
TEST_F(InsertionX, AVteLineThatWrapsAtTheRightMarginIsConfirmed) {
  struct Case {
    const char* columns;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"40", "echo this line is long enough to wrap at forty columns"},
      {"80", "echo this line is long enough to wrap at eighty columns, once the prompt is counted too"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    testing_support::TempDir dir;
    const auto out = dir / "typed";
    auto vte = front_app(app_fixture("vte_terminal.py", {out.string(), c.columns}), out, "$ \n\n\n\n\n\n");
    ASSERT_TRUE(vte) << "the VTE fixture did not start or never came to the front";
    ASSERT_TRUE(desktop_.pasteboard.write_text("clipboard before").has_value());
    auto r = paste(c.line, ClipboardPolicy::KeepUnlessPasted);
    EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
    EXPECT_TRUE(testing_support::eventually([&] { return contents(out) == c.line; })) << contents(out);
    EXPECT_EQ(desktop_.pasteboard.read_text(), "clipboard before");
    vte->stop();
  }
}

// The accessibility bus's address on the X server's root window (AT_SPI_BUS), as the bus launcher of a
// desktop session leaves it there for the applications started later; taken away again when the object goes.
// Qt 5 finds the bus by it (a bus only known to the session bus is not joined once it runs already).
class BusAddressOnTheRoot {
 public:
  BusAddressOnTheRoot() : d_(XOpenDisplay(nullptr), XCloseDisplay) {
    auto address = platform::a11y_bus_address();
    if (!d_ || !address) return;
    atom_ = XInternAtom(d_.get(), "AT_SPI_BUS", False);
    XChangeProperty(d_.get(), DefaultRootWindow(d_.get()), atom_, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(address->data()),
                    static_cast<int>(address->size()));
    XSync(d_.get(), False);
    ok_ = true;
  }
  ~BusAddressOnTheRoot() {
    if (!ok_) return;
    XDeleteProperty(d_.get(), DefaultRootWindow(d_.get()), atom_);
    XSync(d_.get(), False);
  }
  bool ok() const { return ok_; }

 private:
  std::unique_ptr<Display, int (*)(Display*)> d_;
  Atom atom_ = 0;
  bool ok_ = false;
};

// A Qt text edit (KDE applications' multi-line field) through Qt's own accessibility bridge: Qt marks the
// edit's viewport focused as well as the edit, and the viewport has no text. The edit is the field read back,
// so the paste is confirmed, it landed once, and the user's clipboard is back.
TEST_F(InsertionX, AQtTextEditIsConfirmed) {
  BusAddressOnTheRoot bus;
  ASSERT_TRUE(bus.ok());
  testing_support::TempDir dir;
  const auto out = dir / "typed";
  auto qt = front_app(app_fixture("qt_text_edit.py", {out.string()}), out);
  ASSERT_TRUE(qt) << "the Qt fixture did not start or never came to the front";
  ASSERT_TRUE(testing_support::eventually([&] {
    return ax_text::focused_element_in(desktop_, qt->pid()).has_value();
  })) << "the Qt fixture's tree never showed a focus";
  ASSERT_TRUE(desktop_.pasteboard.write_text("clipboard before").has_value());
  auto r = paste("dictated into Qt", ClipboardPolicy::KeepUnlessPasted);
  EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
  EXPECT_TRUE(testing_support::eventually([&] { return contents(out) == "dictated into Qt"; }))
      << contents(out);
  EXPECT_EQ(desktop_.pasteboard.read_text(), "clipboard before");
  qt->stop();
}

// Firefox, running with its accessibility off until the first paste switches it on: it then names the page's
// document focused, with no caret anywhere (the field that has the page's focus is not marked, and stays so
// until the focus moves). The paste is looked for in the page's fields: it is confirmed in the one it landed
// in, once (the page puts its field's value into its title), and the user's clipboard is back; so is the
// next one, into the same field still not marked.
TEST_F(InsertionX, AFirefoxPageFocusedBeforeItsAccessibilityCameOnIsConfirmed) {
  ASSERT_TRUE(platform::set_a11y_enabled(false).has_value());
  testing_support::TempDir dir;
  const auto profile = dir / "profile";
  std::filesystem::create_directories(profile);
  // Nothing leaves the machine: every request goes to a proxy on a closed local port, and what Firefox asks
  // on its own (updates, safe browsing, captive portals, DNS over HTTPS, telemetry) is switched off.
  std::ofstream(profile / "user.js") << R"(user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("network.proxy.share_proxy_settings", true);
user_pref("network.trr.mode", 5);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.predictor.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("app.update.enabled", false);
user_pref("app.normandy.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("dom.push.connection.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
)";
  const auto page = dir / "page.html";
  std::ofstream(page) << "<!doctype html><title>ready</title>"
                         "<input autofocus oninput=\"document.title = 'typed:' + this.value\">";
  testing_support::ChildProcess firefox({"firefox-esr", "--no-remote", "--new-instance", "--profile",
                                         profile.string(), "file://" + page.string()});
  ASSERT_GT(firefox.pid(), 0);
  ASSERT_TRUE(page_in_front(firefox.pid(), "ready")) << "Firefox did not show the page in front";
  ASSERT_TRUE(desktop_.pasteboard.write_text("clipboard before").has_value());

  std::vector<std::string> confirmed;
  std::optional<ax_text::Element> landed;
  auto paste_into_page = [&](const std::string& text) {
    return app_input::paste_text(desktop_, text, ClipboardPolicy::KeepUnlessPasted,
                                 app_input::FrontmostTarget{}, app_input::always_guard(),
                                 [&](const ax_text::Element& field, const std::string& v) {
                                   confirmed.push_back(v);
                                   landed = field;
                                 });
  };
  auto r = paste_into_page("dictated");
  EXPECT_EQ(r.outcome, PasteOutcome::Pasted) << r.unconfirmed_why;
  EXPECT_TRUE(testing_support::eventually([&] { return titled("typed:dictated"); }));
  EXPECT_FALSE(titled("typed:dictateddictated"));
  EXPECT_FALSE(r.left_on_pasteboard);
  EXPECT_EQ(desktop_.pasteboard.read_text(), "clipboard before");

  // Still the document, not the field: the page's focus has not moved.
  auto focus = ax_text::focused_element_in(desktop_, firefox.pid());
  ASSERT_TRUE(focus);
  EXPECT_EQ(focus->string_attribute("AXRole"), "AXWebArea");
  // What the learning watch follows: the document stands for the field the text landed in.
  ASSERT_TRUE(landed);
  EXPECT_TRUE(focus->focus_stands_for(*landed));
  r = paste_into_page(" again");
  EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
  EXPECT_TRUE(testing_support::eventually([&] { return titled("typed:dictated again"); }));
  EXPECT_FALSE(titled("typed:dictated again again"));
  EXPECT_EQ(desktop_.pasteboard.read_text(), "clipboard before");
  EXPECT_EQ(confirmed, (std::vector<std::string>{"dictated", "dictated again"}));
  firefox.stop();
}

// Chromium (Chrome, Edge, Brave and Electron applications share its engine), started without its
// accessibility flag while the desktop's accessibility is on: it joins the bus with its windows' trees empty,
// and nothing of its page shows until the first paste asks it for them. The paste is confirmed, the text
// landed once (the page puts its field's value into its title), and the user's clipboard is back.
TEST_F(InsertionX, AChromiumPageStartedWithoutTheAccessibilityFlagIsConfirmed) {
  const char* chromium = std::getenv("VOXQUILL_CHROMIUM");
  if (!chromium || !*chromium) GTEST_SKIP() << "chromium is not installed";
  // Chromium asks the bus at its start whether to join it, and never again.
  ASSERT_TRUE(platform::set_a11y_enabled(true).has_value());
  testing_support::TempDir dir;
  const auto page = dir / "page.html";
  std::ofstream(page) << "<!doctype html><title>ready</title>"
                         "<input autofocus oninput=\"document.title = 'typed:' + this.value\">";
  // Nothing leaves the machine: no background requests, every request to a proxy on a closed local port,
  // and no host name resolves.
  testing_support::ChildProcess browser(
      {chromium, "--user-data-dir=" + (dir / "profile").string(), "--no-first-run",
       "--no-default-browser-check", "--password-store=basic", "--disable-gpu", "--no-sandbox",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--proxy-server=127.0.0.1:9", "--host-resolver-rules=MAP * ~NOTFOUND", "file://" + page.string()});
  ASSERT_GT(browser.pid(), 0);
  ASSERT_TRUE(page_in_front(browser.pid(), "ready")) << "Chromium did not show the page in front";
  ASSERT_TRUE(testing_support::eventually([&] { return desktop_.ax.application(browser.pid()) != nullptr; }))
      << "Chromium never joined the accessibility bus";
  EXPECT_FALSE(ax_text::focused_element_in(desktop_, browser.pid()).has_value())
      << "Chromium showed its page before anything asked for it";
  ASSERT_TRUE(desktop_.pasteboard.write_text("clipboard before").has_value());

  auto r = paste("dictated", ClipboardPolicy::KeepUnlessPasted);
  EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
  EXPECT_TRUE(testing_support::eventually([&] { return titled("typed:dictated - "); }));
  EXPECT_FALSE(r.left_on_pasteboard);
  EXPECT_EQ(desktop_.pasteboard.read_text(), "clipboard before");
  browser.stop();
}

// The wake tells whether it switched the desktop's accessibility on (every application joins the bus only
// then), read from the bus itself.
TEST_F(InsertionX, AWakeTellsWhetherItSwitchedTheDesktopsAccessibilityOn) {
  ASSERT_TRUE(platform::set_a11y_enabled(false).has_value());
  EXPECT_EQ(platform::a11y_enabled(), std::optional<bool>(false));
  EXPECT_TRUE(desktop_.ax.enable_manual_accessibility(fx_.pid()));
  EXPECT_EQ(platform::a11y_enabled(), std::optional<bool>(true));
  EXPECT_FALSE(desktop_.ax.enable_manual_accessibility(fx_.pid()));
}

// A client that owns PRIMARY from a bare window and never reads its connection: every request for the
// selection goes unanswered, as with a hung application.
class MutePrimaryOwner {
 public:
  MutePrimaryOwner() : d_(XOpenDisplay(nullptr)) {
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_.get(), DefaultRootWindow(d_.get()), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d_.get(), XA_PRIMARY, w_, CurrentTime);
    XSync(d_.get(), False);
  }

 private:
  struct Close {
    void operator()(Display* d) const { XCloseDisplay(d); }
  };
  std::unique_ptr<Display, Close> d_;
  Window w_ = 0;
};

// The primary selection's owner, as another client sees it.
class PrimaryOwnerWatch {
 public:
  PrimaryOwnerWatch() : d_(XOpenDisplay(nullptr)) {}
  Window owner() { return d_ ? XGetSelectionOwner(d_.get(), XA_PRIMARY) : 0; }

 private:
  struct Close {
    void operator()(Display* d) const { XCloseDisplay(d); }
  };
  std::unique_ptr<Display, Close> d_;
};

// The primary selection cannot be read from its owner: it does not answer, or it sends its text in pieces
// (more than a paste keeps). Taking PRIMARY over would lose that selection for good (it could not be put
// back), so it stays with its owner and xterm gets no stroke, which would paste the owner's selection instead
// of the text. The CLIPBOARD is what it was.
TEST_F(InsertionX, XtermGetsNothingWhileThePrimarySelectionCannotBeRead) {
  testing_support::TempDir dir;
  const auto out = dir / "typed";
  auto started = front_xterm(out);
  ASSERT_TRUE(started) << "xterm did not start or never came to the front";
  testing_support::ChildProcess& xterm = *started;
  PrimaryOwnerWatch watch;
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<MutePrimaryOwner>&)> own;
  };
  const std::vector<Case> cases = {
      {"an owner that never answers", [](auto& mute) { mute = std::make_unique<MutePrimaryOwner>(); }},
      {"a text sent in pieces", [&](auto&) { ASSERT_EQ(fx_.ask("own-primary 400000"), "ok"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<MutePrimaryOwner> mute;
    c.own(mute);
    const Window owner = watch.owner();
    ASSERT_NE(owner, static_cast<Window>(None));
    ASSERT_TRUE(desktop_.pasteboard.write_text("clipboard before").has_value());
    ASSERT_TRUE(desktop_.workspace.activate(xterm.pid()));

    auto r = paste("echo dictated", ClipboardPolicy::Restore);
    EXPECT_EQ(r.outcome, PasteOutcome::Failed);
    EXPECT_EQ(watch.owner(), owner);
    EXPECT_EQ(desktop_.pasteboard.read_text(), "clipboard before");
    std::ifstream in(out);
    std::stringstream typed;
    typed << in.rdbuf();
    EXPECT_EQ(typed.str(), "");  // a posted stroke reaches the file within the paste's 300 ms confirmation
  }
  xterm.stop();
}

TEST_F(InsertionX, EveryClipboardTypeComesBackByteForByte) {
  ASSERT_EQ(fx_.ask("own-clipboard"), "ok");
  auto before_html = desktop_.pasteboard.read_type("text/html");
  auto before_png = desktop_.pasteboard.read_type("image/png");
  ASSERT_TRUE(before_html);
  ASSERT_TRUE(before_png);
  focus("entry");
  EXPECT_EQ(paste("dictated", ClipboardPolicy::Restore).outcome, PasteOutcome::Pasted);
  EXPECT_EQ(desktop_.pasteboard.read_type("text/html"), before_html);
  EXPECT_EQ(desktop_.pasteboard.read_type("image/png"), before_png);
  EXPECT_EQ(desktop_.pasteboard.read_text(), std::nullopt);
}

// After a confirmed dictation paste the CLIPBOARD is what it was before: nothing (we give the selection
// up), the text that was there, or the other program's html and png.
// An owner that lists its types and never sends them, or never even lists them, costs the save one budget of
// 300 ms in all, however many types it lists, and nothing of it is kept.
TEST_F(InsertionX, AnOwnerThatNeverSendsItsTypesCostsTheSaveOneBudget) {
  struct Case {
    const char* name;
    const char* own;
    std::optional<std::vector<std::string>> listed;  // as types_within reads them within the budget
  };
  const std::vector<Case> cases = {
      {"lists four types, sends none", "own-clipboard-silent 4",
       std::vector<std::string>{"image/x-silent-1", "image/x-silent-2", "image/x-silent-3",
                                "image/x-silent-4"}},
      {"lists nothing", "own-clipboard-mute", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(fx_.ask(c.own), "ok");
    EXPECT_EQ(desktop_.pasteboard.types_within(app_input::CLIPBOARD_SAVE_MAX_TIME), c.listed);
    const auto before = desktop_.clock.now();
    const auto saved = app_input::save_clipboard(desktop_);
    const auto took = desktop_.clock.now() - before;
    EXPECT_TRUE(saved.items.empty());
    // GTK gives up on an unanswered request only after a second of its own.
    EXPECT_LT(took, std::chrono::milliseconds(800));
  }
}

TEST_F(InsertionX, AConfirmedPastePutsTheClipboardBackEmptyIncluded) {
  struct Case {
    const char* name;
    std::function<void()> before;
    std::optional<std::string> text_after;
  };
  const std::vector<Case> cases = {
      {"empty before",
       [this] {
         ASSERT_TRUE(desktop_.pasteboard.write_text("left over").has_value());
         ASSERT_TRUE(desktop_.pasteboard.write_items({}).has_value());
       },
       std::nullopt},
      {"text before", [this] { ASSERT_TRUE(desktop_.pasteboard.write_text("the user's own").has_value()); },
       "the user's own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    ASSERT_EQ(fx_.ask("text entry 0 "), "ok");
    focus("entry");
    const auto r = paste("dictated", ClipboardPolicy::KeepUnlessPasted);
    EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
    EXPECT_FALSE(r.left_on_pasteboard);
    EXPECT_EQ(fx_.ask("get entry"), "dictated");
    EXPECT_EQ(desktop_.pasteboard.read_text(), c.text_after);
  }

  SCOPED_TRACE("html and png before");
  ASSERT_EQ(fx_.ask("own-clipboard"), "ok");
  const auto html = desktop_.pasteboard.read_type("text/html");
  const auto png = desktop_.pasteboard.read_type("image/png");
  ASSERT_TRUE(html && png);
  ASSERT_EQ(fx_.ask("text entry 0 "), "ok");
  focus("entry");
  EXPECT_EQ(paste("dictated", ClipboardPolicy::KeepUnlessPasted).outcome, PasteOutcome::Pasted);
  EXPECT_EQ(desktop_.pasteboard.read_type("text/html"), html);
  EXPECT_EQ(desktop_.pasteboard.read_type("image/png"), png);
  EXPECT_EQ(desktop_.pasteboard.read_text(), std::nullopt);
}

// A target that handles Ctrl+V 600 ms late (and reads the clipboard only then) still gets the text once,
// the paste is confirmed and the user's clipboard comes back; one that never takes it fails once the watch
// of 2 s after the stroke is over, with the text left on the clipboard for the user.
TEST_F(InsertionX, ASlowTargetsPasteIsConfirmedAndOneThatNeverTakesItFails) {
  struct Case {
    const char* delay;
    PasteOutcome want;
    std::string entry_after;
    std::string clipboard_after;
  };
  const std::vector<Case> cases = {
      {"600", PasteOutcome::Pasted, "dictated", "the user's own"},
      {"never", PasteOutcome::Failed, "", "dictated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    ASSERT_EQ(fx_.ask(std::string("paste-delay ") + c.delay), "ok");
    ASSERT_TRUE(desktop_.pasteboard.write_text("the user's own").has_value());
    ASSERT_EQ(fx_.ask("text entry 0 "), "ok");
    focus("entry");
    const auto before = desktop_.clock.now();
    const auto r = paste("dictated", ClipboardPolicy::KeepUnlessPasted);
    const auto took = desktop_.clock.now() - before;
    EXPECT_EQ(r.outcome, c.want);
    EXPECT_EQ(r.left_on_pasteboard, c.want != PasteOutcome::Pasted);
    EXPECT_EQ(fx_.ask("get entry"), c.entry_after);
    EXPECT_EQ(desktop_.pasteboard.read_text(), c.clipboard_after);
    if (c.want == PasteOutcome::Failed) {
      // The whole watch, and not much more: the answer is bounded.
      EXPECT_GE(took, app_input::LATE_PASTE_LIMIT);
      EXPECT_LT(took, app_input::LATE_PASTE_LIMIT + std::chrono::seconds(3));
    }
  }
  ASSERT_EQ(fx_.ask("paste-delay 0"), "ok");
}

TEST_F(InsertionX, FixtureQuittingMidConfirmationFails) {
  ASSERT_EQ(fx_.ask("quit-on-paste"), "ok");
  focus("entry");
  EXPECT_EQ(paste("gone", ClipboardPolicy::Restore).outcome, PasteOutcome::Failed);
  EXPECT_TRUE(fx_.exited());
}

TEST_F(InsertionX, ChatSendsWithReturnAndViewWithCtrlReturn) {
  testing_support::TempDir dir;
  send_key::Memory memory(dir / "send-keys.json");
  auto send_in = [&](const std::string& field, const std::string& text) {
    ASSERT_EQ(fx_.ask("text " + field + " " + std::to_string(text.size()) + " " + text), "ok");
    focus(field);
    send_key::SendTarget t;
    t.pid = fx_.pid();
    send_key::send(desktop_, memory, 0, t, app_input::always_guard());
  };
  send_in("chat", "hello");
  EXPECT_EQ(fx_.ask("get chat"), "");
  auto key = app_input::frontmost_app_info(desktop_)->bundle_id;
  EXPECT_EQ(memory.cached(key), 0u);

  // Return breaks the view's line: it is taken back, then Ctrl+Return empties the view.
  memory.remember(key, std::nullopt);
  send_in("view", "dear all, the view");
  EXPECT_EQ(fx_.ask("get view"), "");
  EXPECT_EQ(memory.cached(key), platform::tap_flags::CONTROL);

  // The remembered Ctrl+Return does nothing in the chat box: plain Return is tried next and replaces it.
  send_in("chat", "again");
  EXPECT_EQ(fx_.ask("get chat"), "");
  EXPECT_EQ(memory.cached(key), 0u);
}

}  // namespace
