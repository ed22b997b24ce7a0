// The overlay pill on a real X server with a window manager and a compositor (openbox, xcompmgr): a GTK
// window with a WebKit view whose page draws a rounded pill on a transparent ground, over the GTK text
// fixture. The pill comes up at the bottom centre, its corners and the rest of the window show the fixture,
// a click on the pill reaches the page, a click beside it the fixture, which keeps the X focus; 200 ms after
// a hide nothing shows and every click passes. The fade runs on a manual-clock queue the test steps.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "application/overlay_panel/geometry.hpp"
#include "application/overlay_panel/overlay_panel.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "mpris_player.hpp"  // eventually
#include "native_panel.hpp"
#include "platform/linux/gtk/linux_desktop_shell.hpp"
#include "png_file.hpp"
#include "text_fixture_process.hpp"
#include "voxquill/c_owner.hpp"
#include "x_capture.hpp"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "application/overlay_panel/overlay_panel_testing.hpp"
#include "x_windows.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Rect;
using testing_support::capture_screen;
using testing_support::find_titled;
using testing_support::rgb_at;
using testing_support::top_level;

constexpr std::uint32_t PILL_COLOUR = 0xC03030;
const settings::DockRect PILL{70, 120, 500, 64, 32};
constexpr const char* TITLE = "Voxquill overlay";
constexpr const char* FIXTURE_TITLE = "VoxQuill text fixture";

// The overlay page: transparent but for the pill, which tells the back end of each press on it.
constexpr const char* PAGE = R"(<!doctype html><html><head><style>
html, body { margin: 0; height: 100%; background: transparent; overflow: hidden; }
#pill { position: absolute; left: 70px; top: 120px; width: 500px; height: 64px; border-radius: 32px;
        background: rgb(192, 48, 48); }
</style></head><body><div id="pill"></div><script>
document.getElementById("pill").addEventListener("mousedown", () =>
  window.postMessage({"voxquill-ipc": {pressed: true}}, "*"));
</script></body></html>)";

using testing_support::capture_dir;

int close_display(Display* d) { return XCloseDisplay(d); }
using DisplayPtr = vq::COwner<Display, close_display>;

void click(int x, int y) {
  DisplayPtr d(XOpenDisplay(nullptr));
  ASSERT_TRUE(d);
  XTestFakeMotionEvent(d.get(), -1, x, y, 0);
  XTestFakeButtonEvent(d.get(), 1, True, 0);
  XTestFakeButtonEvent(d.get(), 1, False, 0);
  XSync(d.get(), False);
}

// The top-level that has the X focus (its frame, with a window manager).
Window focused_top_level() {
  DisplayPtr d(XOpenDisplay(nullptr));
  Window w = 0;
  int revert = 0;
  XGetInputFocus(d.get(), &w, &revert);
  return w > PointerRoot ? top_level(d.get(), w) : 0;
}

Window top_level_of(const char* title) {
  DisplayPtr d(XOpenDisplay(nullptr));
  const Window w = find_titled(d.get(), DefaultRootWindow(d.get()), title);
  return w ? top_level(d.get(), w) : 0;
}

// Whether `above` is stacked over `below` among the root's children.
bool stacked_over(Window above, Window below) {
  DisplayPtr d(XOpenDisplay(nullptr));
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d.get(), DefaultRootWindow(d.get()), &root, &parent, &children, &n)) return false;
  int a = -1, b = -1;
  for (unsigned i = 0; i < n; ++i) {  // bottom to top
    if (children[i] == above) a = static_cast<int>(i);
    if (children[i] == below) b = static_cast<int>(i);
  }
  if (children) XFree(children);
  return a >= 0 && b >= 0 && a > b;
}

void place_fixture(const Rect& r) {
  DisplayPtr d(XOpenDisplay(nullptr));
  const Window w = find_titled(d.get(), DefaultRootWindow(d.get()), FIXTURE_TITLE);
  ASSERT_NE(w, 0u);
  XMoveResizeWindow(d.get(), w, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
  XSync(d.get(), False);
}

class OverlayPanelXTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::eventually(testing_support::compositor_running)) << "xcompmgr did not start";
    ASSERT_TRUE(fixture.ok());
    // The fixture lies under the pill's place at the bottom centre, its entry focused.
    place_fixture(Rect{200, 420, 880, 380});
    ASSERT_TRUE(testing_support::eventually([] {
      // Under the whole window to come (320, 600, 640 × 200), whatever the frame's title bar takes.
      const auto f = testing_support::window_frame(FIXTURE_TITLE);
      return f && f->x <= 320 && f->y <= 600 && f->x + f->width >= 960 && f->y + f->height >= 800;
    })) << "the fixture is at "
        << testing_support::window_frame(FIXTURE_TITLE).value_or(Rect{}).x;
    ASSERT_EQ(fixture.ask("focus entry"), "ok");
    fixture_top = top_level_of(FIXTURE_TITLE);
    ASSERT_TRUE(testing_support::eventually([&] { return focused_top_level() == fixture_top; }));

    platform::WebSetup setup;
    setup.source = [](std::string_view path) {
      if (path != "/index.html") return platform::PageResponse{404, "text/plain", "not found", {}};
      return platform::PageResponse{200, "text/html", PAGE, {}};
    };
    ASSERT_TRUE(shell->set_up_web(std::move(setup)));
    shell->on_message([this](const std::string& label, std::string) {
      if (label == "overlay") ++presses;
    });
    panel = testing_support::native_overlay_panel(*shell, queue, TITLE);
    ASSERT_TRUE(panel);
  }
  void TearDown() override { overlay_panel::uninstall_for_tests(); }

  // Shows the pill as the flow does, the page answering the hit refresh with its rectangle.
  void show() {
    overlay::show_overlay(nullptr);
    queue.run_due();
    panel->report_dock(PILL);
    queue.run_due();
  }

  testing_support::TextFixtureProcess fixture;
  Window fixture_top = 0;
  std::shared_ptr<platform::DesktopShell> shell = platform::make_linux_desktop_shell();
  runtime::ManualClock clock;
  runtime::SerialQueue queue{"main", clock};
  std::shared_ptr<overlay_panel::OverlayPanel> panel;
  std::atomic<int> presses{0};
};

TEST_F(OverlayPanelXTest, ThePillTakesClicksOverItselfOnlyAndFadesAway) {
  const Rect screen{0, 0, 1280, 800};
  const auto before = capture_screen(screen);
  ASSERT_TRUE(before);

  show();
  const Rect at{320, 600, 640, 200};  // the bottom centre of 1280 × 800
  std::optional<platform::RgbaImage> shot;
  const bool painted = testing_support::eventually(
      [&] {
        const auto f = testing_support::window_frame(TITLE);
        shot = capture_screen(screen);
        return f && *f == at && shot && rgb_at(*shot, at.x + 320, at.y + 152) == PILL_COLOUR;
      },
      10s);
  if (shot) testing_support::write_png_rgba(capture_dir() / "voxquill-overlay-shown.png", *shot);
  ASSERT_TRUE(painted) << "capture in " << (capture_dir() / "voxquill-overlay-shown.png");
  EXPECT_EQ(focused_top_level(), fixture_top) << "a show took the focus";
  EXPECT_TRUE(stacked_over(top_level_of(TITLE), fixture_top));

  struct Probe {
    const char* what;
    int wx, wy;  // in the window
    bool pill;
  };
  const std::vector<Probe> probes = {
      {"the pill's middle", 320, 152, true},
      {"its left end", 75, 152, true},
      {"outside the arc of its top-left corner", 72, 122, false},
      {"outside the arc of its bottom-right corner", 568, 182, false},
      {"the window's transparent top-left", 5, 5, false},
      {"below the pill", 320, 195, false},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    const std::uint32_t seen = rgb_at(*shot, at.x + p.wx, at.y + p.wy);
    if (p.pill) {
      EXPECT_EQ(seen, PILL_COLOUR);
    } else {
      EXPECT_EQ(seen, rgb_at(*before, at.x + p.wx, at.y + p.wy));
    }
  }
  const auto shape = testing_support::window_input_shape(TITLE);
  ASSERT_TRUE(shape);
  // The server keeps the shape in its own bands; what counts is which points take the pointer.
  for (int y = 0; y < at.height; ++y) {
    for (int x = 0; x < at.width; ++x) {
      bool in_shape = false;
      for (const Rect& r : *shape) in_shape = in_shape || r.contains(platform::Point{x, y});
      if (in_shape != overlay_panel::pointer_over_pill(PILL, x, y)) {
        ADD_FAILURE() << "the X input shape differs from the pill at " << x << "," << y;
        y = at.height;
        break;
      }
    }
  }

  // A press on the pill reaches the page; one beside it the fixture (the page hears nothing of it, as the
  // press on the pill after it shows: the server keeps their order); the fixture keeps the focus.
  click(at.x + 320, at.y + 152);
  ASSERT_TRUE(testing_support::eventually([&] { return presses.load() == 1; }));
  click(at.x + 72, at.y + 122);
  click(at.x + 300, at.y + 150);
  ASSERT_TRUE(testing_support::eventually([&] { return presses.load() >= 2; }));
  EXPECT_EQ(presses.load(), 2);
  EXPECT_EQ(focused_top_level(), fixture_top);

  // The fixture raised over the pill: keep-above holds.
  ASSERT_EQ(fixture.ask("focus entry"), "ok");
  ASSERT_TRUE(testing_support::eventually([&] { return focused_top_level() == fixture_top; }));
  EXPECT_TRUE(testing_support::eventually([&] { return stacked_over(top_level_of(TITLE), fixture_top); }));

  // The hide: clicks pass at once, and 200 ms later nothing shows.
  overlay::hide_overlay(nullptr);
  queue.run_due();
  clock.advance(overlay_panel::FADE_DELAY);
  queue.run_due();
  const bool faded = testing_support::eventually(
      [&] {
        shot = capture_screen(screen);
        return shot && rgb_at(*shot, at.x + 320, at.y + 152) == rgb_at(*before, at.x + 320, at.y + 152);
      },
      5s);
  if (shot) testing_support::write_png_rgba(capture_dir() / "voxquill-overlay-hidden.png", *shot);
  EXPECT_TRUE(faded);
  EXPECT_EQ(testing_support::window_input_shape(TITLE), std::optional(std::vector<Rect>{}));
  EXPECT_EQ(testing_support::window_frame(TITLE), std::optional(at));  // a compositor hides it in place
}

}  // namespace
