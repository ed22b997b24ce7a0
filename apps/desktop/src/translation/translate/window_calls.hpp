// The translation window as live translation reaches it. The window belongs to the application layer above
// this one, which installs the calls at start-up; each posts its work to the main queue and returns at once.
// Until they are installed a call only leaves its debug line ("WINDOW show", "WINDOW close", "WINDOW card");
// a hide or a layout change does nothing.
//
// Thread rules: installed once at start-up; called from any thread.
#pragma once

#include <functional>

#include <string_view>

#include "base/app/app_handle.hpp"
#include "persist/settings/translate_settings.hpp"

namespace translate {

// Sent to every window when the layout or spoken output changes.
inline constexpr std::string_view VIEW_MODE_EVENT = "voxquill://translate-view-mode";
inline constexpr std::string_view INTERPRET_EVENT = "voxquill://translate-interpret";

struct WindowCalls {
  std::function<void(const app::AppHandle*)> show;
  std::function<void(const app::AppHandle*)> close;
  std::function<void(const app::AppHandle*)> shrink_for_card;
  std::function<void(const app::AppHandle*)> hide;
  std::function<void(const app::AppHandle*, ViewMode)> apply_view_mode;
};
void install_window_calls(WindowCalls calls);

// The installed calls, or their debug-line stand-ins.
void show_window(const app::AppHandle* app);
void close_window(const app::AppHandle* app);
void shrink_window_for_card(const app::AppHandle* app);
void hide_window(const app::AppHandle* app);
void apply_view_mode(const app::AppHandle* app, ViewMode mode);

}  // namespace translate
