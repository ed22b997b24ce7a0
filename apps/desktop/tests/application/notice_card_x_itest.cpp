// The notice card on a composited X server (xcompmgr, openbox) with the fixture build: asked for by its own
// view, it comes up 320 × 101 twelve pixels in from the top-right corner, grows downward on a second show,
// and tells only its own view where the pointer is over it. Captures are read from the root window and kept
// as PNG files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "mpris_player.hpp"  // eventually
#include "png_file.hpp"
#include "webdriver.hpp"
#include "x_capture.hpp"
// Last: Xlib defines names such as None as macros.
#include <X11/Xlib.h>

namespace {

using testing_support::capture_screen;
using testing_support::rgb_at;
using vq::json::Value;

constexpr std::uint32_t GROUND = 0x204080;
const platform::Rect SCREEN{0, 0, 1280, 800};
// Openbox reserves nothing on this screen: the visible area is all of it.
const platform::Rect CARD{1280 - 12 - 320, 12, 320, 101};

using testing_support::capture_dir;

void move_pointer(int x, int y) {
  std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(d);
  XWarpPointer(d.get(), None, DefaultRootWindow(d.get()), 0, 0, 0, 0, x, y);
  XSync(d.get(), False);
}

// The `voxquill://notice-pointer` payloads the current view has received.
std::vector<std::string> pointer_reports(testing_support::WebDriverClient& client) {
  std::vector<std::string> out;
  auto events = client.execute("return window.fixture.events();");
  if (!events || !events->is_array()) return out;
  for (const Value& e : *events)
    if (e["event"] == Value("voxquill://notice-pointer")) out.push_back(vq::json::to_compact(e["payload"]));
  return out;
}

Value call(testing_support::WebDriverClient& client, const std::string& cmd, const Value& args) {
  auto r = client.execute_async("window.fixture.call(arguments[0], arguments[1]).then(arguments[2]);",
                                Value::array({cmd, args}));
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : Value();
}

TEST(NoticeCardXTest, ComesUpTopRightGrowsDownwardAndReportsThePointerToItsViewOnly) {
  ASSERT_TRUE(testing_support::eventually(testing_support::compositor_running)) << "xcompmgr did not start";
  move_pointer(100, 700);
  const char* binary = std::getenv("VOXQUILL_WEB_FIXTURE");
  ASSERT_NE(binary, nullptr);
  testing_support::WebDriverSession session(binary, {{"VOXQUILL_PLATFORM", "linux"}});
  ASSERT_TRUE(session.ok()) << session.error();
  auto& client = session.client();
  ASSERT_TRUE(session.switch_to_view(""));
  // The main window out of the way, so the card is seen over the bare screen.
  ASSERT_EQ(call(client, "hide_main_window", Value::object())["ok"], Value(true));
  const auto before = capture_screen(SCREEN);
  ASSERT_TRUE(before);

  ASSERT_TRUE(session.switch_to_view("#notice"));
  const Value shown = call(client, "notice_show", Value::object({{"height", 101}, {"animate", false}}));
  ASSERT_EQ(shown["ok"], Value(true)) << vq::json::to_compact(shown);

  std::optional<platform::RgbaImage> shot;
  const auto at = [&](int x, int y) { return rgb_at(*shot, CARD.x + x, CARD.y + y); };
  struct Probe {
    const char* what;
    int x, y;              // in the card's coordinates
    bool below;            // the screen below shows
    std::uint32_t colour;  // else this colour
  };
  const auto expected = [&](const Probe& p) {
    return p.below ? rgb_at(*before, CARD.x + p.x, CARD.y + p.y) : p.colour;
  };
  // The window manager places and sizes the card after it maps, and a busy server shows the steps between:
  // wait until the whole frame the probes describe is on the screen, then check each probe.
  const auto settled = [&](const std::vector<Probe>& probes) {
    return testing_support::eventually(
        [&] {
          shot = capture_screen(SCREEN);
          if (!shot) return false;
          for (const Probe& p : probes)
            if (at(p.x, p.y) != expected(p)) return false;
          return true;
        },
        std::chrono::seconds(10));
  };
  const std::vector<Probe> first = {
      {"red block", 90, 90, false, 0xFF0000},
      {"ground at the top-left corner", 0, 0, false, GROUND},
      {"blue block at the right edge", 319, 60, false, 0x0000FF},
      {"right of the card", 320, 60, true, 0},
      {"above the card", 5, -1, true, 0},
      {"left of the card", -1, 50, true, 0},
      {"below the card", 90, 101, true, 0},
      {"the transparent part of the page", 250, 20, true, 0},
  };
  const auto check = [&](const std::vector<Probe>& probes) {
    for (const Probe& p : probes) {
      SCOPED_TRACE(p.what);
      EXPECT_EQ(at(p.x, p.y), expected(p));
    }
  };
  const bool painted = settled(first);
  if (shot) testing_support::write_png_rgba(capture_dir() / "voxquill-notice-card.png", *shot);
  ASSERT_TRUE(shot) << "no capture of the screen";
  check(first);
  ASSERT_TRUE(painted) << "capture in " << (capture_dir() / "voxquill-notice-card.png");

  // Shown again taller: the top edge stays, the card grows downward.
  ASSERT_EQ(call(client, "notice_show", Value::object({{"height", 160}, {"animate", false}}))["ok"],
            Value(true));
  const std::vector<Probe> taller = {{"red block now below the first height", 90, 130, false, 0xFF0000},
                                     {"ground at the top-left corner", 0, 0, false, GROUND},
                                     {"above the card", 5, -1, true, 0},
                                     {"below the card", 90, 160, true, 0}};
  const bool grown = settled(taller);
  ASSERT_TRUE(shot) << "no capture of the screen";
  testing_support::write_png_rgba(capture_dir() / "voxquill-notice-card-taller.png", *shot);
  check(taller);
  ASSERT_TRUE(grown);

  // The pointer over the card: one report; away from it: one null.
  move_pointer(CARD.x + 10, CARD.y + 20);
  EXPECT_TRUE(testing_support::eventually([&] { return !pointer_reports(client).empty(); }));
  move_pointer(1000, 600);
  EXPECT_TRUE(testing_support::eventually([&] { return pointer_reports(client).size() >= 2; }));
  EXPECT_EQ(pointer_reports(client), (std::vector<std::string>{R"({"x":10,"y":20})", "null"}));

  // Hidden: the screen below shows where the card was.
  ASSERT_EQ(call(client, "notice_hide", Value::object({{"animate", false}}))["ok"], Value(true));
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        shot = capture_screen(SCREEN);
        return shot && at(90, 90) == rgb_at(*before, CARD.x + 90, CARD.y + 90) &&
               at(0, 0) == rgb_at(*before, CARD.x, CARD.y);
      },
      std::chrono::seconds(10)));
  if (shot) testing_support::write_png_rgba(capture_dir() / "voxquill-notice-card-hidden.png", *shot);

  ASSERT_TRUE(session.switch_to_view(""));
  EXPECT_TRUE(pointer_reports(client).empty());  // the main view hears none of it
}

}  // namespace
