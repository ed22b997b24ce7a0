// The desktop shell: the process's windows, each known by its label ("main", "overlay", "translate",
// "notice") and holding one web view, the screens, the pointer, and the loop that draws them.
//
// Every view loads its page from the application's own scheme ("voxquill-app://localhost/<page>"), served
// from memory by the `PageSource` of `WebSetup`; the views share one web context and one bridge script that
// runs at document start, and a page talks back only by posting {"voxquill-ipc": message} to its own window.
// Only the page of a view's top frame is heard: the message handler named in the setup is out of every page
// script's reach (the Linux backend keeps it in an isolated world with a relay of its own), and what another
// frame posts, or anything posted while the page holds a frame (which could call the page's bridge through
// `parent`), arrives as {"voxquill-refused": why}. What a message means is the application's business: the
// shell hands it over with the label of the view that sent it, which the page cannot choose.
//
// Thread rules: `take_ui_thread` and `run_loop` on the process's main thread; every other member from any
// thread (the Linux backend runs the work on its loop and waits for the answer). Messages and window events
// are delivered on the loop's thread, one at a time; the callbacks must not block.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voxquill/result.hpp"

namespace platform {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
  bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
};

struct ScreenInfo {
  Rect frame;    // the whole screen, in logical pixels
  Rect visible;  // without panels and docks
  int scale = 1;
};

// One answer of the page source.
struct PageResponse {
  int status = 200;
  std::string mime;  // "text/html", ...
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as they stand
};
// Answers a request for `path` (absolute, "/index.html"; no query and no fragment).
using PageSource = std::function<PageResponse(std::string_view path)>;

inline constexpr std::string_view APP_SCHEME = "voxquill-app";
// The one origin the views may show: everything else is refused as a navigation.
inline constexpr std::string_view APP_ORIGIN = "voxquill-app://localhost";

struct WebSetup {
  PageSource source;
  std::string bridge_script;            // runs at document start in every view
  std::string message_handler = "ipc";  // the handler the relay posts to (out of the pages' reach)
  std::filesystem::path data_dir;       // the views' storage; empty: nothing is kept on disk
  bool automation = false;              // WebDriver may drive the views (--automation)
  bool devtools = false;                // the web inspector (debug builds)
};

// What a window is made with. The page is a path on our origin plus an optional fragment
// ("index.html#overlay").
struct WindowLayout {
  std::string label;
  std::string page = "index.html";
  std::string title;
  int width = 0;
  int height = 0;
  std::optional<Point> position;  // nothing: the window manager places it
  bool decorated = true;          // the system's title bar and buttons
  bool transparent = false;       // an RGBA window: what the page leaves transparent shows the desktop
  int corner_radius = 0;          // rounded corners, cut out of the window's shape
  bool keep_above = false;
  bool skip_taskbar = false;  // no task-bar or pager entry
  bool resizable = true;
  bool visible = true;     // shown when made
  bool take_focus = true;  // a show gives it the focus
  // A floating panel (the overlay, the notice card): on every desktop, a notification window that is never
  // focused when it maps.
  bool panel = false;
};

// What the shell knows of a window now.
struct WindowState {
  WindowLayout layout;  // title, keep_above and the rest as they are now (not as made)
  Rect frame;
  double opacity = 1.0;
  // The region that takes the pointer, in window coordinates: nothing means the whole window, an empty list
  // none (every click passes through).
  std::optional<std::vector<Rect>> input_shape;
  bool visible = false;
  bool minimized = false;
};

// Whether the window is on screen for its user: mapped, not minimized and not faded out (a window that is
// kept mapped at opacity 0, as the overlay pill is between dictations, shows nothing).
inline bool drawn(const WindowState& s) { return s.visible && !s.minimized && s.opacity > 0.0; }

enum class WindowEventKind {
  Shown,
  Hidden,
  Focused,
  Unfocused,
  Moved,
  Resized,
  CloseRequested,
  Closed,
  // The page has loaded (its document and scripts).
  Loaded,
  // The page went away while the window stays: a new load began, or its web process ended.
  Unloaded
};

struct WindowEvent {
  WindowEventKind kind;
  std::string label;
};

// Work that the loop serves besides its windows (the application's main queue): `attach` hands it a wake-up
// that may be called from any thread; after each wake-up, and when the time it last named has come, the
// loop calls `serve` on its thread, which answers when it wants to be served next (nothing: when woken).
struct LoopWork {
  std::function<void(std::function<void()> wake)> attach;
  std::function<std::optional<std::chrono::steady_clock::time_point>()> serve;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // The loop. `take_ui_thread` makes the calling thread (the process's main thread, before anything has
  // used the desktop) the one that draws; `run_loop` then runs the loop on it, serving `work`, until
  // `quit_loop`, which may come from any thread (also before the loop runs). A desktop without a loop of
  // its own (the simulated one) answers false at once from `run_loop`, and the caller serves the work.
  virtual vq::Result<void> take_ui_thread() = 0;
  virtual bool run_loop(LoopWork work) = 0;
  virtual void quit_loop() = 0;

  // The views' common setup; once, before the first window.
  virtual vq::Result<void> set_up_web(WebSetup setup) = 0;
  // Receives each message a page posts (its JSON text) with the sending view's label. A message that has
  // no JSON form (a cyclic one) comes as {"voxquill-malformed": why}, with the message's `id`
  // member beside it when that is a number, so that the call can still be answered.
  virtual void on_message(std::function<void(const std::string& label, std::string json)> handler) = 0;
  virtual void on_window_event(std::function<void(const WindowEvent&)> handler) = 0;
  // Runs script in the window's page without waiting for its result; an unknown or closed window fails.
  virtual vq::Result<void> run_script(std::string_view label, std::string script) = 0;
  // The same only while the window is drawn (`drawn`: mapped, not minimized, not faded out), decided where
  // the window's state is kept, so that an event many times a second costs one hop to the loop thread and
  // no query of the window server. A window that is not drawn is sent nothing, and that is no failure.
  virtual vq::Result<void> run_script_if_drawn(std::string_view label, std::string script) = 0;

  // Windows. A label that is taken, or a layout that `check_window_layout` refuses, fails.
  virtual vq::Result<void> create_window(const WindowLayout& layout) = 0;
  virtual std::vector<std::string> windows() = 0;
  virtual std::optional<WindowState> window(std::string_view label) = 0;
  // Each fails for an unknown window.
  virtual vq::Result<void> show(std::string_view label, bool focus) = 0;
  virtual vq::Result<void> hide(std::string_view label) = 0;
  virtual vq::Result<void> close(std::string_view label) = 0;
  virtual vq::Result<void> set_frame(std::string_view label, Rect frame) = 0;
  // Clamped to 0 … 1.
  virtual vq::Result<void> set_opacity(std::string_view label, double opacity) = 0;
  // See WindowState::input_shape; a rectangle of negative size fails.
  virtual vq::Result<void> set_input_shape(std::string_view label,
                                           std::optional<std::vector<Rect>> shape) = 0;
  // Where the window draws on a screen without a compositing manager, in window coordinates: only there
  // (an empty list: nowhere); nothing means the whole window, its corners cut. There the screen shows what
  // the page leaves transparent as black, so a transparent window that covers more than it paints keeps to
  // its painted part. With a compositor the window draws whole; the desktop follows the compositor as it
  // starts and stops. A rectangle of negative size fails.
  virtual vq::Result<void> set_paint_shape(std::string_view label,
                                           std::optional<std::vector<Rect>> shape) = 0;
  virtual vq::Result<void> set_keep_above(std::string_view label, bool above) = 0;
  virtual vq::Result<void> set_title(std::string_view label, std::string title) = 0;
  virtual vq::Result<void> focus(std::string_view label) = 0;
  virtual vq::Result<void> minimize(std::string_view label) = 0;
  // Lets the user move the window with the pressed primary button (a press on the page's drag strip).
  virtual vq::Result<void> start_drag(std::string_view label) = 0;

  virtual std::vector<ScreenInfo> screens() = 0;
  virtual std::optional<Point> pointer() = 0;
  // Whether a compositing manager draws the screen: without one, opacity and transparency have no effect
  // (a transparent window shows black).
  virtual bool composited() = 0;
  // Opens a link with the desktop's default handler (a mail link in the mail program); the caller has
  // checked that the link may be opened.
  virtual vq::Result<void> open_uri(std::string_view uri) = 0;

  // The main window's presence: whether the window has a task-bar and pager entry (the layout's
  // skip_taskbar, changed while it lives), and bringing it up with the focus as the answer to the user's
  // own request (on X a present stamped with the server's current time, which a window manager's
  // focus-stealing prevention lets through). Each fails for an unknown window.
  virtual vq::Result<void> set_skip_taskbar(std::string_view label, bool skip) = 0;
  virtual vq::Result<void> present(std::string_view label) = 0;

  // One instance per user session. `claim_instance` registers the program under `app_id` on the session
  // bus, from the drawing thread, whose loop then serves it. True: this process is the one that runs (the
  // first, or there is no session bus to ask); each later launch of the program then runs `on_launch` on the
  // loop's thread. False: another instance runs already; when `wake_running` it has been told of this
  // launch (its `on_launch` runs there). Called once.
  virtual vq::Result<bool> claim_instance(std::string_view app_id, bool wake_running,
                                          std::function<void()> on_launch) = 0;

  // The translation window's order-front: shows the window without giving it the focus (a click on it still
  // does) and brings it over the other windows of its layer. Fails for an unknown window.
  virtual vq::Result<void> order_front(std::string_view label) = 0;
};

// The rules every backend applies before it touches a window: a label of letters, digits and '-' (1 to 32),
// a size of at least 1 × 1 and at most 16384, a page that is a relative path on our origin (no scheme, no
// "//", no "..", no leading '/'), a corner radius of 0 to 64.
vq::Result<void> check_window_layout(const WindowLayout& layout);
vq::Result<void> check_input_shape(const std::optional<std::vector<Rect>>& shape);
double clamp_opacity(double opacity);
// Whether `url` is on our origin ("voxquill-app://localhost/…"), the only place a view may navigate to.
bool on_app_origin(std::string_view url);
// The shape of a window of `width` × `height` with corners of `radius` cut off: rows of rectangles, top to
// bottom (one rectangle when the radius is 0).
std::vector<Rect> rounded_shape(int width, int height, int radius);
// The URL a window's page has on our origin: "voxquill-app://localhost/index.html#overlay".
std::string page_url(std::string_view page);

}  // namespace platform
