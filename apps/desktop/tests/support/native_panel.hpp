// The overlay window and its panel of the X tests as the setup hook makes them: the window labelled "overlay"
// (titled `title`) over a desktop whose views are set up, the panel on the test's own main queue (on a
// manual clock), installed as the process's panel on its native window, the window given its 640 × 200 and
// the pill hidden; nothing when the window could not be made. The test uninstalls the panel
// (overlay_panel::uninstall_for_tests) when it ends.
#pragma once

#include <memory>
#include <string>

#include "application/app_context/app_context.hpp"
#include "application/overlay_panel/overlay_panel.hpp"
#include "base/runtime/serial_queue.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "platform/desktop_shell.hpp"

namespace testing_support {

inline std::shared_ptr<overlay_panel::OverlayPanel> native_overlay_panel(platform::DesktopShell& desktop,
                                                                         runtime::SerialQueue& queue,
                                                                         const std::string& title) {
  auto layout = app_context::window_layout("overlay");
  if (!layout) return nullptr;
  layout->title = title;
  if (!desktop.create_window(*layout)) return nullptr;
  overlay_panel::PanelDeps deps;
  deps.desktop = &desktop;
  deps.queue = &queue;
  auto panel = std::make_shared<overlay_panel::OverlayPanel>(std::move(deps));
  overlay_panel::install(panel);
  panel->attach_native();
  panel->post_position(640, 200);
  overlay::hide_overlay(nullptr);
  queue.run_until_idle();
  return panel;
}

}  // namespace testing_support
