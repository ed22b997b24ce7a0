// The tray icon's contract on the Linux backend: AppIndicator under Xvfb on a private session bus, read by a
// stand-in tray host (support/sni_watcher.hpp) as a panel reads it, over dbusmenu.
#include "contracts/tray_icon_contract.hpp"
#include "platform/linux/linux_tray_icon.hpp"
#include "sni_watcher.hpp"

namespace contracts {
namespace {

VOXQUILL_CONTRACT_BACKEND(TrayIconContract, Linux, [] {
  auto host = std::make_shared<testing_support::SniWatcher>();
  EXPECT_TRUE(host->ready()) << "the stand-in tray host could not take the watcher's name";
  TrayIconSubject s;
  s.icon = platform::make_linux_tray_icon();
  s.keep = host;
  s.settle = [host] { host->pump(); };
  s.shown = [host]() -> std::optional<std::vector<ShownEntry>> {
    auto layout = host->layout();
    if (!layout) return std::nullopt;
    std::vector<ShownEntry> out;
    for (const auto& e : *layout)
      out.push_back(
          {e.type == "separator", e.toggle_type == "checkmark", e.label, e.enabled, e.toggle_state == 1});
    return out;
  };
  s.choose = [host](size_t index) {
    auto layout = host->layout();
    return layout && index < layout->size() && host->event((*layout)[index].id, "clicked");
  };
  s.open = [host] { return host->about_to_show(0); };
  return s;
});

}  // namespace
}  // namespace contracts
