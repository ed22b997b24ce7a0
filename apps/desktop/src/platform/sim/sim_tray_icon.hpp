// The simulated tray: it records the icon's id, tool tip, image and menu, and lets a test play the desktop:
// choose an entry, open the menu, make a tray host appear or go, or make the next call fail. Events are
// delivered on the test's thread, inside the control call that causes them.
// Thread rules: any thread; the record is guarded by one mutex, never held while an event runs.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray_icon.hpp"

namespace platform {

class SimTrayIcon final : public TrayIcon {
 public:
  // What the icon shows now (nothing before it was created).
  std::optional<TrayIconSetup> shown() const;
  std::vector<TrayMenuItem> menu() const;
  TrayImage image() const;
  // How many times the menu and the image were replaced after creation.
  int menu_updates() const;
  int image_updates() const;

  // The desktop's side. `choose` answers false when no enabled entry has that id.
  bool choose(const std::string& id);
  void open_menu();
  void set_host(bool present);
  // The next create, set_image or set_menu fails with this message.
  void fail_next(std::string message);

 protected:
  vq::Result<void> do_create(TrayIconSetup setup) override;
  vq::Result<void> do_set_image(TrayImage image) override;
  vq::Result<void> do_set_menu(std::vector<TrayMenuItem> menu) override;

 private:
  vq::Result<void> take_failure();

  mutable std::mutex mu_;
  std::optional<TrayIconSetup> setup_;
  std::optional<std::string> fail_;
  int menu_updates_ = 0;
  int image_updates_ = 0;
};

}  // namespace platform
