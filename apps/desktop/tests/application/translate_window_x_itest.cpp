// The translation window on a composited X server (Xvfb 1280 × 800, xcompmgr) through the Linux desktop
// shell: where it opens, what the X server holds of it (undecorated, above, no focus on map but focusable),
// what a move stores, the summary card and the close command's hide. Captures are read from the root window
// and kept as PNG files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "application/commands/commands.hpp"
#include "application/translate_window/translate_window.hpp"
#include "base/runtime/clock.hpp"
#include "mpris_player.hpp"  // eventually
#include "platform/linux/gtk/linux_desktop_shell.hpp"
#include "png_file.hpp"
#include "test_support.hpp"
#include "translation/translate/window_calls.hpp"
#include "translation/translate/window_calls_testing.hpp"
#include "x_capture.hpp"
// Last: Xlib defines names such as None as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_windows.hpp"

namespace {

using translate_window::Deps;

using namespace std::chrono_literals;
using platform::Rect;
using testing_support::capture_screen;
using testing_support::rgb_at;

constexpr std::uint32_t PAGE = 0x3AA655;
const Rect SCREEN{0, 0, 1280, 800};

// The page: one colour, with a transparent column 40 wide at the right edge.
constexpr const char* HTML =
    "<!doctype html><html style=\"background:transparent\"><body style=\"margin:0;background:transparent\">"
    "<div style=\"position:fixed;left:0;top:0;bottom:0;right:40px;background:#3aa655\"></div></body></html>";

using testing_support::capture_dir;

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;
DisplayPtr open_display() { return DisplayPtr(XOpenDisplay(nullptr), XCloseDisplay); }

// The X window (the top-level without a title) that shows at `frame`; 0 when there is none.
Window untitled_at(Display* d, const Rect& frame) {
  return testing_support::find_window(d, DefaultRootWindow(d), [&](Window w) {
    return testing_support::window_name(d, w) == "" && testing_support::viewable_frame(d, w) == frame;
  });
}

std::vector<Atom> atoms(Display* d, Window w, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, AnyPropertyType, &type, &format,
                         &count, &left, &data) == Success &&
      data && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<Atom>(values[i]));
  }
  if (data) XFree(data);
  return out;
}

void move_pointer(int x, int y) {
  auto d = open_display();
  ASSERT_TRUE(d);
  XWarpPointer(d.get(), None, DefaultRootWindow(d.get()), 0, 0, 0, 0, x, y);
  XSync(d.get(), False);
}

TEST(TranslateWindowXTest, OpensBottomRightMovesAreStoredShrinksToTheCardAndHides) {
  ASSERT_TRUE(testing_support::eventually(testing_support::compositor_running)) << "xcompmgr did not start";
  move_pointer(640, 400);

  std::shared_ptr<platform::DesktopShell> desktop = platform::make_linux_desktop_shell();
  platform::WebSetup setup;
  setup.source = [](std::string_view) { return platform::PageResponse{200, "text/html", HTML, {}}; };
  ASSERT_TRUE(desktop->set_up_web(std::move(setup)));
  runtime::SerialQueue queue("translate-window-x", runtime::real_clock());
  std::mutex mu;
  int writes = 0;
  settings::SettingsHolder holder([&](const settings::UserSettings&) -> vq::Result<void> {
    std::lock_guard lock(mu);
    ++writes;
    return {};
  });
  const auto chat = [&] {
    return holder.read([](const settings::UserSettings& s) { return s.translate.chat_geometry; });
  };
  testing_support::ScopedAppHandle app;
  auto window =
      std::make_shared<translate_window::Window>(Deps{desktop.get(), &queue, &holder, app.handle(), {}});
  translate_window::install(window);
  translate::install_window_calls({.show = {},
                                   .close = {},
                                   .shrink_for_card = {},
                                   .hide = translate_window::hide_translate_window,
                                   .apply_view_mode = {}});
  desktop->on_window_event([window](const platform::WindowEvent& e) { window->on_window_event(e); });

  window->post_show();
  const Rect opened{680, 360, 560, 400};
  std::vector<Rect> frames;
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        frames = testing_support::viewable_frames("");
        return frames == std::vector<Rect>{opened};
      },
      10s))
      << frames.size() << " untitled windows";

  std::optional<platform::RgbaImage> shot;
  const auto at = [&](const Rect& f, int x, int y) { return rgb_at(*shot, f.x + x, f.y + y); };
  // The bare screen as the compositor paints it, far from the window (black before its first paint).
  const auto ground = [&] { return rgb_at(*shot, 10, 10); };
  const bool painted = testing_support::eventually(
      [&] {
        shot = capture_screen(SCREEN);
        return shot && at(opened, 280, 200) == PAGE && at(opened, 0, 0) == PAGE;
      },
      10s);
  if (shot) testing_support::write_png_rgba(capture_dir() / "voxquill-translate-window.png", *shot);
  ASSERT_TRUE(painted) << "capture in " << (capture_dir() / "voxquill-translate-window.png");
  // No frame, no shadow: the screen below shows right around the window and through its transparent column.
  struct Probe {
    const char* what;
    int x, y;
  };
  for (const Probe& p :
       {Probe{"left of the window", -1, 200}, Probe{"above it", 280, -1}, Probe{"right of it", 560, 200},
        Probe{"below it", 280, 400}, Probe{"below-right, where a shadow falls", 563, 404},
        Probe{"the transparent column", 540, 200}}) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(at(opened, p.x, p.y), ground());
  }

  {
    auto d = open_display();
    ASSERT_TRUE(d);
    const Window w = untitled_at(d.get(), opened);
    ASSERT_NE(w, 0u);
    const auto state = atoms(d.get(), w, "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), XInternAtom(d.get(), "_NET_WM_STATE_ABOVE", False)),
              state.end());
    // A click may give it the focus (input hint), the map did not ask for it (user time 0).
    XWMHints* hints = XGetWMHints(d.get(), w);
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE((hints->flags & InputHint) && hints->input);
    XFree(hints);
    const auto time = atoms(d.get(), w, "_NET_WM_USER_TIME");
    EXPECT_EQ(time, std::vector<Atom>{0});

    // Another client moves it (as a window manager would after a drag): the move is stored, in pixels.
    XMoveWindow(d.get(), w, 300, 200);
    XSync(d.get(), False);
  }
  EXPECT_TRUE(testing_support::eventually([&] {
    const auto g = chat();
    return g.x == 300 && g.y == 200;
  }));
  EXPECT_EQ(chat().width, 560.0);
  EXPECT_EQ(chat().height, 400.0);

  // The card: the top edge and centre kept, 440 × 200, after the animation and its 450 ms check.
  const translate::ViewGeometry before_card = chat();
  window->post_shrink_for_card();
  const Rect card{360, 200, 440, 200};
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        frames = testing_support::viewable_frames("");
        return frames == std::vector<Rect>{card};
      },
      10s))
      << (frames.empty() ? "none"
                         : std::to_string(frames[0].x) + "," + std::to_string(frames[0].y) + " " +
                               std::to_string(frames[0].width) + "x" + std::to_string(frames[0].height));
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        shot = capture_screen(SCREEN);
        // Drawn at the card's size: the page fills it, its transparent column at the right edge.
        return shot && at(card, 0, 0) == PAGE && at(card, 399, 199) == PAGE && at(card, 420, 100) == ground();
      },
      10s));
  if (shot) testing_support::write_png_rgba(capture_dir() / "voxquill-translate-card.png", *shot);
  EXPECT_EQ(at(card, 200, 201), ground());  // below the card
  EXPECT_EQ(at(card, 200, -1), ground());   // above it
  EXPECT_EQ(chat(), before_card);

  // The view's close button: hidden.
  commands::CommandTable table = commands::default_command_table();
  commands::Context context;
  context.app = app.handle();
  context.settings = &holder;
  context.window = "translate";
  int answered = 0;
  ASSERT_TRUE(commands::dispatch_command(table,
                                         {"translate_close_window", vq::json::Value::object(), context,
                                          [&](commands::Answer a) {
                                            EXPECT_TRUE(a);
                                            ++answered;
                                          }},
                                         [](std::function<void()> work) { work(); }));
  EXPECT_EQ(answered, 1);
  EXPECT_TRUE(testing_support::eventually([&] { return testing_support::viewable_frames("").empty(); }));
  translate_window::reset();
  translate::reset_window_calls_for_tests();
}

}  // namespace
