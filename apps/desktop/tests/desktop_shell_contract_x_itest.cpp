// The desktop-shell contract on the Linux backend: GTK windows with WebKit views on a private X server,
// pages served from memory; the probe makes a page post on the page channel.
#include <memory>

#include "contracts/desktop_shell_contract.hpp"
#include "platform/linux/gtk/linux_desktop_shell.hpp"
#include "voxquill/json.hpp"
#include "x_capture.hpp"

namespace contracts {
namespace {

VOXQUILL_CONTRACT_BACKEND(DesktopShellContract, Linux, [] {
  std::shared_ptr<platform::DesktopShell> shell = platform::make_linux_desktop_shell();
  platform::WebSetup setup;
  setup.source = [](std::string_view path) {
    if (path != "/index.html") return platform::PageResponse{404, "text/plain", "not found", {}};
    return platform::PageResponse{200, "text/html", "<!doctype html><p>contract</p>", {}};
  };
  EXPECT_TRUE(shell->set_up_web(std::move(setup)));
  return DesktopShellSubject{
      shell, [shell](const std::string& label, const std::string& json) {
        const std::string text = vq::json::to_compact(vq::json::Value(json));
        EXPECT_TRUE(
            shell->run_script(label, "window.postMessage({'voxquill-ipc': JSON.parse(" + text + ")}, '*')"));
      }};
});

// What the X server holds: the input shape the overlay's click-through relies on, and the corners.
TEST(LinuxDesktopShellTest, InputShapesReachTheXServer) {
  std::shared_ptr<platform::DesktopShell> shell = platform::make_linux_desktop_shell();
  platform::WebSetup setup;
  setup.source = [](std::string_view) {
    return platform::PageResponse{200, "text/html", "<p>shape</p>", {}};
  };
  ASSERT_TRUE(shell->set_up_web(std::move(setup)));
  platform::WindowLayout layout;
  layout.label = "overlay";
  layout.title = "shape probe";
  layout.width = 640;
  layout.height = 200;
  layout.take_focus = false;
  ASSERT_TRUE(shell->create_window(layout));
  using Rects = std::vector<platform::Rect>;
  struct Case {
    const char* what;
    std::optional<Rects> set;
    Rects seen;
  };
  const std::vector<Case> cases = {
      {"the pill only", Rects{{10, 10, 100, 40}}, Rects{{10, 10, 100, 40}}},
      {"nothing takes the pointer", Rects{}, Rects{}},
      {"the whole window again", std::nullopt, Rects{{0, 0, 640, 200}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(shell->set_input_shape("overlay", c.set));
    std::optional<Rects> got;
    EXPECT_TRUE(testing_support::eventually([&] {
      got = testing_support::window_input_shape("shape probe");
      return got && *got == c.seen;
    })) << (got ? std::to_string(got->size()) + " rectangles" : "no window");
  }
}

}  // namespace
}  // namespace contracts
