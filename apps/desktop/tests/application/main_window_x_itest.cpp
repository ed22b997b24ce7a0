// The main window under openbox with the fixture build: hiding it unmaps it, showing it again maps it with
// the focus (a present the window manager lets through), and `general.hideDockIcon` decides whether the
// window manager lists it in the task bar (_NET_WM_STATE_SKIP_TASKBAR), also when changed while it is shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "mpris_player.hpp"  // eventually
#include "webdriver.hpp"
// Last: Xlib defines names such as None as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "x_windows.hpp"

namespace {

using vq::json::Value;

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// The main window: the client window titled "Voxquill" that is 780 wide (the panels share the title).
Window find_main(Display* d) {
  return testing_support::find_window(d, DefaultRootWindow(d), [&](Window w) {
    XWindowAttributes a{};
    return testing_support::window_name(d, w) == "Voxquill" && XGetWindowAttributes(d, w, &a) &&
           a.width == 780;
  });
}

struct MainState {
  bool viewable = false;
  bool skip_taskbar = false;
  bool focused = false;
};

std::optional<MainState> main_state() {
  DisplayPtr d(XOpenDisplay(nullptr), XCloseDisplay);
  if (!d) return std::nullopt;
  const Window w = find_main(d.get());
  if (!w) return std::nullopt;
  MainState s;
  XWindowAttributes a{};
  if (XGetWindowAttributes(d.get(), w, &a)) s.viewable = a.map_state == IsViewable;
  const Atom state = XInternAtom(d.get(), "_NET_WM_STATE", False);
  const Atom skip = XInternAtom(d.get(), "_NET_WM_STATE_SKIP_TASKBAR", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d.get(), w, state, 0, 64, False, XA_ATOM, &type, &format, &count, &rest, &data) ==
          Success &&
      data) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) s.skip_taskbar |= atoms[i] == skip;
    XFree(data);
  }
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d.get(), &focus, &revert);
  // GTK gives the focus to the toplevel or to a child of it.
  s.focused = focus > PointerRoot && testing_support::within(d.get(), focus, w);
  return s;
}

Value call(testing_support::WebDriverClient& client, const std::string& cmd, const Value& args) {
  auto r = client.execute_async("window.fixture.call(arguments[0], arguments[1]).then(arguments[2]);",
                                Value::array({cmd, args}));
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : Value();
}

void hide_dock_icon(testing_support::WebDriverClient& client, bool hide) {
  Value settings = call(client, "get_settings", Value::object());
  ASSERT_EQ(settings["ok"], Value(true)) << vq::json::to_compact(settings);
  Value s = settings["value"];
  s["general"]["hideDockIcon"] = hide;
  const Value saved = call(client, "save_settings", Value::object({{"settings", s}}));
  ASSERT_EQ(saved["ok"], Value(true)) << vq::json::to_compact(saved);
}

TEST(MainWindowXTest, HidesUnmappedAndShowsWithTheTaskBarEntryTheSettingsAskFor) {
  const char* binary = std::getenv("VOXQUILL_WEB_FIXTURE");
  ASSERT_NE(binary, nullptr);
  testing_support::WebDriverSession session(binary, {{"VOXQUILL_PLATFORM", "linux"}});
  ASSERT_TRUE(session.ok()) << session.error();
  auto& client = session.client();
  ASSERT_TRUE(session.switch_to_view(""));
  std::optional<MainState> s;
  const auto until = [&](auto pred) {
    return testing_support::eventually([&] {
      s = main_state();
      return s && pred(*s);
    });
  };
  ASSERT_TRUE(until([](const MainState& m) { return m.viewable && !m.skip_taskbar; }));

  const Value hidden = call(client, "hide_main_window", Value::object());
  ASSERT_EQ(hidden["ok"], Value(true)) << vq::json::to_compact(hidden);
  EXPECT_TRUE(until([](const MainState& m) { return !m.viewable; }));

  // Hidden from the task bar by the settings: shown again (the notice card's way), it stays out of it.
  hide_dock_icon(client, true);
  ASSERT_TRUE(session.switch_to_view("#notice"));
  ASSERT_EQ(call(client, "notice_open", Value::object({{"target", "terms"}}))["ok"], Value(true));
  EXPECT_TRUE(until([](const MainState& m) { return m.viewable && m.skip_taskbar && m.focused; }))
      << "viewable " << s->viewable << " skip " << s->skip_taskbar << " focused " << s->focused;

  // Changed back while shown: the entry returns at once.
  ASSERT_TRUE(session.switch_to_view(""));
  hide_dock_icon(client, false);
  EXPECT_TRUE(until([](const MainState& m) { return m.viewable && !m.skip_taskbar; }));
}

}  // namespace
