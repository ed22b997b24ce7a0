#include "platform/linux/x11/linux_workspace.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/linux/x11/x_display.hpp"

namespace platform::x11 {

namespace {

constexpr long long COCOA_EPOCH_OFFSET = 978307200;  // 2001-01-01 in Unix seconds

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::filesystem::path> application_dirs() {
  std::vector<std::filesystem::path> out;
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home && *home)
    out.emplace_back(std::filesystem::path(home) / "applications");
  else if (const char* h = std::getenv("HOME"))
    out.emplace_back(std::filesystem::path(h) / ".local/share/applications");
  std::string dirs = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "";
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::stringstream ss(dirs);
  for (std::string d; std::getline(ss, d, ':');)
    if (!d.empty()) out.emplace_back(std::filesystem::path(d) / "applications");
  return out;
}

class X11Workspace final : public LinuxWorkspace {
 public:
  std::optional<WindowClass> frontmost_class(std::int32_t pid) override {
    std::lock_guard lock(mu_);
    Display* d = display();
    if (!d) return std::nullopt;
    Window w = active_window(d);
    if (!w || window_pid(d, w) != pid) return std::nullopt;
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return std::nullopt;
    WindowClass out{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
  }

  std::optional<std::int32_t> frontmost_pid() override {
    std::lock_guard lock(mu_);
    Display* d = display();
    if (!d) return std::nullopt;
    Window w = active_window(d);
    if (!w) return std::nullopt;
    return window_pid(d, w);
  }

  // The application id falls back to the WM_CLASS class, and a desktop entry is found only through the
  // class: a window with a class has an id, and one without has one only from the GTK id or the scope.
  bool frontmost_is(std::int32_t pid) override {
    std::lock_guard lock(mu_);
    Display* d = display();
    if (!d) return false;
    Window w = active_window(d);
    if (!w || window_pid(d, w) != std::optional<std::int32_t>(pid)) return false;
    if (!wm_class(d, w).empty()) return true;
    if (auto gtk = string_property(d, w, "_GTK_APPLICATION_ID"); gtk && !gtk->empty()) return true;
    return app_id_from_cgroup(read_file("/proc/" + std::to_string(pid) + "/cgroup")).has_value();
  }

  std::optional<AppInfo> frontmost() override {
    std::lock_guard lock(mu_);
    Display* d = display();
    if (!d) return std::nullopt;
    Window w = active_window(d);
    if (!w) return std::nullopt;
    auto pid = window_pid(d, w);
    if (!pid) return std::nullopt;
    AppInfo info;
    info.pid = *pid;
    std::string cls = wm_class(d, w);
    std::optional<DesktopEntry> entry;
    if (!cls.empty()) entry = entries_.for_class(cls, application_dirs());
    if (auto gtk = string_property(d, w, "_GTK_APPLICATION_ID"); gtk && !gtk->empty()) {
      info.bundle_id = *gtk;
    } else if (auto scope = app_id_from_cgroup(read_file("/proc/" + std::to_string(*pid) + "/cgroup"))) {
      info.bundle_id = *scope;
    } else if (entry) {
      info.bundle_id = entry->id;
    } else {
      info.bundle_id = cls;
    }
    info.name = entry && !entry->name.empty() ? entry->name : cls;
    return info;
  }

  std::optional<LaunchTime> launch_time(std::int32_t pid) override {
    if (pid <= 0) return std::nullopt;
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return std::nullopt;
    return launch_time_from_stat(stat, boot_time(), sysconf(_SC_CLK_TCK));
  }

  bool is_running(std::int32_t pid) override { return launch_time(pid).has_value(); }

  bool activate(std::int32_t pid) override {
    std::lock_guard lock(mu_);
    Display* d = display();
    if (!d) return false;
    Window target = find_window_of(d, pid);
    if (!target) return false;
    Window root = DefaultRootWindow(d);
    if (has_window_manager(d)) {
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = target;
      ev.xclient.message_type = atom(d, "_NET_ACTIVE_WINDOW");
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = 2;  // from a pager-like tool: the user asked for it
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
      XRaiseWindow(d, target);
      XSetInputFocus(d, target, RevertToParent, CurrentTime);
    }
    return sync_and_take_error(d) == 0;
  }

 private:
  Display* display() {
    if (display_ && connection_broken(display_.get())) display_.reset();
    if (!display_) display_ = open_display();
    return display_.get();
  }

  // The boot time (/proc/stat btime), which does not change while the machine runs: read once (the file is
  // long, with a line per processor and per interrupt).
  static long long boot_time() {
    static const long long btime = [] {
      long long at = 0;
      std::stringstream ps(read_file("/proc/stat"));
      for (std::string line; std::getline(ps, line);)
        if (line.rfind("btime ", 0) == 0) at = std::atoll(line.c_str() + 6);
      return at;
    }();
    return btime;
  }

  Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

  std::optional<std::vector<unsigned long>> cardinals(Display* d, Window w, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atom(d, name), 0, 64, False, type, &actual, &format, &n, &after, &data) !=
            Success ||
        !data)
      return std::nullopt;
    std::vector<unsigned long> out;
    if (format == 32) {
      auto* longs = reinterpret_cast<unsigned long*>(data);
      out.assign(longs, longs + n);
    }
    XFree(data);
    if (out.empty()) return std::nullopt;
    return out;
  }

  std::optional<std::string> string_property(Display* d, Window w, const char* name) {
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, atom(d, name), 0, 1024, False, AnyPropertyType, &actual, &format, &n, &after,
                           &data) != Success ||
        !data)
      return std::nullopt;
    std::string out(reinterpret_cast<char*>(data), format == 8 ? n : 0);
    XFree(data);
    return out;
  }

  bool has_window_manager(Display* d) {
    auto check = cardinals(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return check && (*check)[0] != 0;
  }

  // The top-level (a child of the root) that holds `w`.
  Window top_level(Display* d, Window w) {
    Window root = DefaultRootWindow(d);
    for (int i = 0; i < 64 && w && w != root; ++i) {
      Window r = 0, parent = 0, *kids = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d, w, &r, &parent, &kids, &n)) return 0;
      if (kids) XFree(kids);
      if (parent == root) return w;
      w = parent;
    }
    return 0;
  }

  Window active_window(Display* d) {
    if (has_window_manager(d)) {
      auto active = cardinals(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
      if (active && (*active)[0]) return static_cast<Window>((*active)[0]);
      return 0;
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == None || focus == PointerRoot) return 0;
    return top_level(d, focus);
  }

  std::optional<std::int32_t> window_pid(Display* d, Window w) {
    auto pid = cardinals(d, w, "_NET_WM_PID", XA_CARDINAL);
    if (!pid || (*pid)[0] == 0) return std::nullopt;
    return static_cast<std::int32_t>((*pid)[0]);
  }

  std::string wm_class(Display* d, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return {};
    std::string cls = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return cls;
  }

  // A mapped top-level of the process, the managed client list first.
  Window find_window_of(Display* d, std::int32_t pid) {
    Window root = DefaultRootWindow(d);
    if (auto clients = cardinals(d, root, "_NET_CLIENT_LIST", XA_WINDOW))
      for (auto w : *clients)
        if (window_pid(d, w) == pid) return static_cast<Window>(w);
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, root, &r, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned int i = n; i-- > 0 && !found;) {
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(d, kids[i], &attrs) && attrs.map_state == IsViewable &&
          window_pid(d, kids[i]) == pid)
        found = kids[i];
    }
    if (kids) XFree(kids);
    return found;
  }

  std::mutex mu_;
  DisplayPtr display_;
  DesktopEntryIndex entries_;
};

}  // namespace

std::optional<LaunchTime> launch_time_from_stat(std::string_view line, long long boot_time,
                                                long ticks_per_s) {
  // "pid (comm) S ..." — comm may hold spaces and parentheses: fields count from the last ')'.
  auto close = line.rfind(')');
  if (close == std::string_view::npos || ticks_per_s <= 0) return std::nullopt;
  std::stringstream ss{std::string(line.substr(close + 1))};
  std::string state;
  ss >> state;
  if (state.empty() || state == "Z" || state == "X" || state == "x") return std::nullopt;
  // After the state come fields 4 to 21; the start time is field 22.
  std::string field;
  for (int i = 4; i <= 21; ++i)
    if (!(ss >> field)) return std::nullopt;
  unsigned long long ticks = 0;
  if (!(ss >> ticks)) return std::nullopt;
  const long long whole = static_cast<long long>(ticks / static_cast<unsigned long long>(ticks_per_s));
  const long long rest = static_cast<long long>(ticks % static_cast<unsigned long long>(ticks_per_s));
  return static_cast<double>(boot_time - COCOA_EPOCH_OFFSET + whole) +
         static_cast<double>(rest) / static_cast<double>(ticks_per_s);
}

std::optional<std::string> app_id_from_cgroup(std::string_view cgroup) {
  // The last path element of the unified hierarchy line ("0::/user.slice/.../app-…-<id>-<n>.scope").
  std::stringstream ss{std::string(cgroup)};
  for (std::string line; std::getline(ss, line);) {
    auto slash = line.rfind('/');
    std::string unit = slash == std::string::npos ? line : line.substr(slash + 1);
    if (unit.rfind("app-", 0) != 0) continue;
    auto dot = unit.rfind('.');
    if (dot == std::string::npos || (unit.substr(dot) != ".scope" && unit.substr(dot) != ".service"))
      continue;
    std::string body = unit.substr(4, dot - 4);  // "<launcher>-<id>-<n>" or "<id>-<n>" or "<id>@<n>"
    if (auto at = body.find('@'); at != std::string::npos) body = body.substr(0, at);
    if (auto dash = body.rfind('-'); dash != std::string::npos && unit.substr(dot) == ".scope") {
      const std::string tail = body.substr(dash + 1);
      if (!tail.empty() && tail.find_first_not_of("0123456789abcdef") == std::string::npos)
        body = body.substr(0, dash);
    }
    // A launcher prefix ("gnome-", "flatpak-", …) stands before an id with dots.
    if (auto dash = body.find('-'); dash != std::string::npos && body.find('.') != std::string::npos &&
                                    body.substr(0, dash).find('.') == std::string::npos)
      body = body.substr(dash + 1);
    body = std::string(body);
    // systemd escapes "-" in names as "\x2d".
    for (auto esc = body.find("\\x2d"); esc != std::string::npos; esc = body.find("\\x2d"))
      body.replace(esc, 4, "-");
    if (!body.empty()) return body;
  }
  return std::nullopt;
}

std::optional<DesktopEntry> desktop_entry_for_class(std::string_view wm_class,
                                                    const std::vector<std::filesystem::path>& app_dirs) {
  DesktopEntryIndex once;
  return once.for_class(wm_class, app_dirs);
}

std::unique_ptr<LinuxWorkspace> make_linux_workspace() { return std::make_unique<X11Workspace>(); }

}  // namespace platform::x11
