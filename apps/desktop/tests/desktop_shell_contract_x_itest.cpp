// The desktop-shell contract on the Linux backend: GTK windows with WebKit views on a private X server,
// pages served from memory; the probe makes a page post through its message handler.
#include <memory>

#include "contracts/desktop_shell_contract.hpp"
#include "platform/linux/gtk/linux_desktop_shell.hpp"
#include "voxquill/json.hpp"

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
        EXPECT_TRUE(shell->run_script(
            label, "window.webkit.messageHandlers.ipc.postMessage(JSON.parse(" + text + "))"));
      }};
});

}  // namespace
}  // namespace contracts
