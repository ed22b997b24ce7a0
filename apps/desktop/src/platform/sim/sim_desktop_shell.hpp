// The simulated desktop shell: a headless recorder of windows. It keeps each window's state as the calls
// leave it, records the scripts run in each page and the setup of the views, and lets a test play a page
// that posts a message, a user who closes, moves or focuses a window, and the screens and the pointer.
// Window events fire on the calling thread, synchronously, with the recorder's lock released.
// Thread rules: every member may be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_shell.hpp"

namespace platform {

class SimDesktopShell final : public DesktopShell {
 public:
  SimDesktopShell();

  vq::Result<void> take_ui_thread() override { return {}; }
  bool run_loop(LoopWork) override { return false; }  // the caller serves the work
  void quit_loop() override {}

  vq::Result<void> set_up_web(WebSetup setup) override;
  void on_message(std::function<void(const std::string&, std::string)> handler) override;
  void on_window_event(std::function<void(const WindowEvent&)> handler) override;
  vq::Result<void> run_script(std::string_view label, std::string script) override;
  vq::Result<void> run_script_if_drawn(std::string_view label, std::string script) override;

  vq::Result<void> create_window(const WindowLayout& layout) override;
  std::vector<std::string> windows() override;
  std::optional<WindowState> window(std::string_view label) override;
  vq::Result<void> show(std::string_view label, bool focus) override;
  vq::Result<void> hide(std::string_view label) override;
  vq::Result<void> close(std::string_view label) override;
  vq::Result<void> set_frame(std::string_view label, Rect frame) override;
  vq::Result<void> set_opacity(std::string_view label, double opacity) override;
  vq::Result<void> set_input_shape(std::string_view label, std::optional<std::vector<Rect>> shape) override;
  vq::Result<void> set_paint_shape(std::string_view label, std::optional<std::vector<Rect>> shape) override;
  vq::Result<void> set_keep_above(std::string_view label, bool above) override;
  vq::Result<void> set_title(std::string_view label, std::string title) override;
  vq::Result<void> focus(std::string_view label) override;
  vq::Result<void> minimize(std::string_view label) override;
  vq::Result<void> start_drag(std::string_view label) override;
  std::vector<ScreenInfo> screens() override;
  std::optional<Point> pointer() override;
  bool composited() override;
  vq::Result<void> open_uri(std::string_view uri) override;

  // Control surface.
  // The page of `label` posts `json` (ignored for an unknown window, as a closed view posts nothing).
  void page_posts(std::string_view label, std::string json);
  // The page of `label` goes away (its web process ended) and, when `reload`, loads again.
  void page_ends(std::string_view label, bool reload);
  // The user asks to close the window (the shell decides what happens).
  void user_closes(std::string_view label);
  void set_screens(std::vector<ScreenInfo> screens);
  void set_pointer(std::optional<Point> p);
  // With or without a compositing manager (with one at first).
  void set_composited(bool on);
  // The paint shape last set for `label` (see set_paint_shape); nothing for an unknown window or none set.
  std::optional<std::vector<Rect>> paint_shape(std::string_view label) const;
  // The scripts run in a window's page so far (also after it closed), and the view setup.
  std::vector<std::string> scripts(std::string_view label) const;
  std::optional<WebSetup> web_setup() const;
  // The window that has the focus, if any; how often a drag was started.
  std::optional<std::string> focused() const;
  int drags(std::string_view label) const;
  // The links opened so far.
  std::vector<std::string> opened() const;

 private:
  struct Win {
    WindowState state;
    int drags = 0;
    std::optional<std::vector<Rect>> paint;
  };
  // Looks the window up under the lock, applies `change` and fires `events` after the lock is gone.
  vq::Result<void> change(std::string_view label,
                          const std::function<void(Win&, std::vector<WindowEventKind>&)>& f);
  void fire(const std::string& label, const std::vector<WindowEventKind>& kinds);

  mutable std::mutex mu_;
  std::map<std::string, Win, std::less<>> wins_;
  std::map<std::string, std::vector<std::string>, std::less<>> scripts_;
  std::optional<WebSetup> setup_;
  std::optional<std::string> focused_;
  std::vector<ScreenInfo> screens_;
  std::optional<Point> pointer_;
  bool composited_ = true;
  std::vector<std::string> opened_;
  std::function<void(const std::string&, std::string)> on_message_;
  std::function<void(const WindowEvent&)> on_event_;

  // The main window's presence: the hint lands in the window's layout; a present shows and focuses the
  // window and is counted.
 public:
  vq::Result<void> set_skip_taskbar(std::string_view label, bool skip) override;
  vq::Result<void> present(std::string_view label) override;
  int presents(std::string_view label) const;

 private:
  std::map<std::string, int, std::less<>> presents_;

  // One instance: the sim's process is always the one that runs, unless a test says another runs already;
  // `launch_again` plays a later launch of the program.
 public:
  vq::Result<bool> claim_instance(std::string_view app_id, bool wake_running,
                                  std::function<void()> on_launch) override;
  void set_other_instance(bool runs);
  void launch_again();
  // The id claimed ("" before), and how many launches the running instance was told of.
  std::string claimed_id() const;
  int woken() const;

 private:
  std::string claimed_id_;
  bool other_instance_ = false;
  int woken_ = 0;
  std::function<void()> on_launch_;

  // The translation window's order-front: shown without the focus, counted. `user_sets_frame` plays the user
  // (or the window manager) moving or resizing a window: Moved and Resized fire as the frame changed.
 public:
  vq::Result<void> order_front(std::string_view label) override;
  int fronts(std::string_view label) const;
  void user_sets_frame(std::string_view label, Rect frame);

 private:
  std::map<std::string, int, std::less<>> fronts_;
};

}  // namespace platform
