#include "x_windows.hpp"

namespace testing_support {
namespace {

// The parent of `w`, nothing when the tree cannot be read (0 for the root).
std::optional<Window> parent_of(Display* d, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
  if (children) XFree(children);
  return parent;
}

int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

TolerantErrors::TolerantErrors(Display* d) : d_(d), old_(XSetErrorHandler(ignore_error)) {}

TolerantErrors::~TolerantErrors() {
  XSync(d_, False);  // what failed meanwhile reaches our handler, not the one before
  XSetErrorHandler(old_);
}

std::optional<std::string> window_name(Display* d, Window w) {
  char* name = nullptr;
  if (!XFetchName(d, w, &name) || !name) return std::nullopt;
  std::string out(name);
  XFree(name);
  return out;
}

std::optional<platform::Rect> viewable_frame(Display* d, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return platform::Rect{x, y, a.width, a.height};
}

Window find_window(Display* d, Window w, const std::function<bool(Window)>& pick) {
  if (pick(w)) return w;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, children[i], pick);
  if (children) XFree(children);
  return found;
}

Window find_titled(Display* d, Window w, const std::string& title) {
  return find_window(d, w, [&](Window at) { return window_name(d, at) == title; });
}

Window top_level(Display* d, Window w) {
  const Window root = DefaultRootWindow(d);
  while (w && w != root) {
    const auto parent = parent_of(d, w);
    if (!parent) return 0;
    if (*parent == root) return w;
    w = *parent;
  }
  return 0;
}

bool within(Display* d, Window inner, Window outer) {
  for (Window w = inner; w;) {
    if (w == outer) return true;
    const auto parent = parent_of(d, w);
    if (!parent) return false;
    w = *parent;
  }
  return false;
}

}  // namespace testing_support
