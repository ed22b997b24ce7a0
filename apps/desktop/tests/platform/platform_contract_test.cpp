// The platform contracts on the sim backend. The Linux backend runs the same suites in
// *_contract_itest.cpp.
#include <map>
#include <memory>
#include <utility>

#include "contracts/audio_contract.hpp"
#include "contracts/desktop_shell_contract.hpp"
#include "contracts/insertion_contract.hpp"
#include "contracts/login_item_contract.hpp"
#include "contracts/secret_store_contract.hpp"
#include "contracts/session_notifications_contract.hpp"
#include "contracts/tray_icon_contract.hpp"
#include "platform/sim/sim_platform.hpp"
#include "platform/sim/sim_presence.hpp"
#include "platform/sim/sim_secret_store.hpp"
#include "platform/sim/sim_tray_icon.hpp"
#include "voxquill/unicode.hpp"

namespace contracts {
namespace {

VOXQUILL_CONTRACT_BACKEND(SecretStoreContract, Sim,
                          [] { return SecretStoreSubject{std::make_unique<platform::SimSecretStore>()}; });

VOXQUILL_CONTRACT_BACKEND(DesktopShellContract, Sim, [] {
  auto sim = std::make_shared<platform::SimDesktopShell>();
  platform::WebSetup setup;
  setup.source = [](std::string_view) { return platform::PageResponse{200, "text/html", "<p>sim</p>", {}}; };
  EXPECT_TRUE(sim->set_up_web(std::move(setup)));
  return DesktopShellSubject{
      sim, [sim](const std::string& label, const std::string& json) { sim->page_posts(label, json); },
      [sim](const std::string& label, bool reload) { sim->page_ends(label, reload); }};
});

VOXQUILL_CONTRACT_BACKEND(TrayIconContract, Sim, [] {
  auto icon = std::make_unique<platform::SimTrayIcon>();
  platform::SimTrayIcon* sim = icon.get();
  TrayIconSubject s;
  s.icon = std::move(icon);
  s.shown = [sim]() -> std::optional<std::vector<ShownEntry>> {
    if (!sim->shown()) return std::nullopt;
    std::vector<ShownEntry> out;
    for (const auto& i : sim->menu()) {
      out.push_back({i.kind == platform::TrayMenuItem::Kind::Separator,
                     i.kind == platform::TrayMenuItem::Kind::Check,
                     i.hint.empty() ? i.label : i.label + "\t" + i.hint, i.enabled, i.checked});
    }
    return out;
  };
  s.choose = [sim](size_t index) {
    const auto menu = sim->menu();
    return index < menu.size() && sim->choose(menu[index].id);
  };
  s.open = [sim] {
    sim->open_menu();
    return true;
  };
  return s;
});

VOXQUILL_CONTRACT_BACKEND(LoginItemContract, Sim, [] {
  auto item = std::make_unique<platform::SimLoginItem>();
  const platform::SimLoginItem* sim = item.get();
  return LoginItemSubject{std::move(item), [sim] { return sim->enabled(); }, nullptr};
});

VOXQUILL_CONTRACT_BACKEND(AudioContract, Sim, [] {
  auto sim = std::shared_ptr<platform::SimPlatform>(platform::make_sim_platform());
  AudioSubject s;
  s.platform = sim;
  s.play_tone = [sim] {
    std::vector<float> tone(4800);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.0576f);
    sim->sim_audio_input().feed_f32(tone);
  };
  s.remove_device = [sim] { sim->sim_audio_input().unplug(); };
  s.restore_device = [sim] { sim->sim_audio_input().plug("Sim Microphone"); };
  return s;
});

VOXQUILL_CONTRACT_BACKEND(InsertionContract, Sim, [] {
  auto sim = std::make_shared<platform::SimDesktop>(runtime::real_clock());
  InsertionSubject s;
  s.workspace = sim.get();
  s.pasteboard = sim.get();
  s.keys = sim.get();
  s.accessibility = sim.get();

  s.app = 101;
  s.other = 202;
  auto field = std::make_shared<std::map<std::int32_t, int>>();
  for (auto [pid, id] : {std::pair{s.app, "com.example.editor"}, std::pair{s.other, "com.example.other"}}) {
    platform::SimDesktop::App a;
    a.pid = pid;
    a.name = a.bundle_id = id;
    a.launch_time = 800000000.25 + pid;
    sim->add_app(a);
    platform::SimDesktop::Node window;
    window.pid = pid;
    window.role = "AXWindow";
    platform::SimDesktop::Node entry;
    entry.pid = pid;
    entry.value = "";
    entry.selection = platform::AxRange{0, 0};
    entry.parent = sim->add_node(window);
    (*field)[pid] = sim->add_node(entry);
    sim->focus(pid, (*field)[pid]);
  }
  sim->set_frontmost(s.other);
  const std::int32_t app = s.app;
  s.bring_front = [sim](std::int32_t pid) { sim->set_frontmost(pid); };
  s.set_field = [sim, field, app](const std::string& text, int caret) {
    const auto at = static_cast<std::int64_t>(
        vq::unicode::byte_to_utf16(text, vq::unicode::char_to_byte(text, static_cast<size_t>(caret))));
    sim->change_node((*field)[app], [&](platform::SimDesktop::Node& n) {
      n.value = text;
      n.selection = platform::AxRange{at, 0};
    });
  };
  s.field = [sim, field, app] { return sim->node((*field)[app]).value.value_or(""); };
  s.foreign_write = [sim] {
    std::vector<platform::PasteboardItem> items{{"text/html", "<p>theirs</p>"}};
    sim->foreign_write(items);
    return items;
  };
  s.quit = [sim, app] { sim->quit(app); };
  s.keep = sim;
  return s;
});

}  // namespace
VOXQUILL_CONTRACT_BACKEND(SessionNotificationsContract, Sim, [] {
  auto role = std::make_unique<platform::SimSessionNotifications>();
  platform::SimSessionNotifications* sim = role.get();
  SessionNotificationsSubject s;
  s.role = std::move(role);
  s.cause = [sim](platform::SessionChange c) { return sim->inject(c); };
  s.ready = [](const std::function<std::vector<std::string>()>&) { return true; };
  return s;
});

}  // namespace contracts
