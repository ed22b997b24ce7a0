// The frames a program draws on the X server, counted with the Damage extension: every viewable window under
// the root gets a damage object that reports its first change after each reset; a change reported within
// 4 ms of the window's last one belongs to the same frame. On a thread of its own, with a display
// connection of its own, from the constructor to `stop`. Include it after every other header: Xlib's macros
// (None, Bool, Status) break others.
#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

namespace bench_frames {

// One window's frames over the count: its size, to tell the windows apart.
struct WindowFrames {
  int width = 0;
  int height = 0;
  int frames = 0;
};

class XFrameCounter {
 public:
  XFrameCounter() : thread_([this] { run(); }) {}
  ~XFrameCounter() { (void)stop(); }
  XFrameCounter(const XFrameCounter&) = delete;
  XFrameCounter& operator=(const XFrameCounter&) = delete;

  // The windows drawn in, largest first; empty when the server has no Damage extension.
  std::vector<WindowFrames> stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::vector<WindowFrames> out;
    for (const auto& [w, f] : windows_) out.push_back(f);
    std::sort(out.begin(), out.end(), [](const WindowFrames& a, const WindowFrames& b) {
      return a.width * a.height > b.width * b.height;
    });
    return out;
  }

 private:
  struct Watched {
    Damage damage = 0;
    std::chrono::steady_clock::time_point last{};
  };

  static void watch_tree(Display* d, Window w, std::map<Window, Watched>& watched,
                         std::map<Window, WindowFrames>& frames) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return;
    if (a.map_state == IsViewable && a.c_class == InputOutput && w != DefaultRootWindow(d)) {
      watched[w].damage = XDamageCreate(d, w, XDamageReportNonEmpty);
      frames[w] = WindowFrames{a.width, a.height, 0};
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
    for (unsigned int i = 0; i < n; ++i) watch_tree(d, children[i], watched, frames);
    if (children) XFree(children);
  }

  void run() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(d, &event_base, &error_base)) {
      XCloseDisplay(d);
      return;
    }
    std::map<Window, Watched> watched;
    watch_tree(d, DefaultRootWindow(d), watched, windows_);
    XSync(d, False);
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    while (!stop_) {
      if (!XPending(d)) {
        (void)poll(&fd, 1, 50);
        continue;
      }
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != event_base + XDamageNotify) continue;
      const auto* n = reinterpret_cast<const XDamageNotifyEvent*>(&e);
      XDamageSubtract(d, n->damage, 0, 0);
      auto it = watched.find(n->drawable);
      if (it == watched.end()) continue;
      const auto now = std::chrono::steady_clock::now();
      if (now - it->second.last > std::chrono::milliseconds(4)) ++windows_[n->drawable].frames;
      it->second.last = now;
    }
    for (const auto& [w, x] : watched) XDamageDestroy(d, x.damage);
    XCloseDisplay(d);
  }

  std::atomic<bool> stop_{false};
  std::map<Window, WindowFrames> windows_;
  std::thread thread_;
};

}  // namespace bench_frames
