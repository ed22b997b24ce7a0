// The main window's History and Overview with a lived-in home: the real program driven by WebDriver on a
// private X server with a window manager, its own keyring and sound server, an onboarded home holding 99
// dictations, 14 days of statistics and three Live Translate sessions, all written as the program stores
// them. One real dictation (the tone the tiny on-device model reads as "hi", Right Control held by XTest, the
// GTK text fixture holding the focus) then heads History's Dictation tab under today's group while the
// other 99 stay and today's bar grows by its characters; the overview's last sentence shows it, the day's
// timeline its blot, its readiness the engine that dictated as ready, and its recent list copies it to the
// clipboard (read back by a paste into the fixture).
// The Live Translate tab lists the sessions by day, a session opens, its Markdown export lands in Downloads
// and its deletion removes its file. axe-core finds nothing on the overview, the history and the detail.
// A session an earlier version stored with a title of half a megabyte and control characters shows it as
// one short plain line, in its row and its detail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mpris_player.hpp"  // eventually
#include "page_session.hpp"
#include "persist/state/history.hpp"
#include "png_file.hpp"
#include "session_records.hpp"
#include "temp_home.hpp"
#include "test_support.hpp"
#include "text_fixture_process.hpp"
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
using testing_support::TempDir;
using testing_support::TempHome;
using testing_support::TextFixtureProcess;
using vq::json::Value;

constexpr uint64_t DAY_MS = 86'400'000;
// The session the detail case opens: 14 March 2025, 09:30 UTC (an earlier year, so its day shows the year).
constexpr uint64_t OLD_SESSION = 1'741'944'600'000;

using testing_support::capture_dir;

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// 99 dictations on the eleven days before today (nine a day), newest first, as activities.json holds them.
std::vector<state::ActivityEntry> seeded_activities(uint64_t now) {
  std::vector<state::ActivityEntry> out;
  for (uint64_t day = 1; day <= 11; ++day)
    for (uint64_t i = 0; i < 9; ++i) {
      state::ActivityEntry e;
      e.at = now - day * DAY_MS - i * 60'000;
      e.text = "Seeded note " + std::to_string(day) + "." + std::to_string(i) + " about the plan";
      e.app = "Editor";
      e.bundle_id = "org.example.editor";
      out.push_back(e);
    }
  return out;
}

// Today's characters before the dictation, and the largest day of the chart's 14 (13 days ago: 3 × 13);
// the day before the chart's first holds more, and must not count.
constexpr uint64_t TODAY_CHARS = 6;
constexpr uint64_t LARGEST_CHARS = 39;

// The statistics of today and the 14 days before.
state::DailyStatsMap seeded_stats(uint64_t now) {
  state::DailyStatsMap days;
  days[state::local_date(now)] = state::DayStats{1, TODAY_CHARS};
  for (uint64_t day = 1; day <= 14; ++day)
    days[state::local_date(now - day * DAY_MS)] = state::DayStats{static_cast<uint32_t>(day), 3 * day};
  return days;
}

// The button or element matching `css` whose text is `text`, as a WebDriver element reference.
constexpr const char* BY_TEXT =
    "const [css, text] = arguments;"
    "return Array.from(document.querySelectorAll(css)).find((e) => e.textContent.trim() === text) || null;";

constexpr const char* HISTORY_SEEN =
    "return {heads: Array.from(document.querySelectorAll('.vq-history .vq-group-head')).map((e) => "
    "e.textContent),"
    " rows: Array.from(document.querySelectorAll('.vq-history .vq-hrow .vq-hrow-text')).map((e) => "
    "e.textContent),"
    " glyph: (() => { const g = document.querySelector('.vq-history .vq-hrow .vq-glyph'); return g ? "
    "g.outerHTML : null; })()};";

constexpr const char* LISTEN =
    "const done = arguments[arguments.length - 1];"
    "window.__e2e = {status: []};"
    "window.__voxquill.listen('voxquill://status', (p) => window.__e2e.status.push(p))"
    ".then(() => done(true), (e) => done(String(e)));";

class HistoryE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
    setenv("TZ", "UTC", 1);
    tzset();
    now_ = now_ms();
    home_.write_data(std::string(state::ACTIVITIES_FILE),
                     vq::json::to_pretty(vq::json::write(seeded_activities(now_))));
    home_.write_data(std::string(state::DAILY_STATS_FILE),
                     vq::json::to_pretty(vq::json::write(seeded_stats(now_))));
    sessions_ = {
        testing_support::session_record(
            now_ - 120'000, {{"First point of today.", "今天的第一点。"}, {"Second point.", "第二点。"}}),
        testing_support::session_record(
            now_ - 60'000,
            {{"Another talk.", "另一个谈话。"}, {"More of it.", "更多。"}, {"The end.", "结束。"}}),
        testing_support::session_record(
            OLD_SESSION, {{"Good morning everyone.", "大家早上好。"}, {"Let us begin.", "我们开始吧。"}}),
    };
    testing_support::write_sessions(home_.data(), sessions_);
  }
  void TearDown() override {
    session_.reset();
    if (xt_) XCloseDisplay(xt_);
  }

  fs::path sessions_dir() const { return home_.data() / "translate_sessions"; }

  // Starts the program on the tone model without polish (the raw text lands), its main page loaded.
  void start(bool engine) {
    if (engine) {
      fs::create_directories(home_.data() / "models");
      fs::copy(testing_support::tiny_stt_models() / "tones" / "zipformer",
               home_.data() / "models" / "zipformer", fs::copy_options::recursive);
    }
    home_.write_settings([&](settings::UserSettings& s) {
      s.general.appearance = "light";
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.stt_provider = settings::SttProvider::Zipformer;
      s.output.rewrite_level = settings::RewriteLevel::Raw;
    });
    session_ = std::make_unique<PageSession>(home_, std::map<std::string, std::string>{{"TZ", "UTC"}});
    ASSERT_TRUE(session_->ok()) << session_->error();
    ASSERT_TRUE(session_->open("main"));
    if (!engine) return;
    ASSERT_TRUE(session_->engine_ready("zipformer", 60s))
        << session_->invoke("stt_engine_status", Value{{"engine", "zipformer"}}).value.dump();
  }

  testing_support::WebDriverClient& c() { return session_->client(); }

  // Clicks (as WebDriver does, at the element's centre) the element of `css` whose text is `text`.
  void click_text(const std::string& css, const std::string& text) {
    std::string id;
    const bool found = testing_support::eventually(
        [&] {
          auto e = c().execute(BY_TEXT, Value::array({css, text}));
          if (!e || !e->is_object() || e->empty()) return false;
          for (const auto& [k, v] : e->items()) id = v.get<std::string>();
          return true;
        },
        5s);
    ASSERT_TRUE(found) << "no " << css << " reading " << text;
    auto r = c().click(id);
    ASSERT_TRUE(r) << text << ": " << r.error().message();
  }
  void nav(const std::string& page) { click_text(".vq-nav-list > button.vq-nav", page); }

  Value history_seen() {
    auto r = c().execute(HISTORY_SEEN);
    return r ? *r : Value();
  }

  void expect_axe_clean(const std::string& where) {
    // axe-core's WCAG A and AA rules, as the other pages are held to.
    auto v = session_->axe(
        {{"runOnly",
          {{"type", "tag"}, {"values", {"wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"}}}}});
    ASSERT_TRUE(v) << where << ": " << v.error().message();
    EXPECT_TRUE(v->empty()) << where << ": " << v->dump();
  }

  void save_shot(const std::string& name) {
    auto shot = session_->screenshot();
    if (shot) testing_support::write_png_rgba(capture_dir() / ("voxquill-history-" + name + ".png"), *shot);
  }

  // A tone the tiny model reads as "hi", with silence around it.
  fs::path tone() {
    const fs::path low = work_.path() / "low.wav", high = work_.path() / "high.wav",
                   out = work_.path() / "tone.wav";
    EXPECT_TRUE(testing_support::shell_ok("sox -q -D -n -r 48000 -c 1 -b 16 " + low.string() +
                                          " synth 0.5 sine 300 vol 0.27"));
    EXPECT_TRUE(testing_support::shell_ok("sox -q -D -n -r 48000 -c 1 -b 16 " + high.string() +
                                          " synth 0.5 sine 3000 vol 0.27"));
    EXPECT_TRUE(testing_support::shell_ok("sox -q -D " + low.string() + " " + high.string() + " " +
                                          out.string() + " pad 0.2 0.8"));
    return out;
  }

  TempHome home_;
  TempDir work_;
  uint64_t now_ = 0;
  std::vector<translate::TranslateSession> sessions_;
  std::unique_ptr<PageSession> session_;
  Display* xt_ = nullptr;
};

TEST_F(HistoryE2E, ARealDictationHeadsTheHistoryWithTheOtherNinetyNineKept) {
  ASSERT_FALSE(testing_support::tiny_stt_models().empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  TextFixtureProcess fixture;
  ASSERT_TRUE(fixture.ok()) << "the GTK fixture did not come up";
  const fs::path wav = tone();
  start(true);
  ASSERT_FALSE(HasFatalFailure());
  auto listening = c().execute_async(LISTEN);
  ASSERT_TRUE(listening && *listening == true)
      << (listening ? listening->dump() : listening.error().message());
  // The seeded history is there before the dictation.
  nav("History");
  EXPECT_TRUE(testing_support::eventually([&] { return history_seen()["rows"].size() == 99; }, 10s))
      << history_seen().dump();

  ASSERT_EQ(fixture.ask("focus entry"), "ok");
  xt_ = XOpenDisplay(nullptr);
  ASSERT_NE(xt_, nullptr);
  const int hold = XKeysymToKeycode(xt_, XK_Control_R);
  auto status_seen = [&](const std::string& s) {
    auto r = c().execute("return window.__e2e.status;");
    if (!r) return false;
    for (const auto& v : *r)
      if (v == s) return true;
    return false;
  };
  XTestFakeKeyEvent(xt_, hold, True, CurrentTime);
  XSync(xt_, False);
  const bool heard = testing_support::eventually([&] { return status_seen("listening"); }, 15s);
  ASSERT_TRUE(testing_support::shell_ok("paplay --device=mic_feed " + wav.string()));
  XTestFakeKeyEvent(xt_, hold, False, CurrentTime);
  XSync(xt_, False);
  ASSERT_TRUE(heard) << "the dictation never listened";
  std::string typed;
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        typed = testing_support::fixture_text(fixture.ask("get entry"));
        return !typed.empty();
      },
      20s))
      << "statuses: " << [&] {
           auto r = c().execute("return window.__e2e.status;");
           return r ? r->dump() : r.error().message();
         }();

  // History (still on screen): the new dictation first, under today's group; all 100 entries listed.
  Value seen;
  const bool listed = testing_support::eventually(
      [&] {
        seen = history_seen();
        return seen["rows"].size() == 100;
      },
      10s);
  EXPECT_TRUE(listed) << seen.dump();
  ASSERT_FALSE(seen["rows"].empty()) << seen.dump();
  EXPECT_EQ(seen["rows"][0], typed) << seen.dump();
  ASSERT_FALSE(seen["heads"].empty()) << seen.dump();
  EXPECT_EQ(seen["heads"][0], "Today · 1 word") << seen.dump();
  EXPECT_EQ(seen["heads"].size(), 12u) << "today and the eleven seeded days: " << seen.dump();
  // Today's bar: 88 × today's characters (the dictation's added) / the largest day's, as drawn (the path's
  // box runs from its top stroke's middle, 0.75 below the bar's top, to the axis).
  const double want_bar = 88.0 * static_cast<double>(TODAY_CHARS + typed.size()) / LARGEST_CHARS - 0.75;
  double bar = 0;
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto r = c().execute(
            "const b = document.querySelector('.vq-history .vq-bar-today');"
            "return b ? b.getBoundingClientRect().height : -1;");
        bar = r && r->is_number() ? r->get<double>() : -1;
        return std::abs(bar - want_bar) <= 1.0;
      },
      10s))
      << bar << " against " << want_bar;
  save_shot("dictation");
  expect_axe_clean("history");

  // The same after going to the overview and back (a page change reads nothing that cuts the list).
  nav("Overview");
  std::string heading, card;
  const bool shown = testing_support::eventually(
      [&] {
        auto r = c().execute(
            "const h = document.querySelector('.vq-recent .vq-heading');"
            "const b = document.querySelector('.vq-recent .vq-recent-card');"
            "return [h ? h.textContent : '', b ? b.textContent : ''];");
        if (!r || r->size() != 2) return false;
        heading = (*r)[0].get<std::string>();
        card = (*r)[1].get<std::string>();
        return card == typed;
      },
      10s);
  EXPECT_TRUE(shown) << heading << " / " << card;
  const auto activities = session_->invoke("get_activities");
  ASSERT_TRUE(activities.ok && activities.value.size() == 100) << activities.value.dump();
  const Value& newest = activities.value[0];
  EXPECT_EQ(newest["text"], typed);
  {
    const std::time_t at = static_cast<std::time_t>(newest["at"].get<double>() / 1000);
    char hhmm[8];
    std::strftime(hhmm, sizeof hhmm, "%H:%M", std::gmtime(&at));
    std::string want = std::string("Last sentence · ") + hhmm;
    if (newest["app"].is_string() && !newest["app"].get<std::string>().empty())
      want += " · " + newest["app"].get<std::string>();
    EXPECT_EQ(heading, want) << newest.dump();
  }
  // The dictation's speaking time, read from the log, stands on the day's timeline.
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto r = c().execute("return document.querySelectorAll('.vq-timeline .vq-blot').length;");
        return r && r->is_number() && r->get<int>() == 1;
      },
      5s));
  // The engine that just dictated reads ready: the hero shows one square for the four items and no
  // readiness row stands.
  std::string squares;
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto r = c().execute(
            "const s = [...document.querySelectorAll('.vq-hero-status [aria-label]')];"
            "return (document.querySelector('[role=alert]') ? 'alert: ' : '') + "
            "s.map((e) => e.getAttribute('aria-label')).join(' | ');");
        squares = r && r->is_string() ? r->get<std::string>() : std::string();
        return squares == "Microphone · Accessibility · Engine · Shortcuts";
      },
      10s))
      << squares;
  save_shot("overview");
  // The recent list copies the dictation; the fixture's text view pastes the clipboard back (Ctrl+V).
  {
    auto open = c().find_css(".vq-recent-button");
    ASSERT_TRUE(open) << open.error().message();
    ASSERT_TRUE(c().click(*open));
  }
  std::string row;
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        auto e = c().find_css(".vq-recent-list [title='Click to copy']");
        if (e) row = *e;
        return e.has_value();
      },
      5s));
  ASSERT_TRUE(c().click(row));
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto r =
            c().execute("return document.querySelector('.vq-recent-list').textContent.includes('Copied');");
        return r && *r == true;
      },
      5s));
  ASSERT_EQ(fixture.ask("focus view"), "ok");
  const int ctrl = XKeysymToKeycode(xt_, XK_Control_L), v = XKeysymToKeycode(xt_, XK_v);
  XTestFakeKeyEvent(xt_, ctrl, True, CurrentTime);
  XTestFakeKeyEvent(xt_, v, True, CurrentTime);
  XTestFakeKeyEvent(xt_, v, False, CurrentTime);
  XTestFakeKeyEvent(xt_, ctrl, False, CurrentTime);
  XSync(xt_, False);
  std::string pasted;
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        pasted = testing_support::fixture_text(fixture.ask("get view"));
        return pasted == typed;
      },
      5s))
      << pasted;
  expect_axe_clean("overview");
  nav("History");
  EXPECT_TRUE(testing_support::eventually([&] { return history_seen()["rows"].size() == 100; }, 10s))
      << history_seen().dump();
}

// The Live Translate tab: the three stored sessions by day with their line counts; the March 2025 session
// opens, its Markdown export lands in Downloads as the golden text, and its deletion removes its file and
// its row.
TEST_F(HistoryE2E, LiveTranslateSessionsOpenExportAndDelete) {
  start(false);
  ASSERT_FALSE(HasFatalFailure());
  nav("History");
  click_text("[role=tab]", "Live Translate");
  Value seen;
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        seen = history_seen();
        return seen["rows"].size() == 3;
      },
      10s))
      << seen.dump();
  EXPECT_EQ(seen["heads"], Value::array({"Today · 5 lines", "Mar 14, 2025 · 2 lines"})) << seen.dump();
  save_shot("sessions");
  expect_axe_clean("sessions");

  const std::string old_id = std::to_string(OLD_SESSION);
  {
    auto open = c().find_css(".vq-history .vq-group:last-of-type .vq-session-open");
    ASSERT_TRUE(open) << open.error().message();
    ASSERT_TRUE(c().click(*open));
  }
  std::string title;
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto r = c().execute(
            "const t = document.querySelector('.vq-detail-title');"
            "return [t ? t.textContent : '', document.querySelectorAll('.vq-detail .vq-seg').length];");
        if (!r || r->size() != 2) return false;
        title = (*r)[0].get<std::string>();
        return (*r)[1] == 2;
      },
      10s))
      << title;
  EXPECT_EQ(title, "Mar 14, 2025 09:30");
  save_shot("detail");
  expect_axe_clean("detail");

  // Export › Export .md: the file the web view downloads, under the session's name.
  click_text(".vq-detail button", "Export");
  click_text(".vq-menu [role=menuitem]", "Export .md");
  const fs::path md = home_.downloads() / ("translate-" + old_id + ".md");
  EXPECT_TRUE(testing_support::eventually([&] { return fs::exists(md) && fs::file_size(md) > 0; }, 10s))
      << md;
  const char* golden = std::getenv("VOXQUILL_HISTORY_GOLDEN");
  ASSERT_TRUE(golden) << "VOXQUILL_HISTORY_GOLDEN is not set";
  if (fs::exists(md)) {
    EXPECT_EQ(testing_support::read_file(md),
              testing_support::read_file(fs::path(golden) / "translate-session.md"));
  }

  // Export › Delete: the file goes, the detail closes onto the list without the session.
  const fs::path file = sessions_dir() / (old_id + ".json");
  ASSERT_TRUE(fs::exists(file));
  click_text(".vq-detail button", "Export");
  click_text(".vq-menu [role=menuitem]", "Delete");
  EXPECT_TRUE(testing_support::eventually([&] { return !fs::exists(file); }, 10s));
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        seen = history_seen();
        return seen["rows"].size() == 2;
      },
      10s))
      << seen.dump();
  EXPECT_EQ(seen["heads"], Value::array({"Today · 5 lines"})) << seen.dump();
  EXPECT_TRUE(fs::exists(sessions_dir() / (sessions_[0].id + ".json")));
  EXPECT_TRUE(fs::exists(sessions_dir() / (sessions_[1].id + ".json")));
}

// A session an earlier version stored with a title of half a megabyte, holding a line break, a NUL, a
// right-to-left override and a line separator (and a summary and tags as bad): its row and its detail show
// one short plain line at once (that title froze the detail for more than 40 s), and the detail reads as
// usual.
TEST_F(HistoryE2E, AnOlderSessionsHalfMegabyteTitleShowsAsOneShortLine) {
  translate::TranslateSession old = sessions_[2];
  old.title = std::string("Weekly sync\n\u202E") + std::string(1, '\0') + "about the plan\u2028" +
              std::string(512 * 1024, 'x');
  old.summary = "They agreed\non Friday.\u202E" + std::string(512 * 1024, 's');
  old.tags = {"plan\u2028a", std::string(512 * 1024, 't'), "\u202E"};
  testing_support::write_sessions(home_.data(), {old});
  const std::string want = "Weekly sync about the plan " + std::string(33, 'x');  // 60 characters
  start(false);
  ASSERT_FALSE(HasFatalFailure());
  nav("History");
  click_text("[role=tab]", "Live Translate");
  Value seen;
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        seen = history_seen();
        return seen["rows"].size() == 3;
      },
      10s))
      << seen.dump().substr(0, 2000);
  {
    auto open = c().find_css(".vq-history .vq-group:last-of-type .vq-session-open");
    ASSERT_TRUE(open) << open.error().message();
    auto row = c().execute(
        "const r = document.querySelector('.vq-history .vq-group:last-of-type .vq-session-open');"
        "return r ? r.textContent : '';");
    ASSERT_TRUE(row);
    EXPECT_NE(row->get<std::string>().find(want), std::string::npos)
        << row->get<std::string>().substr(0, 500);
    ASSERT_TRUE(c().click(*open));
  }
  Value detail;
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        auto r = c().execute(
            "const t = document.querySelector('.vq-detail-title');"
            "const text = (css) => Array.from(document.querySelectorAll(css)).map((e) => e.textContent);"
            "return {title: t ? t.textContent : '', segs: document.querySelectorAll('.vq-detail "
            ".vq-seg').length,"
            " body: document.querySelector('.vq-detail') ? "
            "document.querySelector('.vq-detail').textContent.length"
            " : 0};");
        if (!r || !r->is_object()) return false;
        detail = *r;
        return detail["segs"] == 2;
      },
      10s))
      << detail.dump().substr(0, 2000);
  EXPECT_EQ(detail["title"], want);
  // The summary (1000 characters) and the tags (24 each) bound what the detail holds.
  EXPECT_LT(detail["body"].get<int>(), 2000) << detail.dump().substr(0, 2000);
  save_shot("old-title-detail");
}

}  // namespace
