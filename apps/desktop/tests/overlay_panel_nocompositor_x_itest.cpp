// The overlay pill on an X server without a compositor, where a window's opacity has no effect: the fade
// moves the hidden pill off every screen, and the next show brings it back to the bottom centre.
#include <gtest/gtest.h>

#include "application/app_context/app_context.hpp"
#include "application/overlay_panel/overlay_panel.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "mpris_player.hpp"  // eventually
#include "platform/linux/gtk/linux_desktop_shell.hpp"
#include "x_capture.hpp"

namespace {

using platform::Rect;

TEST(OverlayPanelNoCompositorTest, TheHiddenPillIsOffScreenAndAShowBringsItBack) {
  ASSERT_FALSE(testing_support::compositor_running());
  std::shared_ptr<platform::DesktopShell> shell = platform::make_linux_desktop_shell();
  platform::WebSetup setup;
  setup.source = [](std::string_view) {
    return platform::PageResponse{200, "text/html", "<!doctype html><body style='background:red'>", {}};
  };
  ASSERT_TRUE(shell->set_up_web(std::move(setup)));
  ASSERT_FALSE(shell->composited());
  auto layout = app_context::window_layout("overlay");
  ASSERT_TRUE(layout);
  layout->title = "Voxquill overlay";
  ASSERT_TRUE(shell->create_window(*layout));

  runtime::ManualClock clock;
  runtime::SerialQueue queue("main", clock);
  overlay_panel::PanelDeps deps;
  deps.desktop = shell.get();
  deps.queue = &queue;
  auto panel = std::make_shared<overlay_panel::OverlayPanel>(std::move(deps));
  overlay_panel::install(panel);
  panel->attach_native();
  panel->post_position(640, 200);
  queue.run_until_idle();

  const Rect shown{320, 600, 640, 200};
  overlay::show_overlay(nullptr);
  queue.run_due();
  EXPECT_TRUE(testing_support::eventually(
      [&] { return testing_support::window_frame("Voxquill overlay") == shown; }));

  overlay::hide_overlay(nullptr);
  queue.run_due();
  clock.advance(overlay_panel::FADE_DELAY - std::chrono::milliseconds(1));
  queue.run_due();
  EXPECT_EQ(shell->window("overlay")->frame, shown);  // not before the 200 ms
  clock.advance(std::chrono::milliseconds(1));
  queue.run_due();
  EXPECT_TRUE(testing_support::eventually([&] {
    const auto f = testing_support::window_frame("Voxquill overlay");
    return f && f->x == -9999 && f->y == -9999;
  }));

  overlay::show_overlay(nullptr);
  queue.run_due();
  EXPECT_TRUE(testing_support::eventually(
      [&] { return testing_support::window_frame("Voxquill overlay") == shown; }));
  overlay_panel::uninstall();
}

}  // namespace
