#include "platform/tray_icon.hpp"

#include <set>

#include "voxquill/unicode.hpp"

namespace platform {

namespace {

vq::Unexpected invalid(std::string message) {
  return vq::fail(vq::ErrorKind::invalid_argument, "tray: " + std::move(message));
}

}  // namespace

vq::Result<void> check_tray_image(const TrayImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.width > 1024 || image.height > 1024)
    return invalid("image size " + std::to_string(image.width) + "x" + std::to_string(image.height));
  const size_t want = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
  if (image.rgba.size() != want)
    return invalid("image holds " + std::to_string(image.rgba.size()) + " bytes, not " +
                   std::to_string(want));
  return {};
}

vq::Result<void> check_tray_menu(const std::vector<TrayMenuItem>& menu) {
  std::set<std::string> ids;
  for (const TrayMenuItem& item : menu) {
    if (item.kind == TrayMenuItem::Kind::Separator) {
      if (!item.id.empty() || !item.label.empty() || !item.hint.empty())
        return invalid("a separator with text");
      continue;
    }
    if (item.id.empty()) return invalid("an entry without id");
    if (!ids.insert(item.id).second) return invalid("two entries with the id \"" + item.id + "\"");
    if (item.label.empty()) return invalid("the entry \"" + item.id + "\" has no text");
    if (!vq::unicode::is_valid_utf8(item.label) || !vq::unicode::is_valid_utf8(item.hint) ||
        item.label.find('\0') != std::string::npos || item.hint.find('\0') != std::string::npos)
      return invalid("the entry \"" + item.id + "\" is not text");
    if (item.checked && item.kind != TrayMenuItem::Kind::Check)
      return invalid("the entry \"" + item.id + "\" is checked but no check item");
  }
  return {};
}

vq::Result<void> TrayIcon::create(TrayIconSetup setup) {
  VQ_TRY_VOID(check_tray_image(setup.image));
  VQ_TRY_VOID(check_tray_menu(setup.menu));
  if (setup.id.empty() || !vq::unicode::is_valid_utf8(setup.id)) return invalid("no id");
  if (!vq::unicode::is_valid_utf8(setup.tooltip)) return invalid("the tool tip is not text");
  if (created_.load() || creating_.exchange(true))
    return vq::fail(vq::ErrorKind::invalid_argument, "tray: the icon exists already");
  auto made = do_create(std::move(setup));
  if (made) created_.store(true);
  creating_.store(false);
  return made;
}

vq::Result<void> TrayIcon::set_image(TrayImage image) {
  VQ_TRY_VOID(check_tray_image(image));
  if (!created_.load()) return vq::fail(vq::ErrorKind::not_found, "tray: no icon");
  return do_set_image(std::move(image));
}

vq::Result<void> TrayIcon::set_menu(std::vector<TrayMenuItem> menu) {
  VQ_TRY_VOID(check_tray_menu(menu));
  if (!created_.load()) return vq::fail(vq::ErrorKind::not_found, "tray: no icon");
  return do_set_menu(std::move(menu));
}

bool TrayIcon::created() const { return created_.load(); }

}  // namespace platform
