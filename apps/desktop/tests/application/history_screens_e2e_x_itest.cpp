// The overview, History's Dictation tab and a session's detail against the committed screenshots in both
// themes and both interface languages: the real program under WebDriver on a private X server with a window
// manager, a home seeded with three dictations of yesterday at fixed times, 14 days of statistics and one
// Live Translate session of March 2025, in UTC. What changes from day to day is left out of the comparison:
// the chart's two dates under its first and middle bars, the overview's date pill.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "looks.hpp"
#include "mpris_player.hpp"  // eventually
#include "page_session.hpp"
#include "persist/state/history.hpp"
#include "screenshot_compare.hpp"
#include "session_records.hpp"
#include "temp_home.hpp"
#include "test_support.hpp"
#include "translation/translate/records.hpp"
#include "x_capture.hpp"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using namespace std::chrono_literals;
using testing_support::PageSession;
using testing_support::TempHome;
using vq::json::Value;

constexpr uint64_t DAY_MS = 86'400'000;

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

using testing_support::Look;

// 14 March 2025, 09:30 UTC: a day that reads the same on every run.
constexpr uint64_t SESSION_START = 1'741'944'600'000;

// The box of each element of `css` in the page, widened by a pixel, as masks.
constexpr const char* BOXES =
    "return Array.from(document.querySelectorAll(arguments[0])).map((e) => {"
    " const r = e.getBoundingClientRect();"
    " return [Math.floor(r.left) - 1, Math.floor(r.top) - 1, Math.ceil(r.width) + 3, Math.ceil(r.height) + "
    "3]; });";

class HistoryScreens : public ::testing::TestWithParam<Look> {};

TEST_P(HistoryScreens, OverviewHistoryAndSessionLookAsCommitted) {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
  setenv("TZ", "UTC", 1);
  tzset();
  const Look look = GetParam();
  TempHome home;
  const uint64_t now = now_ms();
  // Yesterday's UTC midnight, so the rows' times read the same on every run.
  const uint64_t yesterday = (now / DAY_MS - 1) * DAY_MS;
  std::vector<state::ActivityEntry> activities;
  const std::vector<std::pair<uint64_t, std::string>> rows = {
      {yesterday + (9 * 60 + 15) * 60'000, "Send the draft to Mia before lunch"},
      {yesterday + (9 * 60 + 2) * 60'000, "明天上午十点开会"},
      {yesterday + (8 * 60 + 40) * 60'000, "Remember the umbrella"},
  };
  for (const auto& [at, text] : rows) {
    state::ActivityEntry e;
    e.at = at;
    e.text = text;
    e.app = "Editor";
    e.bundle_id = "org.example.editor";
    activities.push_back(e);
  }
  home.write_data(std::string(state::ACTIVITIES_FILE), vq::json::to_pretty(vq::json::write(activities)));
  state::DailyStatsMap days;
  for (uint64_t day = 0; day < 14; ++day)
    days[state::local_date(now - day * DAY_MS)] =
        state::DayStats{static_cast<uint32_t>(day % 4), static_cast<uint64_t>((day * 37) % 90)};
  home.write_data(std::string(state::DAILY_STATS_FILE), vq::json::to_pretty(vq::json::write(days)));
  {
    translate::TranslateSession t = testing_support::session_record(
        SESSION_START,
        {{"Good morning everyone.", "大家早上好。"}, {"The release is on Friday.", "周五发布。"}});
    t.ended_at = SESSION_START + 187'000;
    t.summary = "A short stand-up about the release.";
    t.tags = {"release"};
    testing_support::write_sessions(home.data(), {t});
  }
  home.write_settings([&](settings::UserSettings& s) {
    s.general.appearance = look.appearance;
    s.general.ui_language = look.language;
  });

  PageSession session(home, std::map<std::string, std::string>{{"TZ", "UTC"}});
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  auto& c = session.client();
  // The pointer rests on a blank spot of the sidebar, where nothing changes under it.
  {
    std::optional<platform::Rect> frame;
    ASSERT_TRUE(testing_support::eventually(
        [&] {
          frame = testing_support::window_frame("Voxquill");
          return frame.has_value() && frame->width > 0;
        },
        10s));
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    XTestFakeMotionEvent(x, -1, frame->x + 100, frame->y + 520, CurrentTime);
    XSync(x, False);
    XCloseDisplay(x);
  }
  const std::string look_name = testing_support::look_name(look);
  auto compare = [&](const std::string& page, const std::string& ready, const std::string& masked) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(testing_support::eventually(
        [&] {
          auto r = c.execute("return (" + ready + ") && document.fonts.status === 'loaded';");
          return r && *r == true;
        },
        10s))
        << "the " << page << " never showed";
    testing_support::ScreenshotTolerance tolerance;
    if (!masked.empty()) {
      auto boxes = c.execute(BOXES, Value::array({masked}));
      ASSERT_TRUE(boxes && boxes->is_array() && !boxes->empty())
          << (boxes ? boxes->dump() : boxes.error().message());
      for (const auto& d : *boxes)
        tolerance.masks.push_back({d[0].get<int>(), d[1].get<int>(), d[2].get<int>(), d[3].get<int>()});
    }
    EXPECT_TRUE(testing_support::comes_to_match_screenshot([&] { return session.screenshot(); },
                                                           page + "-" + look_name, 5s, tolerance));
  };
  // Clicks as the pointer does (WebDriver's click at the element's centre), so no keyboard focus ring shows.
  auto click = [&](const std::string& css) {
    std::string id;
    ASSERT_TRUE(testing_support::eventually(
        [&] {
          auto e = c.find_css(css);
          if (e) id = *e;
          return e.has_value();
        },
        10s))
        << css;
    auto r = c.click(id);
    ASSERT_TRUE(r) << css << ": " << r.error().message();
  };

  compare("overview", "document.querySelector('.vq-recent') !== null", ".vq-date-pill");
  click(".vq-nav-list > button.vq-nav:nth-of-type(2)");
  compare("history",
          "document.querySelectorAll('.vq-history .vq-hrow').length === 3 &&"
          " document.querySelectorAll('.vq-history .vq-bar').length === 14",
          ".vq-bar-labels > span:nth-child(-n+2)");
  click(".vq-history [role=tab]:nth-child(2)");
  click(".vq-history .vq-session-open");
  compare("session", "document.querySelectorAll('.vq-detail .vq-seg').length === 2", "");
}

INSTANTIATE_TEST_SUITE_P(ThemesAndLanguages, HistoryScreens, testing_support::every_look(),
                         testing_support::look_param_name);

}  // namespace
