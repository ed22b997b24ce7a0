#include "platform/linux/x11/x_display.hpp"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace platform::x11 {
namespace {

std::mutex g_mu;
std::map<Display*, int> g_first_error;  // the displays we opened, with their first error since last taken
std::set<Display*> g_broken;

int on_error(Display* display, XErrorEvent* e) {
  std::lock_guard lock(g_mu);
  auto it = g_first_error.find(display);
  if (it == g_first_error.end()) {
    std::fprintf(stderr, "X error %d (request %d.%d)\n", e->error_code, e->request_code, e->minor_code);
    return 0;
  }
  if (it->second == 0) it->second = e->error_code;
  return 0;
}

void on_io_exit(Display* display, void*) {
  std::lock_guard lock(g_mu);
  g_broken.insert(display);
}

}  // namespace

void close_display(Display* display) {
  XCloseDisplay(display);
  std::lock_guard lock(g_mu);
  g_first_error.erase(display);
  g_broken.erase(display);
}

void init_x_threads() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
}

DisplayPtr open_display() {
  init_x_threads();
  static std::once_flag once;
  std::call_once(once, [] { XSetErrorHandler(on_error); });
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {};
  {
    std::lock_guard lock(g_mu);
    g_first_error[d] = 0;
    g_broken.erase(d);
  }
  XSetIOErrorExitHandler(d, on_io_exit, nullptr);
  return DisplayPtr(d);
}

int sync_and_take_error(Display* display) {
  if (connection_broken(display)) return BadImplementation;
  XSync(display, False);
  std::lock_guard lock(g_mu);
  auto it = g_first_error.find(display);
  if (it == g_first_error.end()) return 0;
  int e = it->second;
  it->second = 0;
  return e;
}

bool connection_broken(Display* display) {
  std::lock_guard lock(g_mu);
  return g_broken.count(display) > 0;
}

}  // namespace platform::x11
