// The tray's menu and image as data: the ten entries built from the settings in English or Chinese, the
// language they are in, and the two images (a speech bubble, and the same with a badge while a cloud service
// takes part in dictation). Nothing here touches the desktop; `tray.hpp` shows the result through
// platform::TrayIcon.
//
// The menu, top to bottom: the recognition line (disabled), a separator, "feature-dictation" with the hold
// hint, "feature-translate" with the tap hint (keys by their Linux names, key_names.hpp), a separator,
// "offline-mode" (a check item checked in offline mode; in custom mode the disabled plain item "Engine:
// Custom"), a separator, "settings" with the text hint "Ctrl+," (the main window's own key; no accelerator),
// a separator, "quit". A hint sits beside its label; an empty hint leaves the label alone. The images are
// drawn grey: the desktops here have no template images that take the panel's colour.
//
// Thread rules: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/app/paths.hpp"
#include "persist/settings/user_settings.hpp"
#include "platform/tray_icon.hpp"
#include "polish/preset/preset.hpp"

namespace tray {

inline constexpr std::string_view TRAY_ID = "main";
inline constexpr std::string_view TRAY_TOOLTIP = "voxquill";

inline constexpr std::string_view RECOGNITION_STATUS_ID = "recognition-status";
inline constexpr std::string_view FEATURE_DICTATION_ID = "feature-dictation";
inline constexpr std::string_view FEATURE_TRANSLATE_ID = "feature-translate";
inline constexpr std::string_view OFFLINE_MODE_ID = "offline-mode";
inline constexpr std::string_view SETTINGS_ID = "settings";
inline constexpr std::string_view QUIT_ID = "quit";

inline constexpr int TRAY_IMAGE_WIDTH = 48;
inline constexpr int TRAY_IMAGE_HEIGHT = 36;

enum class MenuLanguage { English, Chinese };

// Chinese for `uiLanguage` "zh", English for "en"; otherwise LANG decides, and LC_ALL only when LANG is unset
// or not valid UTF-8: a value that starts with "zh" (in any case) is Chinese, anything else English; neither
// set is English.
MenuLanguage menu_language(std::string_view ui_language, const paths::EnvLookup& env);

// The ten entries for these settings; `fn_label` names the key that stands for Fn in the hints.
std::vector<platform::TrayMenuItem> build_tray_menu(const settings::UserSettings& s, MenuLanguage language,
                                                    std::string_view fn_label);

// The icon for the mode: 48 × 36 straight RGBA, a grey outline; the cloud form adds a filled round badge at
// the upper right.
platform::TrayImage tray_image(preset::TrayIconMode mode);

}  // namespace tray
