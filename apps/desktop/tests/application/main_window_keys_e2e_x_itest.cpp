// The main window by keyboard alone: the real program under WebDriver on a private X server with a window
// manager, its own keyring and sound server, an onboarded home with a few dictations and two Live
// Translate sessions. Real key presses (XTest) walk the sidebar top to bottom and into the page with Tab,
// back with Shift+Tab; Enter and Space activate what has the focus; History's tabs move with the arrow
// keys, Home and End; the session rows open with Enter and each offers its Delete button to the keyboard;
// Ctrl+, opens Settings and Ctrl+Q hides the window. After every press the test reads which element holds
// the focus in the page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "mpris_player.hpp"  // eventually
#include "page_session.hpp"
#include "persist/state/history.hpp"
#include "png_file.hpp"
#include "session_records.hpp"
#include "temp_home.hpp"
#include "test_support.hpp"
#include "translation/translate/records.hpp"
#include "x_capture.hpp"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::PageSession;
using testing_support::TempHome;
using vq::json::Value;

constexpr uint64_t DAY_MS = 86'400'000;

using testing_support::capture_dir;

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// What holds the focus in the page, as "<first class or tag>:<accessible name or text>", "body" when
// nothing does.
constexpr const char* FOCUSED =
    "const e = document.activeElement;"
    "if (!e || e === document.body || e === document.documentElement) return 'body';"
    "const name = e.getAttribute('aria-label') || e.textContent.trim();"
    "return (e.classList[0] || e.tagName.toLowerCase()) + ':' + name;";

class MainWindowKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
    setenv("TZ", "UTC", 1);
    tzset();
    const uint64_t now = now_ms();
    std::vector<state::ActivityEntry> activities;
    for (uint64_t i = 0; i < 3; ++i) {
      state::ActivityEntry e;
      e.at = now - DAY_MS - i * 60'000;
      e.text = "Seeded note " + std::to_string(i);
      e.app = "Editor";
      e.bundle_id = "org.example.editor";
      activities.push_back(e);
    }
    home_.write_data(std::string(state::ACTIVITIES_FILE), vq::json::to_pretty(vq::json::write(activities)));
    oldest_id_ = std::to_string(now - 120'000);
    testing_support::write_sessions(
        home_.data(), {testing_support::session_record(now - 120'000, {{"First talk.", "第一次谈话。"}}),
                       testing_support::session_record(now - 60'000, {{"Second talk.", "第二次谈话。"}})});
    home_.write_settings([&](settings::UserSettings& s) { s.general.appearance = "light"; });
    session_ = std::make_unique<PageSession>(home_, std::map<std::string, std::string>{{"TZ", "UTC"}});
    ASSERT_TRUE(session_->ok()) << session_->error();
    ASSERT_TRUE(session_->open("main"));
    ASSERT_TRUE(testing_support::eventually(
        [&] {
          auto r = c().execute("return document.querySelectorAll('.vq-nav-list > button.vq-nav').length;");
          return r && r->is_number() && r->get<int>() == 7;
        },
        15s))
        << "the frame's navigation never showed";
    xt_ = XOpenDisplay(nullptr);
    ASSERT_NE(xt_, nullptr);
    // The window manager gives the keyboard to the window clicked: a blank spot of the sidebar, below the
    // navigation, which starts no drag and focuses nothing in the page.
    // The only main window on screen (the previous case's program may still be leaving).
    std::optional<platform::Rect> frame;
    ASSERT_TRUE(testing_support::eventually(
        [&] {
          const auto frames = testing_support::viewable_frames("Voxquill");
          if (frames.size() == 1) frame = frames[0];
          return frames.size() == 1 && frame->width > 0;
        },
        10s));
    // The page must have handled the click before a test gives an element the focus: a press on a blank
    // spot moves the focus to the page's body, so a click still on its way on a busy machine would take away
    // the focus the test just gave.
    auto armed = c().execute(
        "window.__e2eClicked = false;"
        "const seen = () => { window.__e2eClicked = true; };"
        "document.addEventListener('mouseup', seen, {capture: true, once: true});"
        "return true;");
    ASSERT_TRUE(armed && *armed == true) << (armed ? armed->dump() : armed.error().message());
    XTestFakeMotionEvent(xt_, -1, frame->x + 100, frame->y + 520, CurrentTime);
    XTestFakeButtonEvent(xt_, 1, True, CurrentTime);
    XTestFakeButtonEvent(xt_, 1, False, CurrentTime);
    XSync(xt_, False);
    ASSERT_TRUE(testing_support::eventually(
        [&] {
          auto r = c().execute("return window.__e2eClicked === true && document.hasFocus();");
          return r && *r == true;
        },
        10s))
        << "the main window never got the click and the keyboard";
  }
  void TearDown() override {
    if (!pinned_.empty()) (void)std::system(("chattr -i '" + pinned_.string() + "' 2>/dev/null").c_str());
    if (!sessions_dir().empty())
      fs::permissions(sessions_dir(), fs::perms::owner_all, fs::perm_options::replace);
    session_.reset();
    if (xt_) XCloseDisplay(xt_);
  }

  testing_support::WebDriverClient& c() { return session_->client(); }

  fs::path sessions_dir() const { return home_.data() / "translate_sessions"; }

  // Makes `file` impossible to remove while it stays readable: its folder read-only for a user, the
  // immutable flag for root (whom permissions do not stop). False when neither holds.
  bool pin(const fs::path& file) {
    if (geteuid() != 0) {
      fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec,
                      fs::perm_options::replace);
      return true;
    }
    if (std::system(("chattr +i '" + file.string() + "' 2>/dev/null").c_str()) != 0) return false;
    pinned_ = file;
    return true;
  }

  std::string focused() {
    auto r = c().execute(FOCUSED);
    return r && r->is_string() ? r->get<std::string>() : "?";
  }

  // One key press and release through XTest, with a modifier (Shift by default) held around it when asked.
  void press(unsigned long keysym, bool held = false, unsigned long modifier = XK_Shift_L) {
    // Keys go to the window with the keyboard focus: the page must have it first (a window just clicked or
    // shown takes a moment to get it).
    EXPECT_TRUE(eventually_true("return document.hasFocus();")) << "the page never had the keyboard focus";
    EXPECT_TRUE(window_has_x_focus()) << "no window had the X input focus";
    const int mod_code = XKeysymToKeycode(xt_, modifier), code = XKeysymToKeycode(xt_, keysym);
    if (held) XTestFakeKeyEvent(xt_, mod_code, True, CurrentTime);
    XTestFakeKeyEvent(xt_, code, True, CurrentTime);
    XTestFakeKeyEvent(xt_, code, False, CurrentTime);
    if (held) XTestFakeKeyEvent(xt_, mod_code, False, CurrentTime);
    XSync(xt_, False);
  }

  // Presses the key, then waits for the focus to land on `want`.
  void press_expecting(unsigned long keysym, bool shift, const std::string& want, const std::string& step) {
    press(keysym, shift);
    std::string now;
    const bool landed = testing_support::eventually(
        [&] {
          now = focused();
          return now == want;
        },
        3s);
    EXPECT_TRUE(landed) << step << ": the focus is on " << now << ", not " << want;
  }

  // The page the frame shows: the label of the sidebar entry marked current.
  std::string current_page() {
    auto r = c().execute(
        "const e = document.querySelector('.vq-nav[aria-current=page]');"
        "return e ? e.textContent.trim() : '';");
    return r && r->is_string() ? r->get<std::string>() : "?";
  }

  bool eventually_true(const std::string& script) {
    return testing_support::eventually(
        [&] {
          auto r = c().execute(script);
          return r && *r == true;
        },
        5s);
  }

  // The page can believe it has the focus before the window manager has given the window the X input
  // focus (a busy machine): XTest's keys go where the server's focus is, and the window's focus-in when it
  // comes moves the page's focus again.
  bool window_has_x_focus() {
    return testing_support::eventually(
        [&] {
          Window w = None;
          int revert = 0;
          XGetInputFocus(xt_, &w, &revert);
          return w != None && w != PointerRoot && w != DefaultRootWindow(xt_);
        },
        5s);
  }

  // Gives the element the page's focus and waits until it holds it (a page still settling may draw the
  // element again, which drops a focus given to the one it replaced).
  bool focus_on(const std::string& selector) {
    if (!window_has_x_focus()) return false;
    return testing_support::eventually(
        [&] {
          auto r = c().execute(
              "const e = document.querySelector(arguments[0]); if (!e) return false;"
              "if (document.activeElement !== e) e.focus(); return document.activeElement === e;",
              Value::array({selector}));
          return r && *r == true;
        },
        5s);
  }

  void save_shot(const std::string& name) {
    auto shot = session_->screenshot();
    if (shot) testing_support::write_png_rgba(capture_dir() / ("voxquill-keys-" + name + ".png"), *shot);
  }

  TempHome home_;
  fs::path pinned_;
  std::string oldest_id_;
  std::unique_ptr<PageSession> session_;
  Display* xt_ = nullptr;
};

// The sidebar's controls top to bottom, as the focus walks them.
const std::vector<std::string> SIDEBAR = {
    "vq-dot:Close",
    "vq-dot:Minimize",
    "vq-brand:Voxquill",
    "vq-nav:Overview",
    "vq-nav:History",
    "vq-nav:Dictation",
    "vq-nav:Live Translate",
    "vq-nav:Models",
    "vq-nav:Shortcuts",
    "vq-nav:General",
    "vq-lang-button:My language · English",
};

// Tab walks the sidebar top to bottom and then into the page (History: its selected tab, then the rows'
// Copy buttons); Shift+Tab walks the same way back.
TEST_F(MainWindowKeys, TabWalksTheSidebarTopToBottomThenThePage) {
  ASSERT_TRUE(focus_on(".vq-dot-close"));
  ASSERT_EQ(focused(), SIDEBAR[0]);
  for (size_t i = 1; i < SIDEBAR.size(); ++i) press_expecting(XK_Tab, false, SIDEBAR[i], "Tab " + SIDEBAR[i]);
  // Overview's page is next; back to the sidebar's last control.
  press(XK_Tab);
  EXPECT_TRUE(
      eventually_true("return document.querySelector('main.vq-main').contains(document.activeElement);"))
      << focused();
  press_expecting(XK_Tab, true, SIDEBAR.back(), "Shift+Tab out of the overview");
  for (size_t i = SIDEBAR.size() - 1; i-- > 0;)
    press_expecting(XK_Tab, true, SIDEBAR[i], "Shift+Tab " + SIDEBAR[i]);

  // Enter on History shows it; the page after the sidebar is its selected tab, then each row's Copy.
  for (size_t i = 1; i <= 4; ++i) press_expecting(XK_Tab, false, SIDEBAR[i], "Tab " + SIDEBAR[i]);
  press(XK_Return);
  EXPECT_TRUE(testing_support::eventually([&] { return current_page() == "History"; }, 5s)) << current_page();
  ASSERT_TRUE(eventually_true("return document.querySelectorAll('.vq-history .vq-hrow').length === 3;"));
  ASSERT_TRUE(focus_on(".vq-lang-button"));
  press_expecting(XK_Tab, false, "vq-tab:Dictation", "Tab into History");
  for (int i = 0; i < 3; ++i) press_expecting(XK_Tab, false, "vq-icon-button:Copy", "Tab to a row's Copy");
  EXPECT_TRUE(eventually_true(
      "const all = Array.from(document.querySelectorAll('.vq-history .vq-hrow .vq-icon-button'));"
      "return all.indexOf(document.activeElement) === 2;"))
      << "the third Tab reached another Copy than the third row's";
  for (int i = 0; i < 2; ++i)
    press_expecting(XK_Tab, true, "vq-icon-button:Copy", "Shift+Tab to a row's Copy");
  // Space on the first row's Copy copies it: its button shows "Copied" and keeps the focus.
  press(XK_space);
  EXPECT_TRUE(eventually_true(
      "const row = document.querySelector('.vq-history .vq-hrow');"
      "return row.contains(document.activeElement) && !!row.querySelector('button [aria-label=Copied]');"))
      << focused();
  press_expecting(XK_Tab, true, "vq-tab:Dictation", "Shift+Tab back to the tab");
  press_expecting(XK_Tab, true, SIDEBAR.back(), "Shift+Tab out of History");
  save_shot("history-focus");
}

// Enter and Space on the sidebar's entries show their pages; Escape goes back to the overview.
TEST_F(MainWindowKeys, EnterAndSpaceActivateTheSidebarEntries) {
  struct Case {
    std::string focus;
    unsigned long key;
    std::string page;
  };
  const std::vector<Case> cases = {
      {".vq-nav-list > button.vq-nav:nth-of-type(2)", XK_Return, "History"},
      {".vq-nav-list > button.vq-nav:nth-of-type(1)", XK_space, "Overview"},
      {".vq-nav-list > button.vq-nav:nth-of-type(5)", XK_space, "Models"},
      {".vq-lang-button", XK_Return, "General"},
      {".vq-brand", XK_space, "Overview"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.focus + " → " + k.page);
    ASSERT_TRUE(focus_on(k.focus));
    press(k.key);
    EXPECT_TRUE(testing_support::eventually([&] { return current_page() == k.page; }, 5s)) << current_page();
  }
  // Escape on a page other than the overview goes back to it.
  ASSERT_TRUE(focus_on(".vq-nav-list > button.vq-nav:nth-of-type(2)"));
  press(XK_Return);
  ASSERT_TRUE(testing_support::eventually([&] { return current_page() == "History"; }, 5s))
      << "Enter showed " << current_page() << ", the focus on " << focused();
  press(XK_Escape);
  EXPECT_TRUE(testing_support::eventually([&] { return current_page() == "Overview"; }, 5s))
      << current_page();
}

// The frame's Ctrl keys: Ctrl+, opens Settings at Dictation from any page, Ctrl+Q hides the window.
TEST_F(MainWindowKeys, CtrlCommaOpensSettingsAndCtrlQHidesTheWindow) {
  ASSERT_TRUE(focus_on(".vq-nav-list > button.vq-nav:nth-of-type(2)"));
  press(XK_Return);
  ASSERT_TRUE(testing_support::eventually([&] { return current_page() == "History"; }, 5s))
      << "Enter showed " << current_page() << ", the focus on " << focused();
  press(XK_comma, true, XK_Control_L);
  EXPECT_TRUE(testing_support::eventually([&] { return current_page() == "Dictation"; }, 5s))
      << current_page();
  ASSERT_EQ(testing_support::viewable_frames("Voxquill").size(), 1u);
  press(XK_q, true, XK_Control_L);
  EXPECT_TRUE(
      testing_support::eventually([&] { return testing_support::viewable_frames("Voxquill").empty(); }, 5s))
      << "the main window is still on screen";
}

// History's tabs: only the selected tab takes the focus; the arrows move to the other tab, Home to
// Dictation, End to Live Translate, the focus following the selection. Then the sessions by keyboard:
// Tab reaches each row and its Delete button, Enter opens a session, its back button returns.
TEST_F(MainWindowKeys, HistoryTabsMoveWithArrowsAndSessionsOpenWithEnter) {
  ASSERT_TRUE(focus_on(".vq-nav-list > button.vq-nav:nth-of-type(2)"));
  press(XK_Return);
  ASSERT_TRUE(eventually_true("return document.querySelectorAll('.vq-history [role=tab]').length === 2;"))
      << "Enter on History showed " << current_page() << ", the focus on " << focused() << ", the page "
      << (eventually_true("return document.hasFocus();") ? "has" : "has not") << " the keyboard";
  ASSERT_TRUE(focus_on(".vq-lang-button"));
  press_expecting(XK_Tab, false, "vq-tab:Dictation", "Tab into History");
  auto selected = [&] {
    auto r = c().execute(
        "const e = document.querySelector('.vq-history [role=tab][aria-selected=true]');"
        "return e ? e.textContent.trim() : '';");
    return r && r->is_string() ? r->get<std::string>() : "?";
  };
  struct Step {
    unsigned long key;
    std::string tab;
  };
  const std::vector<Step> steps = {{XK_Right, "Live Translate"}, {XK_Right, "Dictation"},
                                   {XK_Left, "Live Translate"},  {XK_Home, "Dictation"},
                                   {XK_End, "Live Translate"},   {XK_End, "Live Translate"},
                                   {XK_Left, "Dictation"},       {XK_End, "Live Translate"}};
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i) + " → " + steps[i].tab);
    press_expecting(steps[i].key, false, "vq-tab:" + steps[i].tab, "arrow/Home/End");
    EXPECT_EQ(selected(), steps[i].tab);
  }
  ASSERT_TRUE(
      eventually_true("return document.querySelectorAll('.vq-history .vq-session-open').length === 2;"));
  // Only the selected tab is in the tab order: Shift+Tab leaves the list for the sidebar.
  press_expecting(XK_Tab, true, SIDEBAR.back(), "Shift+Tab past the unselected tab");
  press_expecting(XK_Tab, false, "vq-tab:Live Translate", "Tab back to the selected tab");

  // Each session row, then its Delete button; the newest first.
  const std::string newest = "Second talk.", oldest = "First talk.";
  auto row_focused = [&](const std::string& text) {
    return eventually_true(
        "const e = document.activeElement;"
        "return e.classList.contains('vq-session-open') && e.textContent.includes('" +
        text + "');");
  };
  press(XK_Tab);
  EXPECT_TRUE(row_focused(newest)) << focused();
  press_expecting(XK_Tab, false, "vq-icon-button:Delete", "Tab to the first row's Delete");
  EXPECT_TRUE(eventually_true(
      "const shown = (el) => { const st = getComputedStyle(el), r = el.getBoundingClientRect();"
      "  return st.display !== 'none' && st.visibility !== 'hidden' && st.opacity === '1' && r.width > 0; };"
      "const e = document.activeElement;"
      "return shown(e) && !shown(e.parentElement.querySelector('.vq-chevron'));"))
      << "the focused Delete button is not shown in the chevron's place";
  save_shot("delete-focus");
  press(XK_Tab);
  EXPECT_TRUE(row_focused(oldest)) << focused();
  press_expecting(XK_Tab, true, "vq-icon-button:Delete", "Shift+Tab back to the first row's Delete");
  press(XK_Tab, true);
  EXPECT_TRUE(row_focused(newest)) << focused();

  // Enter opens the session and the focus goes to the detail's back button (the row that had it is gone
  // from view); Enter on it brings the list back, the focus on the row that opened the session.
  press(XK_Return);
  EXPECT_TRUE(
      eventually_true("return document.querySelectorAll('.vq-detail .vq-seg').length === 1 &&"
                      " document.querySelector('.vq-detail .vq-seg').textContent.includes('Second talk.');"));
  std::string now_focused;
  EXPECT_TRUE(
      testing_support::eventually([&] { return (now_focused = focused()) == "vq-back:‹ Transcribe"; }, 3s))
      << "the focus after opening a session: " << now_focused;
  save_shot("detail");
  ASSERT_TRUE(focus_on(".vq-back"));
  press(XK_Return);
  EXPECT_TRUE(
      eventually_true("const l = document.querySelector('.vq-history');"
                      "return !document.querySelector('.vq-detail') && l && l.offsetParent !== null;"));
  EXPECT_EQ(selected(), "Live Translate") << "the list comes back on the tab it had";
  EXPECT_TRUE(row_focused(newest)) << "the focus after going back: " << focused();
  // Tab goes on from there, to the row's Delete.
  press_expecting(XK_Tab, false, "vq-icon-button:Delete", "Tab after going back");
}

// A session the back end cannot remove, deleted by keyboard (Tab to its row's Delete, Space): the row stays
// and the page says so; once the file can go, the next Space removes it and the line.
TEST_F(MainWindowKeys, ASessionThatCannotBeRemovedStaysListedAndThePageSaysSo) {
  const fs::path file = sessions_dir() / (oldest_id_ + ".json");
  if (!pin(file)) GTEST_SKIP() << "cannot make a file unremovable here (root without the immutable flag)";
  ASSERT_TRUE(focus_on(".vq-nav-list > button.vq-nav:nth-of-type(2)"));
  press(XK_Return);
  ASSERT_TRUE(eventually_true("return document.querySelectorAll('.vq-history [role=tab]').length === 2;"));
  ASSERT_TRUE(focus_on(".vq-lang-button"));
  press_expecting(XK_Tab, false, "vq-tab:Dictation", "Tab into History");
  press_expecting(XK_End, false, "vq-tab:Live Translate", "End");
  ASSERT_TRUE(
      eventually_true("return document.querySelectorAll('.vq-history .vq-session-open').length === 2;"));
  // The oldest row is the second: its open button, then its Delete.
  for (int i = 0; i < 3; ++i) press(XK_Tab);  // the page takes the X server's key events in their order
  press_expecting(XK_Tab, false, "vq-icon-button:Delete", "Tab to the second row's Delete");
  EXPECT_TRUE(eventually_true(
      "return document.activeElement.closest('.vq-session-row').textContent.includes('First talk.');"));
  const std::string rows_and_alert =
      "const a = document.querySelector('[role=alert]');"
      "return [document.querySelectorAll('.vq-history .vq-session-open').length, a ? a.textContent : ''];";
  auto seen = [&] {
    auto r = c().execute(rows_and_alert);
    return r ? *r : Value();
  };
  press(XK_space);
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        return seen() == Value::array({2, "The session could not be deleted."});
      },
      5s))
      << seen().dump();
  EXPECT_TRUE(fs::exists(file));
  save_shot("delete-refused");

  // The file can go now: the same key removes it, its row and the line.
  if (!pinned_.empty()) {
    ASSERT_EQ(std::system(("chattr -i '" + file.string() + "'").c_str()), 0);
  }
  fs::permissions(sessions_dir(), fs::perms::owner_all, fs::perm_options::replace);
  pinned_.clear();
  ASSERT_EQ(focused(), "vq-icon-button:Delete");
  press(XK_space);
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        return seen() == Value::array({1, ""});
      },
      5s))
      << seen().dump();
  EXPECT_TRUE(testing_support::eventually([&] { return !fs::exists(file); }, 5s));
}

}  // namespace
