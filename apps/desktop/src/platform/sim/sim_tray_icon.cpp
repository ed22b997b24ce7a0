#include "platform/sim/sim_tray_icon.hpp"

#include <algorithm>

namespace platform {

std::optional<TrayIconSetup> SimTrayIcon::shown() const {
  std::lock_guard lock(mu_);
  return setup_;
}

std::vector<TrayMenuItem> SimTrayIcon::menu() const {
  std::lock_guard lock(mu_);
  return setup_ ? setup_->menu : std::vector<TrayMenuItem>{};
}

TrayImage SimTrayIcon::image() const {
  std::lock_guard lock(mu_);
  return setup_ ? setup_->image : TrayImage{};
}

int SimTrayIcon::menu_updates() const {
  std::lock_guard lock(mu_);
  return menu_updates_;
}

int SimTrayIcon::image_updates() const {
  std::lock_guard lock(mu_);
  return image_updates_;
}

bool SimTrayIcon::choose(const std::string& id) {
  std::function<void(const std::string&)> chosen;
  {
    std::lock_guard lock(mu_);
    if (!setup_) return false;
    const auto& m = setup_->menu;
    const bool found = std::any_of(m.begin(), m.end(), [&](const TrayMenuItem& i) {
      return i.kind != TrayMenuItem::Kind::Separator && i.id == id && i.enabled;
    });
    if (!found) return false;
    chosen = setup_->events.chosen;
  }
  if (chosen) chosen(id);
  return true;
}

void SimTrayIcon::open_menu() {
  std::function<void()> opened;
  {
    std::lock_guard lock(mu_);
    if (setup_) opened = setup_->events.opened;
  }
  if (opened) opened();
}

void SimTrayIcon::set_host(bool present) {
  std::function<void(bool)> host;
  {
    std::lock_guard lock(mu_);
    if (setup_) host = setup_->events.host;
  }
  if (host) host(present);
}

void SimTrayIcon::fail_next(std::string message) {
  std::lock_guard lock(mu_);
  fail_ = std::move(message);
}

vq::Result<void> SimTrayIcon::take_failure() {
  if (!fail_) return {};
  auto message = std::move(*fail_);
  fail_.reset();
  return vq::fail(vq::ErrorKind::unavailable, std::move(message));
}

vq::Result<void> SimTrayIcon::do_create(TrayIconSetup setup) {
  std::lock_guard lock(mu_);
  VQ_TRY_VOID(take_failure());
  setup_ = std::move(setup);
  return {};
}

vq::Result<void> SimTrayIcon::do_set_image(TrayImage image) {
  std::lock_guard lock(mu_);
  VQ_TRY_VOID(take_failure());
  setup_->image = std::move(image);
  ++image_updates_;
  return {};
}

vq::Result<void> SimTrayIcon::do_set_menu(std::vector<TrayMenuItem> menu) {
  std::lock_guard lock(mu_);
  VQ_TRY_VOID(take_failure());
  setup_->menu = std::move(menu);
  ++menu_updates_;
  return {};
}

}  // namespace platform
