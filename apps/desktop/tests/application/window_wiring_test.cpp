// What start-up wires for the windows: the settings layer's question whether the main window is shown is
// answered from the installed desktop.
#include <gtest/gtest.h>

#include "application/app_context/app_context.hpp"
#include "application/shell/flow_wiring.hpp"
#include "platform/sim/sim_platform.hpp"
#include "test_support.hpp"

namespace {

TEST(WindowWiringTest, TheMainWindowsVisibilityIsReadFromTheDesktop) {
  const services::Hooks hooks = shell::process_service_hooks();
  ASSERT_TRUE(hooks.main_window_visibility);
  testing_support::ScopedAppHandle app;
  // No platform yet: no window either.
  EXPECT_EQ(hooks.main_window_visibility(*app.handle()), services::WindowVisibility::Absent);

  auto sim = platform::make_sim_platform();
  platform::SimDesktopShell& desktop = sim->sim_desktop_shell();
  ASSERT_TRUE(platform::install(std::move(sim)));
  EXPECT_EQ(hooks.main_window_visibility(*app.handle()), services::WindowVisibility::Absent);
  ASSERT_TRUE(desktop.set_up_web(platform::WebSetup{}));
  auto layout = app_context::window_layout("main");
  layout->visible = false;
  ASSERT_TRUE(desktop.create_window(*layout));
  EXPECT_EQ(hooks.main_window_visibility(*app.handle()), services::WindowVisibility::Hidden);
  ASSERT_TRUE(desktop.show("main", true));
  EXPECT_EQ(hooks.main_window_visibility(*app.handle()), services::WindowVisibility::Visible);
}

}  // namespace
