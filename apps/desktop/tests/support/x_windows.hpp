// The X window tree as the X tests walk it: a window's name and frame, the first window of a depth-first
// walk that a test's rule picks, and the top-level that holds a window. Each call takes the test's own
// display connection. Include it after every other header: Xlib's macros (None, Bool, Status) break others.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/desktop_shell.hpp"

#include <X11/Xlib.h>

namespace testing_support {

// Windows come and go while a test walks the tree (the window manager's frames, a program's short-lived
// windows): while one of these lives, a request on a window that is gone fails that request instead of
// ending the test process, as Xlib's own handler would.
class TolerantErrors {
 public:
  explicit TolerantErrors(Display* d);
  ~TolerantErrors();
  TolerantErrors(const TolerantErrors&) = delete;
  TolerantErrors& operator=(const TolerantErrors&) = delete;

 private:
  Display* d_;
  XErrorHandler old_;
};

// The window's name (WM_NAME; empty when it is set empty), nothing when it has none.
std::optional<std::string> window_name(Display* d, Window w);
// The window's frame on the root window when it is viewable (mapped, and all its parents mapped).
std::optional<platform::Rect> viewable_frame(Display* d, Window w);
// Depth first over `w` and the windows below it, each before its children and the children bottom to top:
// the first window `pick` takes, 0 when it takes none.
Window find_window(Display* d, Window w, const std::function<bool(Window)>& pick);
// The first window at or below `w` named `title`, 0 when there is none.
Window find_titled(Display* d, Window w, const std::string& title);
// The top-level window (a child of the root: with a window manager, its frame) that holds `w`; 0 for the
// root itself or when the tree cannot be read.
Window top_level(Display* d, Window w);
// Whether `inner` is `outer` or lies inside it.
bool within(Display* d, Window inner, Window outer);

}  // namespace testing_support
