#include "platform/linux/gtk/linux_desktop_shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "platform/linux/glib/glib_owners.hpp"
#include "platform/linux/glib/main_context_thread.hpp"
#include "platform/linux/gtk/download_names.hpp"
#include "platform/linux/gtk/linux_desktop_shell_testing.hpp"
#include "platform/linux/gtk/portal_appearance.hpp"
#include "platform/linux/gtk/web_languages.hpp"
#include "voxquill/json.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

// How long a call waits for the loop to answer: far beyond any real answer, short of a hang.
constexpr auto WAIT = 5s;
// The pages' channel to us: a page posts {"voxquill-ipc": message} to its own window. The message handler is
// registered in an isolated world of its own, where only this relay runs, in each view's top frame: it
// passes on what its own frame's page posts and turns what another frame posts (an iframe, a srcdoc one too)
// into {"voxquill-refused": why}, so no page script of any frame reaches the handler itself. Only the
// browser's own message events count: one that a script made and dispatched (a frame can make one that
// names the top window as its source) is refused too. A refused message that names a call's id carries it
// ({"voxquill-refused": why, "id": id}), so that the call is answered with the refusal. What a frame of the
// page's own origin does through `parent` (the page's own bridge, which posts from the top window) is the
// page's policy's to prevent, not the relay's: no frame of a view can count every frame (those in a shadow
// tree are not in `window.length`, one that has removed itself is gone before its call is dispatched), and
// WebKit tells the application no frame with a message. The policy loads no document into any frame, a
// srcdoc one included (frame-src 'none'), and runs no script but the page's own (script-src of the page's own
// files and hashes, no eval): no frame holds code of its own, and a frame's blank first document holds only
// what the page's own code puts there.
constexpr const char* RELAY_WORLD = "voxquill-relay";
std::string relay_script(const std::string& handler) {
  return "(() => {\n  const handler = window.webkit.messageHandlers[" +
         vq::json::to_compact(vq::json::Value(handler)) +
         R"JS(];
  const refused = (why, call) => {
    const id = call && typeof call === "object" ? call.id : undefined;
    return Number.isInteger(id) && id >= 0 && id <= 0xffffffff ? { "voxquill-refused": why, id }
                                                                : { "voxquill-refused": why };
  };
  window.addEventListener("message", (e) => {
    const d = e.data;
    if (!d || typeof d !== "object" || !Object.prototype.hasOwnProperty.call(d, "voxquill-ipc")) return;
    e.stopImmediatePropagation();
    const call = d["voxquill-ipc"];
    handler.postMessage(!e.isTrusted          ? refused("an untrusted message event", call)
                        : e.source !== window ? refused("a call from another frame", call)
                                              : call);
  }, true);
})();
)JS";
}

using RegionPtr = vq::COwner<cairo_region_t, cairo_region_destroy>;

RegionPtr region_of(const std::vector<Rect>& rects) {
  RegionPtr region(cairo_region_create());
  for (const Rect& r : rects) {
    if (r.width <= 0 || r.height <= 0) continue;
    const cairo_rectangle_int_t c{r.x, r.y, r.width, r.height};
    cairo_region_union_rectangle(region.get(), &c);
  }
  return region;
}

vq::Error no_window(std::string_view label) { return vq::Error("no window `" + std::string(label) + "`"); }
vq::Error no_answer() { return vq::Error("the desktop did not answer"); }
vq::Error no_display() { return vq::Error("no display: GTK could not start"); }

class LinuxDesktopShell;

// One window and its view. Lives on the GTK thread only; destroying it destroys the window.
struct Win {
  LinuxDesktopShell* shell = nullptr;
  std::string label;
  WindowLayout layout;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // owned by the window
  double opacity = 1.0;
  std::optional<std::vector<Rect>> shape;
  // Where the window draws without a compositor (nothing: all of it), and whether the window's bounding
  // shape is that now.
  std::optional<std::vector<Rect>> paint;
  bool bounded_by_paint = false;
  bool minimized = false;
  // Whether the window is drawn, as `drawn` tells it from the state below: kept by the GTK thread whenever
  // that state changes, read by any thread. A script for a window that is not drawn (a hidden main window, a
  // faded-out pill: 25 levels a second while a session captures) is dropped without a trip to this thread.
  std::shared_ptr<std::atomic<bool>> drawn_now = std::make_shared<std::atomic<bool>>(false);
  Rect frame;
  // Where and when the primary button went down in the page: a drag the page asks for on that press starts
  // from there, however late the request comes.
  struct Press {
    int x_root = 0;
    int y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> press;
  // A page whose web process crashes is loaded again, once per successful load: a page that takes its new
  // process down again before it finishes loading stays empty rather than crash in a loop.
  bool reload_after_crash = false;

  Win() = default;
  Win(const Win&) = delete;
  Win& operator=(const Win&) = delete;
  ~Win() {
    if (!window) return;
    g_signal_handlers_disconnect_by_data(window, this);
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(window), this);
    if (view) {
      g_signal_handlers_disconnect_by_data(view, this);
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view), this);
    }
    gtk_widget_destroy(window);
  }

  // The state that `drawn` reads, without the frame (whose query asks the X server).
  WindowState drawn_state() const {
    WindowState s;
    s.visible = gtk_widget_get_visible(window);
    s.minimized = minimized;
    s.opacity = opacity;
    return s;
  }
  void note_drawn() const { drawn_now->store(drawn(drawn_state()), std::memory_order_relaxed); }

  // The window's bounding shape: without a compositor the paint shape when one is set (what lies outside it
  // would show black), else the rounded corners, else the whole window.
  void apply_bounds() {
    if (!gtk_widget_get_realized(window)) return;
    // GDK hands a toplevel's shape to the X server when it next paints the window: a one-point redraw
    // makes that now, also while the page draws nothing (a pill that has just gone).
    if (paint && !gdk_screen_is_composited(gtk_widget_get_screen(window))) {
      auto region = region_of(*paint);
      gtk_widget_shape_combine_region(window, region.get());
      bounded_by_paint = true;
      gtk_widget_queue_draw_area(window, 0, 0, 1, 1);
      return;
    }
    if (std::exchange(bounded_by_paint, false)) {
      gtk_widget_shape_combine_region(window, nullptr);
      gtk_widget_queue_draw_area(window, 0, 0, 1, 1);
    }
    if (layout.corner_radius <= 0) return;
    int w = 0;
    int h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    auto region = region_of(rounded_shape(w, h, layout.corner_radius));
    gtk_widget_shape_combine_region(window, region.get());
  }

  void apply_input_shape() {
    if (!gtk_widget_get_realized(window)) return;
    if (!shape) {
      gtk_widget_input_shape_combine_region(window, nullptr);
      return;
    }
    auto region = region_of(*shape);
    gtk_widget_input_shape_combine_region(window, region.get());
  }
};

class LinuxDesktopShell final : public DesktopShell {
 public:
  ~LinuxDesktopShell() override {
    // Windows and the context belong to the GTK thread.
    auto wins = std::make_shared<std::map<std::string, std::unique_ptr<Win>, std::less<>>>(std::move(wins_));
    WebKitWebContext* ctx = std::exchange(context_, nullptr);
    std::shared_ptr<linux_gtk::PortalAppearance> appearance(std::move(appearance_));
    std::shared_ptr<GtkApplication> app(std::move(app_));
    if (ready_.load())
      glib::run_on_main_context(
          [this, wins, ctx, appearance, app = std::move(app)]() mutable {
            if (app) g_signal_handlers_disconnect_by_data(app.get(), this);
            app.reset();
            appearance.reset();
            wins->clear();
            if (ctx) g_signal_handlers_disconnect_by_data(ctx, this);
            if (ctx) g_object_unref(ctx);
          },
          WAIT);
  }

  vq::Result<void> take_ui_thread() override {
    if (!glib::claim_this_thread()) return vq::fail("another thread runs the desktop already");
    if (!glib::gtk_ready()) return vq::fail(no_display());
    ready_ = true;
    return {};
  }

  bool run_loop(LoopWork work) override {
    if (!glib::on_main_context_thread()) return false;
    {
      std::lock_guard lock(loop_mu_);
      if (quit_requested_) return true;
      loop_.reset(g_main_loop_new(g_main_context_default(), FALSE));
    }
    work_ = std::move(work);
    if (work_.attach) work_.attach([this] { schedule_serve(); });
    // g_main_loop_run marks the loop running as it starts, so a quit that came after the loop's creation
    // would be forgotten: the loop's first pass looks at the request again.
    GSource* check = g_idle_source_new();
    g_source_set_priority(check, G_PRIORITY_HIGH);
    g_source_set_callback(
        check,
        [](gpointer p) -> gboolean {
          auto* self = static_cast<LinuxDesktopShell*>(p);
          std::lock_guard lock(self->loop_mu_);
          if (self->quit_requested_ && self->loop_) g_main_loop_quit(self->loop_.get());
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(check, g_main_context_default());
    g_source_unref(check);
    g_main_loop_run(loop_.get());
    std::lock_guard lock(loop_mu_);
    loop_.reset();
    return true;
  }

  void quit_loop() override {
    std::lock_guard lock(loop_mu_);
    quit_requested_ = true;
    if (loop_) g_main_loop_quit(loop_.get());
  }

  vq::Result<void> set_up_web(WebSetup setup) override {
    if (!ensure_gtk()) return vq::fail(no_display());
    auto shared = std::make_shared<WebSetup>(std::move(setup));
    auto r = call<vq::Result<void>>([this, shared]() -> vq::Result<void> {
      if (context_) return vq::fail("the views are set up already");
      setup_ = std::move(*shared);
      glib::ObjectPtr<WebKitWebsiteDataManager> data;
      if (setup_.data_dir.empty()) {
        data.reset(webkit_website_data_manager_new_ephemeral());
      } else {
        const std::string base = setup_.data_dir.string();
        const std::string cache = (setup_.data_dir / "cache").string();
        data.reset(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
                                                            "base-data-directory", base.c_str(),
                                                            "base-cache-directory", cache.c_str(), nullptr)));
      }
      context_ = webkit_web_context_new_with_website_data_manager(data.get());
      // The pages' language (navigator.language) is the session's, from its locale variables.
      std::vector<std::string> languages = linux_gtk::preferred_web_languages([](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
      });
      std::vector<const char*> language_list;
      for (const auto& l : languages) language_list.push_back(l.c_str());
      language_list.push_back(nullptr);
      webkit_web_context_set_preferred_languages(context_, language_list.data());
      g_signal_connect(context_, "download-started", G_CALLBACK(&LinuxDesktopShell::download_started), this);
      // The desktop's dark or light preference, followed live (prefers-color-scheme in the pages).
      appearance_ = std::make_unique<linux_gtk::PortalAppearance>();
      const std::string scheme(APP_SCHEME);
      webkit_web_context_register_uri_scheme(context_, scheme.c_str(), &LinuxDesktopShell::serve_request,
                                             this, nullptr);
      WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
      if (setup_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(&LinuxDesktopShell::automation_started),
                         this);
      }
      return {};
    });
    return r ? *r : vq::fail(no_answer());
  }

  void on_message(std::function<void(const std::string&, std::string)> handler) override {
    std::lock_guard lock(handlers_mu_);
    on_message_ = std::move(handler);
  }

  void on_window_event(std::function<void(const WindowEvent&)> handler) override {
    std::lock_guard lock(handlers_mu_);
    on_event_ = std::move(handler);
  }

  vq::Result<void> run_script(std::string_view label, std::string script) override {
    return with_win(label, [script = std::move(script)](Win& w) -> vq::Result<void> {
      webkit_web_view_evaluate_javascript(w.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
      return {};
    });
  }

  vq::Result<void> run_script_if_drawn(std::string_view label, std::string script) override {
    {
      std::lock_guard lock(drawn_mu_);
      auto it = drawn_flags_.find(label);
      if (it != drawn_flags_.end() && !it->second->load(std::memory_order_relaxed)) return {};
    }
    // Drawn a moment ago: the GTK thread decides, on the state of now.
    return with_win(label, [script = std::move(script)](Win& w) -> vq::Result<void> {
      if (!drawn(w.drawn_state())) return {};
      webkit_web_view_evaluate_javascript(w.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
      return {};
    });
  }

  vq::Result<void> create_window(const WindowLayout& layout) override {
    if (auto ok = check_window_layout(layout); !ok) return ok;
    if (!ensure_gtk()) return vq::fail(no_display());
    auto r = call<vq::Result<void>>([this, layout]() -> vq::Result<void> {
      if (!context_) return vq::fail("the views are not set up");
      if (wins_.count(layout.label)) return vq::fail("window `" + layout.label + "` exists already");
      auto w = std::make_unique<Win>();
      w->shell = this;
      w->label = layout.label;
      w->layout = layout;
      make_widgets(*w);
      Win& ref = *w;
      {
        std::lock_guard lock(drawn_mu_);
        drawn_flags_[layout.label] = ref.drawn_now;
      }
      wins_.emplace(layout.label, std::move(w));
      // The first window's page loads alone; a later window's page starts once that load has ended.
      if (leading_.empty() && !lead_ended_) {
        leading_ = layout.label;
        load_page(ref);
      } else if (!leading_.empty()) {
        waiting_.push_back(layout.label);
      } else {
        load_page(ref);
      }
      if (layout.visible) show_now(ref, layout.take_focus);
      return {};
    });
    return r ? *r : vq::fail(no_answer());
  }

  std::vector<std::string> windows() override {
    if (!ensure_gtk()) return {};
    return call<std::vector<std::string>>([this] {
             std::vector<std::string> out;
             for (const auto& [label, w] : wins_) out.push_back(label);
             return out;
           })
        .value_or(std::vector<std::string>{});
  }

  std::optional<WindowState> window(std::string_view label) override {
    if (!ensure_gtk()) return std::nullopt;
    return call<std::optional<WindowState>>([this,
                                             label = std::string(label)]() -> std::optional<WindowState> {
             auto it = wins_.find(label);
             if (it == wins_.end()) return std::nullopt;
             Win& w = *it->second;
             WindowState s;
             s.layout = w.layout;
             s.layout.title =
                 gtk_window_get_title(GTK_WINDOW(w.window)) ? gtk_window_get_title(GTK_WINDOW(w.window)) : "";
             gtk_window_get_position(GTK_WINDOW(w.window), &s.frame.x, &s.frame.y);
             gtk_window_get_size(GTK_WINDOW(w.window), &s.frame.width, &s.frame.height);
             s.opacity = w.opacity;
             s.input_shape = w.shape;
             s.visible = gtk_widget_get_visible(w.window) && !w.minimized;
             s.minimized = w.minimized;
             return s;
           })
        .value_or(std::nullopt);
  }

  vq::Result<void> show(std::string_view label, bool focus) override {
    return with_win(label, [this, focus](Win& w) -> vq::Result<void> {
      show_now(w, focus);
      return {};
    });
  }

  vq::Result<void> hide(std::string_view label) override {
    return with_win(label, [](Win& w) -> vq::Result<void> {
      gtk_widget_hide(w.window);
      return {};
    });
  }

  vq::Result<void> close(std::string_view label) override {
    if (!ensure_gtk()) return vq::fail(no_display());
    auto r = call<vq::Result<void>>([this, label = std::string(label)]() -> vq::Result<void> {
      auto it = wins_.find(label);
      if (it == wins_.end()) return vq::fail(no_window(label));
      auto w = std::move(it->second);
      wins_.erase(it);
      {
        std::lock_guard lock(drawn_mu_);
        drawn_flags_.erase(label);
      }
      w.reset();
      if (label == leading_) end_lead();
      fire(label, WindowEventKind::Closed);
      return {};
    });
    return r ? *r : vq::fail(no_answer());
  }

  vq::Result<void> set_frame(std::string_view label, Rect frame) override {
    if (frame.width < 1 || frame.height < 1) return vq::fail("window frame of no size");
    return with_win(label, [frame](Win& w) -> vq::Result<void> {
      GtkWindow* win = GTK_WINDOW(w.window);
      // A window the user may not resize keeps GTK's size request as its fixed size, and GTK never
      // shrinks it below that on its own: the new frame becomes the request too.
      if (!gtk_window_get_resizable(win)) {
        gtk_window_set_default_size(win, frame.width, frame.height);
        gtk_widget_set_size_request(w.window, frame.width, frame.height);
      }
      gtk_window_move(win, frame.x, frame.y);
      gtk_window_resize(win, frame.width, frame.height);
      // A hidden window that was shown before keeps its X position when it is shown again (GTK applies
      // the move above only to a window never mapped): the X window moves now, while unmapped.
      if (gtk_widget_get_realized(w.window) && !gtk_widget_get_mapped(w.window))
        gdk_window_move(gtk_widget_get_window(w.window), frame.x, frame.y);
      return {};
    });
  }

  vq::Result<void> set_opacity(std::string_view label, double opacity) override {
    const double o = clamp_opacity(opacity);
    return with_win(label, [o](Win& w) -> vq::Result<void> {
      w.opacity = o;
      gtk_widget_set_opacity(w.window, o);
      w.note_drawn();
      return {};
    });
  }

  vq::Result<void> set_input_shape(std::string_view label, std::optional<std::vector<Rect>> shape) override {
    if (auto ok = check_input_shape(shape); !ok) return ok;
    return with_win(label, [shape = std::move(shape)](Win& w) -> vq::Result<void> {
      w.shape = shape;
      w.apply_input_shape();
      return {};
    });
  }

  vq::Result<void> set_paint_shape(std::string_view label, std::optional<std::vector<Rect>> shape) override {
    if (auto ok = check_input_shape(shape); !ok) return ok;
    return with_win(label, [shape = std::move(shape)](Win& w) -> vq::Result<void> {
      w.paint = shape;
      w.apply_bounds();
      return {};
    });
  }

  vq::Result<void> set_keep_above(std::string_view label, bool above) override {
    return with_win(label, [above](Win& w) -> vq::Result<void> {
      w.layout.keep_above = above;
      gtk_window_set_keep_above(GTK_WINDOW(w.window), above);
      return {};
    });
  }

  vq::Result<void> set_title(std::string_view label, std::string title) override {
    return with_win(label, [title = std::move(title)](Win& w) -> vq::Result<void> {
      gtk_window_set_title(GTK_WINDOW(w.window), title.c_str());
      return {};
    });
  }

  vq::Result<void> focus(std::string_view label) override {
    return with_win(label, [this](Win& w) -> vq::Result<void> {
      show_now(w, true);
      return {};
    });
  }

  vq::Result<void> minimize(std::string_view label) override {
    return with_win(label, [](Win& w) -> vq::Result<void> {
      gtk_window_iconify(GTK_WINDOW(w.window));
      w.minimized = true;
      w.note_drawn();
      return {};
    });
  }

  vq::Result<void> start_drag(std::string_view label) override {
    return with_win(label, [](Win& w) -> vq::Result<void> {
      GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return vq::fail("no pointer");
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      guint32 time = GDK_CURRENT_TIME;
      GdkModifierType buttons{};
      gdk_device_get_state(pointer, gtk_widget_get_window(w.window), nullptr, &buttons);
      // A press released by the time its request arrives moves nothing: the move would follow the pointer
      // until the next click.
      if (!(buttons & GDK_BUTTON1_MASK)) return {};
      // The window keeps the pointer's offset from the press, not from wherever the pointer has got to by
      // the time the page's request arrives.
      if (w.press) {
        x = w.press->x_root;
        y = w.press->y_root;
        time = w.press->time;
      }
      gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, time);
      return {};
    });
  }

  std::vector<ScreenInfo> screens() override {
    if (!ensure_gtk()) return {};
    return call<std::vector<ScreenInfo>>([] {
             std::vector<ScreenInfo> out;
             GdkDisplay* d = gdk_display_get_default();
             const int n = d ? gdk_display_get_n_monitors(d) : 0;
             for (int i = 0; i < n; ++i) {
               GdkMonitor* m = gdk_display_get_monitor(d, i);
               GdkRectangle g{};
               GdkRectangle a{};
               gdk_monitor_get_geometry(m, &g);
               gdk_monitor_get_workarea(m, &a);
               out.push_back(ScreenInfo{Rect{g.x, g.y, g.width, g.height}, Rect{a.x, a.y, a.width, a.height},
                                        gdk_monitor_get_scale_factor(m)});
             }
             return out;
           })
        .value_or(std::vector<ScreenInfo>{});
  }

  std::optional<Point> pointer() override {
    if (!ensure_gtk()) return std::nullopt;
    return call<std::optional<Point>>([]() -> std::optional<Point> {
             GdkDisplay* d = gdk_display_get_default();
             GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
             GdkDevice* p = seat ? gdk_seat_get_pointer(seat) : nullptr;
             if (!p) return std::nullopt;
             int x = 0;
             int y = 0;
             gdk_device_get_position(p, nullptr, &x, &y);
             return Point{x, y};
           })
        .value_or(std::nullopt);
  }

  bool composited() override {
    if (!ensure_gtk()) return false;
    return call<bool>([] {
             GdkScreen* screen = gdk_screen_get_default();
             return screen && gdk_screen_is_composited(screen);
           })
        .value_or(false);
  }

  vq::Result<void> open_uri(std::string_view uri) override {
    GError* raw = nullptr;
    const std::string u(uri);
    if (g_app_info_launch_default_for_uri(u.c_str(), nullptr, &raw)) return {};
    glib::ErrorPtr error(raw);
    return vq::fail(std::string("cannot open the link: ") + (error ? error->message : "no handler"));
  }

  // Ends the web process of the window's view (tests play a crashed page with it).
  vq::Result<void> end_web_process(std::string_view label) {
    return with_win(label, [](Win& w) -> vq::Result<void> {
      webkit_web_view_terminate_web_process(w.view);
      return {};
    });
  }

 private:
  bool ensure_gtk() {
    if (ready_.load()) return true;
    const bool ok = glib::gtk_ready();
    ready_ = ok;
    return ok;
  }

  template <class R, class F>
  std::optional<R> call(F f) {
    return glib::call_on_main_context<R>(std::function<R()>(std::move(f)), WAIT);
  }

  vq::Result<void> with_win(std::string_view label, std::function<vq::Result<void>(Win&)> f) {
    if (!ensure_gtk()) return vq::fail(no_display());
    auto r =
        call<vq::Result<void>>([this, label = std::string(label), f = std::move(f)]() -> vq::Result<void> {
          auto it = wins_.find(label);
          if (it == wins_.end()) return vq::fail(no_window(label));
          return f(*it->second);
        });
    return r ? *r : vq::fail(no_answer());
  }

  void fire(const std::string& label, WindowEventKind kind) {
    std::function<void(const WindowEvent&)> handler;
    {
      std::lock_guard lock(handlers_mu_);
      handler = on_event_;
    }
    if (handler) handler(WindowEvent{kind, label});
  }

  void show_now(Win& w, bool focus) {
    GtkWindow* win = GTK_WINDOW(w.window);
    gtk_window_set_focus_on_map(win, focus);
    if (w.minimized) gtk_window_deiconify(win);
    w.minimized = false;
    if (!gtk_widget_get_visible(w.window)) gtk_widget_show_all(w.window);
    w.note_drawn();
    w.apply_bounds();
    w.apply_input_shape();
    if (focus) {
      gtk_window_present(win);
    } else if (w.layout.panel && gtk_widget_get_realized(w.window)) {
      // A panel's show brings it over the other panels of its layer, without the focus.
      gdk_window_raise(gtk_widget_get_window(w.window));
    }
  }

  static void load_page(Win& w) {
    const std::string url = page_url(w.layout.page);
    webkit_web_view_load_uri(w.view, url.c_str());
  }

  // The first page's load has ended (finished, failed, its view or its web process gone): the pages that
  // waited for it start, in the order their windows were made.
  void end_lead() {
    if (leading_.empty()) return;
    leading_.clear();
    lead_ended_ = true;
    for (const std::string& label : std::exchange(waiting_, {})) {
      auto it = wins_.find(label);
      if (it != wins_.end()) load_page(*it->second);
    }
  }

  // A living view to share the web process with: views made related to one another run in one web process
  // (one copy of the engine instead of one per window), while each keeps the content manager, and so the
  // message handler and the label, and the settings it is made with.
  WebKitWebView* process_peer() const {
    for (const auto& [label, w] : wins_)
      if (w->view) return w->view;
    return nullptr;
  }

  void make_widgets(Win& w) {
    const WindowLayout& layout = w.layout;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w.window);
    gtk_window_set_title(win, layout.title.c_str());
    gtk_window_set_default_size(win, layout.width, layout.height);
    gtk_window_set_decorated(win, layout.decorated);
    gtk_window_set_resizable(win, layout.resizable);
    gtk_window_set_keep_above(win, layout.keep_above);
    gtk_window_set_skip_taskbar_hint(win, layout.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, layout.skip_taskbar);
    gtk_window_set_accept_focus(win, layout.take_focus);
    if (layout.panel) {
      gtk_window_stick(win);
      gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
      gtk_window_set_focus_on_map(win, FALSE);
    }
    if (layout.position) gtk_window_move(win, layout.position->x, layout.position->y);
    if (layout.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(w.window);
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w.window, rgba);
      gtk_widget_set_app_paintable(w.window, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string signal = "script-message-received::" + setup_.message_handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&LinuxDesktopShell::message_received), &w);
    // The handler lives in the relay's own world, where nothing but the relay of the top frame runs.
    webkit_user_content_manager_register_script_message_handler_in_world(
        content, setup_.message_handler.c_str(), RELAY_WORLD);
    const std::string relay_source = relay_script(setup_.message_handler);
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        relay_source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, RELAY_WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
    if (!setup_.bridge_script.empty()) {
      WebKitUserScript* script =
          webkit_user_script_new(setup_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, setup_.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // Our pages are flat (no 3D transforms, video, WebGL or backdrop filters), and painted without GL they
    // look the same (text edges differ by a shade) at a fraction of the memory and the idle work: the views'
    // compositors and their GL contexts held 76 MB of the web process with Mesa's software GL, more than
    // our three pages themselves. Under WebDriver the views keep the composited path, whose frame the
    // driver's screenshot waits for (a view painted without it only draws when something changes, so the
    // screenshot of a still page never comes).
    if (!setup_.automation)
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A related view takes the web context and the automation flag from its peer (the same as ours).
    if (WebKitWebView* peer = process_peer()) {
      w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", peer,
                                            "user-content-manager", content, "settings", settings, nullptr));
    } else {
      w.view = WEBKIT_WEB_VIEW(g_object_new(
          WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
          settings, "is-controlled-by-automation", setup_.automation ? TRUE : FALSE, nullptr));
    }
    g_object_unref(settings);
    g_object_unref(content);  // the view holds it
    if (layout.transparent) {
      const GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(w.view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));

    g_signal_connect(w.view, "decide-policy", G_CALLBACK(&LinuxDesktopShell::decide_policy), &w);
    g_signal_connect(w.view, "load-changed", G_CALLBACK(&LinuxDesktopShell::load_changed), &w);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&LinuxDesktopShell::process_ended), &w);
    g_signal_connect(w.view, "create", G_CALLBACK(&LinuxDesktopShell::create_view), &w);
    g_signal_connect(w.view, "button-press-event", G_CALLBACK(&LinuxDesktopShell::button_press), &w);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(&LinuxDesktopShell::delete_event), &w);
    g_signal_connect(w.window, "map-event", G_CALLBACK(&LinuxDesktopShell::map_event), &w);
    g_signal_connect(w.window, "unmap-event", G_CALLBACK(&LinuxDesktopShell::unmap_event), &w);
    g_signal_connect(w.window, "focus-in-event", G_CALLBACK(&LinuxDesktopShell::focus_in), &w);
    g_signal_connect(w.window, "focus-out-event", G_CALLBACK(&LinuxDesktopShell::focus_out), &w);
    g_signal_connect(w.window, "configure-event", G_CALLBACK(&LinuxDesktopShell::configure_event), &w);
    g_signal_connect(w.window, "window-state-event", G_CALLBACK(&LinuxDesktopShell::window_state), &w);
    g_signal_connect(w.window, "realize", G_CALLBACK(&LinuxDesktopShell::realized), &w);
    // Every show and hide, whoever makes it (GTK's own included).
    g_signal_connect(w.window, "notify::visible", G_CALLBACK(&LinuxDesktopShell::visible_changed), &w);
    // A compositor that starts or stops changes where the window may draw.
    g_signal_connect(gtk_widget_get_screen(w.window), "composited-changed",
                     G_CALLBACK(&LinuxDesktopShell::composited_changed), &w);
  }

  // --- the loop ---
  void schedule_serve() {
    if (serve_pending_.exchange(true)) return;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
          static_cast<LinuxDesktopShell*>(p)->serve();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }

  void serve() {
    serve_pending_ = false;
    if (!work_.serve) return;
    const auto next = work_.serve();
    if (timer_) {
      g_source_remove(timer_);
      timer_ = 0;
    }
    if (!next) return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
    timer_ = g_timeout_add(
        static_cast<guint>(std::max<std::int64_t>(0, wait.count())),
        [](gpointer p) -> gboolean {
          auto* self = static_cast<LinuxDesktopShell*>(p);
          self->timer_ = 0;
          self->serve();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // --- GTK and WebKit callbacks (on the GTK thread) ---
  static void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<LinuxDesktopShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    PageResponse page;
    if (!uri || !on_app_origin(uri) || !self->setup_.source) {
      page.status = 404;
      page.mime = "text/plain";
      page.body = "not found";
    } else {
      const char* path = webkit_uri_scheme_request_get_path(request);
      page = self->setup_.source(path ? path : "/");
    }
    auto* body = new std::string(std::move(page.body));
    const gssize size = static_cast<gssize>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
    // WebKit takes the bare type here ("text/javascript"); the parameters travel in the header.
    const std::string type = page.mime.substr(0, page.mime.find(';'));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", page.mime.c_str());
    for (const auto& [name, value] : page.headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static void message_received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<Win*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    glib::CharPtr json(jsc_value_to_json(value, 0));
    std::function<void(const std::string&, std::string)> handler;
    {
      std::lock_guard lock(w->shell->handlers_mu_);
      handler = w->shell->on_message_;
    }
    if (handler) handler(w->label, json ? std::string(json.get()) : without_json_form(value));
  }

  // The stand-in for a message that JSON cannot hold (a cyclic one): why, and the message's id
  // when it is a number, so that its call is still answered.
  static std::string without_json_form(JSCValue* value) {
    JSCContext* context = jsc_value_get_context(value);
    std::string why = "no JSON form";
    if (JSCException* e = jsc_context_get_exception(context)) {
      if (const char* m = jsc_exception_get_message(e)) why += std::string(": ") + m;
      jsc_context_clear_exception(context);
    }
    vq::json::Value out{{"voxquill-malformed", why}};
    if (jsc_value_is_object(value)) {
      glib::ObjectPtr<JSCValue> id(jsc_value_object_get_property(value, "id"));
      if (id && jsc_value_is_number(id.get())) {
        const double n = jsc_value_to_double(id.get());
        if (n >= 0 && n <= 4294967295.0 && n == std::floor(n)) out["id"] = static_cast<std::uint64_t>(n);
      }
    }
    return vq::json::to_compact(out);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A blob of our own pages (an export the page saves) is downloaded, never shown.
      if (uri && g_str_has_prefix(uri, "blob:") && on_app_origin(uri + 5)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      if (!uri || !on_app_origin(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (event == WEBKIT_LOAD_STARTED) w->shell->fire(w->label, WindowEventKind::Unloaded);
    if (event != WEBKIT_LOAD_FINISHED) return;
    w->reload_after_crash = true;
    if (w->label == w->shell->leading_) w->shell->end_lead();
    w->shell->fire(w->label, WindowEventKind::Loaded);
  }

  static void process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (w->label == w->shell->leading_) w->shell->end_lead();
    w->shell->fire(w->label, WindowEventKind::Unloaded);
    // The views share one web process, so a crash empties every window at once: each page loads again in a
    // new process. An ending we asked for is left as it is.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !w->reload_after_crash) return;
    w->reload_after_crash = false;
    std::fprintf(stderr, "the page of window %s lost its web process; loading it again\n", w->label.c_str());
    webkit_web_view_reload(view);
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->shell->fire(w->label, WindowEventKind::CloseRequested);
    return TRUE;  // the application decides
  }

  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (event->button == 1 && event->type == GDK_BUTTON_PRESS)
      w->press = Win::Press{static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time};
    return FALSE;
  }

  static gboolean map_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->shell->fire(w->label, WindowEventKind::Shown);
    return FALSE;
  }

  static gboolean unmap_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->shell->fire(w->label, WindowEventKind::Hidden);
    return FALSE;
  }

  static gboolean focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->shell->fire(w->label, WindowEventKind::Focused);
    return FALSE;
  }

  static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->shell->fire(w->label, WindowEventKind::Unfocused);
    return FALSE;
  }

  static gboolean configure_event(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* w = static_cast<Win*>(data);
    const Rect now{e->x, e->y, e->width, e->height};
    const bool moved = now.x != w->frame.x || now.y != w->frame.y;
    const bool resized = now.width != w->frame.width || now.height != w->frame.height;
    w->frame = now;
    if (resized) w->apply_bounds();
    if (moved) w->shell->fire(w->label, WindowEventKind::Moved);
    if (resized) w->shell->fire(w->label, WindowEventKind::Resized);
    return FALSE;
  }

  static gboolean window_state(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* w = static_cast<Win*>(data);
    if (!(e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
    // Only a window manager that reports hidden windows says what the user minimised; without one GDK takes
    // every unmap for a minimise, also the late one of our own hide after the next show.
    if (!GDK_IS_X11_SCREEN(gtk_widget_get_screen(w->window)) ||
        gdk_x11_screen_supports_net_wm_hint(gtk_widget_get_screen(w->window),
                                            gdk_atom_intern_static_string("_NET_WM_STATE_HIDDEN")))
      w->minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->note_drawn();
    return FALSE;
  }

  static void composited_changed(GdkScreen*, gpointer data) { static_cast<Win*>(data)->apply_bounds(); }

  static void visible_changed(GObject*, GParamSpec*, gpointer data) { static_cast<Win*>(data)->note_drawn(); }

  static void realized(GtkWidget*, gpointer data) {
    auto* w = static_cast<Win*>(data);
    w->apply_bounds();
    w->apply_input_shape();
  }

  // Downloads the pages start (an export saved from a blob): only addresses a page of ours made (blob:,
  // data:) are saved, always in the XDG download folder under a cleaned, unused name; nothing is ever
  // overwritten. Names being written are reserved until their download ends, so two at once never share one.
  using Reserved = std::set<std::string>;
  static void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<LinuxDesktopShell*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri || !(g_str_has_prefix(uri, "blob:") || g_str_has_prefix(uri, "data:"))) {
      webkit_download_cancel(download);
      return;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    auto destroy = [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Reserved>*>(p); };
    g_signal_connect_data(download, "decide-destination", G_CALLBACK(&LinuxDesktopShell::decide_destination),
                          new std::shared_ptr<Reserved>(self->reserved_downloads_), destroy,
                          GConnectFlags(0));
    g_signal_connect(download, "failed", G_CALLBACK(&LinuxDesktopShell::download_failed), nullptr);
    g_signal_connect_data(download, "finished", G_CALLBACK(&LinuxDesktopShell::download_finished),
                          new std::shared_ptr<Reserved>(self->reserved_downloads_), destroy,
                          GConnectFlags(0));
  }

  static void download_failed(WebKitDownload* download, GError* error, gpointer) {
    g_object_set_data_full(G_OBJECT(download), "voxquill-failure",
                           g_strdup(error && error->message ? error->message : "the download failed"),
                           g_free);
  }

  static gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    const auto& reserved = *static_cast<std::shared_ptr<Reserved>*>(data);
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const std::filesystem::path folder = special ? special : g_get_home_dir();
    g_mkdir_with_parents(folder.c_str(), 0700);
    const std::filesystem::path path = linux_gtk::free_download_path(
        folder, linux_gtk::safe_download_name(suggested ? suggested : ""),
        [&](const std::filesystem::path& p) {
          std::error_code ec;
          return reserved->count(p.string()) > 0 ||
                 std::filesystem::exists(std::filesystem::symlink_status(p, ec));
        });
    reserved->insert(path.string());
    g_object_set_data_full(G_OBJECT(download), "voxquill-destination", g_strdup(path.c_str()), g_free);
    glib::CharPtr file_uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!file_uri) {
      webkit_download_cancel(download);
      return TRUE;
    }
    webkit_download_set_destination(download, file_uri.get());
    return TRUE;
  }

  // The page that started a download hears how it ended through its document-start script: the saved
  // file's name, or why it failed. A page unloaded since holds no such download and drops the answer.
  static void download_finished(WebKitDownload* download, gpointer data) {
    const auto& reserved = *static_cast<std::shared_ptr<Reserved>*>(data);
    const auto* path =
        static_cast<const char*>(g_object_get_data(G_OBJECT(download), "voxquill-destination"));
    if (path) reserved->erase(path);
    WebKitWebView* view = webkit_download_get_web_view(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!view || !uri) return;
    const auto* failure = static_cast<const char*>(g_object_get_data(G_OBJECT(download), "voxquill-failure"));
    const std::string value = failure ? std::string(failure)
                              : path  ? std::filesystem::path(path).filename().string()
                                      : std::string();
    const std::string script =
        "window.__voxquill && window.__voxquill.__downloaded && window.__voxquill.__downloaded(" +
        vq::json::to_compact(vq::json::Value(std::string(uri))) + "," + (failure ? "false" : "true") + "," +
        vq::json::to_compact(vq::json::Value(value)) + ")";
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "voxquill");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&LinuxDesktopShell::automation_view), data);
    // A program started for a driver ends with the driver's session: once the driver is gone nothing drives
    // it, and its windows only hide when asked to close.
    g_object_weak_ref(G_OBJECT(session), &LinuxDesktopShell::automation_ended, data);
  }

  static void automation_ended(gpointer data, GObject*) {
    std::fputs("the automation session ended: quitting\n", stderr);
    static_cast<LinuxDesktopShell*>(data)->quit_loop();
  }

  // A session's new view is the main window's.
  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<LinuxDesktopShell*>(data);
    auto it = self->wins_.find("main");
    return it == self->wins_.end() ? nullptr : it->second->view;
  }

  std::atomic<bool> ready_{false};
  // The GTK thread's own state.
  WebSetup setup_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<linux_gtk::PortalAppearance> appearance_;  // GTK thread only
  std::shared_ptr<std::set<std::string>> reserved_downloads_ =
      std::make_shared<std::set<std::string>>();  // GTK thread
  std::map<std::string, std::unique_ptr<Win>, std::less<>> wins_;
  std::string leading_;               // the window whose page loads alone; empty once its load has ended
  bool lead_ended_ = false;           // the first page's load has ended: later pages load at once
  std::vector<std::string> waiting_;  // the windows whose pages wait for it, in the order they were made
  LoopWork work_;
  guint timer_ = 0;
  std::atomic<bool> serve_pending_{false};
  // The loop, reachable from any thread.
  std::mutex loop_mu_;
  glib::MainLoopPtr loop_;
  bool quit_requested_ = false;
  std::mutex handlers_mu_;
  std::function<void(const std::string&, std::string)> on_message_;
  // Each window's drawn flag (Win::drawn_now), by label, for the callers' threads.
  std::mutex drawn_mu_;
  std::map<std::string, std::shared_ptr<const std::atomic<bool>>, std::less<>> drawn_flags_;
  std::function<void(const WindowEvent&)> on_event_;

  // The main window's presence.
 public:
  vq::Result<void> set_skip_taskbar(std::string_view label, bool skip) override {
    return with_win(label, [skip](Win& w) -> vq::Result<void> {
      w.layout.skip_taskbar = skip;
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.window), skip);
      gtk_window_set_skip_pager_hint(GTK_WINDOW(w.window), skip);
      return {};
    });
  }

  vq::Result<void> present(std::string_view label) override {
    return with_win(label, [this](Win& w) -> vq::Result<void> {
      show_now(w, false);
      GtkWindow* win = GTK_WINDOW(w.window);
      GdkWindow* gdk = gtk_widget_get_window(w.window);
      // A time stamp of the server's now: the window manager sees a request as recent as the user's
      // last action, where GDK_CURRENT_TIME would be refused by its focus-stealing prevention.
      guint32 stamp = GDK_CURRENT_TIME;
      if (gdk && GDK_IS_X11_WINDOW(gdk)) stamp = gdk_x11_get_server_time(gdk);
      gtk_window_present_with_time(win, stamp);
      return {};
    });
  }

  // One instance: a GtkApplication registered on the session bus and served by the loop above (never run
  // as a loop of its own). A later launch reaches the running instance as its `activate`.
  vq::Result<bool> claim_instance(std::string_view app_id, bool wake_running,
                                  std::function<void()> on_launch) override {
    if (!ensure_gtk()) return vq::fail(no_display());
    auto r = call<vq::Result<bool>>([this, id = std::string(app_id), wake_running,
                                     on_launch = std::move(on_launch)]() mutable -> vq::Result<bool> {
      if (app_) return vq::fail("the instance was claimed already");
      if (!g_application_id_is_valid(id.c_str())) return vq::fail("not an application id: " + id);
      app_.reset(gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
      on_launch_ = std::move(on_launch);
      g_signal_connect(app_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                         auto* shell = static_cast<LinuxDesktopShell*>(self);
                         if (shell->on_launch_) shell->on_launch_();
                       }),
                       this);
      GError* raw = nullptr;
      if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &raw)) {
        glib::ErrorPtr error(raw);
        return vq::fail(std::string("could not register the application: ") +
                        (error ? error->message : "no reason given"));
      }
      if (!g_application_get_is_remote(G_APPLICATION(app_.get()))) return true;
      if (wake_running) g_application_activate(G_APPLICATION(app_.get()));
      // The call to the running instance leaves before this process does.
      if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get())))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      return false;
    });
    return r ? *r : vq::fail(no_answer());
  }

 private:
  // Lives as long as the process; only the GTK thread touches it.
  glib::ObjectPtr<GtkApplication> app_;
  std::function<void()> on_launch_;

  // The translation window's order-front: mapped (or kept) without the focus, which GTK then asks of the
  // window manager only for a click, and raised over its layer.
 public:
  vq::Result<void> order_front(std::string_view label) override {
    return with_win(label, [this](Win& w) -> vq::Result<void> {
      show_now(w, false);
      if (gtk_widget_get_realized(w.window)) gdk_window_raise(gtk_widget_get_window(w.window));
      return {};
    });
  }
};

}  // namespace

vq::Result<void> end_web_process_for_tests(DesktopShell& shell, std::string_view label) {
  auto* linux_shell = dynamic_cast<LinuxDesktopShell*>(&shell);
  if (!linux_shell) return vq::fail("not the Linux desktop shell");
  return linux_shell->end_web_process(label);
}

std::unique_ptr<DesktopShell> make_linux_desktop_shell() { return std::make_unique<LinuxDesktopShell>(); }

}  // namespace platform
