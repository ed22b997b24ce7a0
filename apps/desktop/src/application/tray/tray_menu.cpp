#include "application/tray/tray_menu.hpp"

#include <algorithm>
#include <cmath>

#include "input/hotkey/bindings.hpp"
#include "input/hotkey/key_names.hpp"
#include "voxquill/unicode.hpp"

namespace tray {

namespace {

using platform::TrayMenuItem;
using settings::EngineMode;

struct Texts {
  std::string_view cloud, on_device, dictation, translate, offline, custom, settings, quit;
};

// The recognition line's signs: U+2601 (cloud) with U+FE0E (text style), U+25A3 (a square in a square).
constexpr Texts ENGLISH{"\u2601\uFE0E  Cloud recognition",
                        "\u25A3  On-device recognition",
                        "Dictation",
                        "Live Translate",
                        "Offline mode",
                        "Engine: Custom",
                        "Settings\u2026",
                        "Quit"};
constexpr Texts CHINESE{"\u2601\uFE0E  云端识别", "\u25A3  本机识别", "输入", "转译", "离线模式",
                        "引擎：自定义",           "设置\u2026",       "退出"};

TrayMenuItem plain(std::string_view id, std::string_view label, bool enabled = true, std::string hint = {}) {
  TrayMenuItem item;
  item.kind = TrayMenuItem::Kind::Plain;
  item.id = std::string(id);
  item.label = std::string(label);
  item.hint = std::move(hint);
  item.enabled = enabled;
  return item;
}

TrayMenuItem separator() {
  TrayMenuItem item;
  item.kind = TrayMenuItem::Kind::Separator;
  return item;
}

bool chinese_locale(const std::optional<std::string>& value) {
  return value && vq::unicode::ascii_lower(*value).rfind("zh", 0) == 0;
}

// Coverage of a pixel by a shape whose signed distance (negative inside) is `d`: a one-pixel soft edge.
float cover(float d) { return std::clamp(0.5f - d, 0.0f, 1.0f); }

float rounded_rect(float x, float y, float cx, float cy, float hw, float hh, float r) {
  const float qx = std::fabs(x - cx) - (hw - r), qy = std::fabs(y - cy) - (hh - r);
  const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

float disc(float x, float y, float cx, float cy, float r) { return std::hypot(x - cx, y - cy) - r; }

// Inside the tail triangle (a, b, c), with a one-pixel soft edge from the distance to its nearest side.
float triangle(float x, float y, float ax, float ay, float bx, float by, float cx, float cy) {
  auto side = [&](float px, float py, float qx, float qy) {
    const float ex = qx - px, ey = qy - py;
    return ((x - px) * ey - (y - py) * ex) / std::hypot(ex, ey);
  };
  const float s1 = side(ax, ay, bx, by), s2 = side(bx, by, cx, cy), s3 = side(cx, cy, ax, ay);
  // Either winding: the smaller of the two readings is the distance (negative inside).
  return std::min(std::max({s1, s2, s3}), std::max({-s1, -s2, -s3}));
}

}  // namespace

MenuLanguage menu_language(std::string_view ui_language, const paths::EnvLookup& env) {
  if (ui_language == "zh") return MenuLanguage::Chinese;
  if (ui_language == "en") return MenuLanguage::English;
  std::optional<std::string> lang = env("LANG");
  if (lang && !vq::unicode::is_valid_utf8(*lang)) lang.reset();
  if (!lang) {
    std::optional<std::string> all = env("LC_ALL");
    if (all && !vq::unicode::is_valid_utf8(*all)) all.reset();
    return chinese_locale(all) ? MenuLanguage::Chinese : MenuLanguage::English;
  }
  return chinese_locale(lang) ? MenuLanguage::Chinese : MenuLanguage::English;
}

std::vector<TrayMenuItem> build_tray_menu(const settings::UserSettings& s, MenuLanguage language,
                                          std::string_view fn_label) {
  const bool zh = language == MenuLanguage::Chinese;
  const Texts& t = zh ? CHINESE : ENGLISH;
  std::vector<TrayMenuItem> menu;
  menu.push_back(plain(RECOGNITION_STATUS_ID, preset::speech_in_cloud(s) ? t.cloud : t.on_device, false));
  menu.push_back(separator());
  menu.push_back(plain(FEATURE_DICTATION_ID, t.dictation, true,
                       hotkey::hotkey_hint(s.shortcuts.hold.keys, zh, true, fn_label)));
  menu.push_back(plain(FEATURE_TRANSLATE_ID, t.translate, true,
                       hotkey::hotkey_hint(s.shortcuts.translate.keys, zh, false, fn_label)));
  menu.push_back(separator());
  if (s.provider.mode == EngineMode::Custom) {
    menu.push_back(plain(OFFLINE_MODE_ID, t.custom, false));
  } else {
    TrayMenuItem offline = plain(OFFLINE_MODE_ID, t.offline);
    offline.kind = TrayMenuItem::Kind::Check;
    offline.checked = s.provider.mode == EngineMode::Offline;
    menu.push_back(std::move(offline));
  }
  menu.push_back(separator());
  // The main window's own key for its settings (Ctrl stands for the Command key of its pages).
  menu.push_back(plain(SETTINGS_ID, t.settings, true, hotkey::format_keys({"Control", ","}, zh, fn_label)));
  menu.push_back(separator());
  menu.push_back(plain(QUIT_ID, t.quit));
  return menu;
}

platform::TrayImage tray_image(preset::TrayIconMode mode) {
  constexpr std::uint8_t GREY = 0x80;
  const bool badge = mode == preset::TrayIconMode::Cloud;
  platform::TrayImage image;
  image.width = TRAY_IMAGE_WIDTH;
  image.height = TRAY_IMAGE_HEIGHT;
  image.rgba.assign(static_cast<size_t>(image.width * image.height * 4), 0);
  for (int py = 0; py < image.height; ++py) {
    for (int px = 0; px < image.width; ++px) {
      const float x = static_cast<float>(px) + 0.5f, y = static_cast<float>(py) + 0.5f;
      // The bubble: a rounded outline 2.5 px wide, and its tail at the lower left.
      const float body = rounded_rect(x, y, 21.0f, 15.0f, 15.0f, 11.0f, 6.0f);
      float a = cover(std::fabs(body) - 1.25f);
      const float tail = triangle(x, y, 11.0f, 24.5f, 9.0f, 33.0f, 19.0f, 24.5f);
      a = std::max(a, cover(tail) * (body > 0 ? 1.0f : 0.0f));
      if (badge) {
        // The badge, with a clear ring that keeps it apart from the outline.
        const float d = disc(x, y, 41.0f, 7.0f, 5.5f);
        a *= 1.0f - cover(d - 2.0f);
        a = std::max(a, cover(d));
      }
      std::uint8_t* p = &image.rgba[static_cast<size_t>((py * image.width + px) * 4)];
      p[0] = p[1] = p[2] = GREY;
      p[3] = static_cast<std::uint8_t>(std::lround(a * 255.0f));
    }
  }
  return image;
}

}  // namespace tray
