// The tray role over Ayatana AppIndicator (see platform/tray_icon.hpp). The icon is a StatusNotifierItem at
// /org/ayatana/NotificationItem/<id> (every byte of the id that is not an ASCII letter or digit becomes "_"),
// its menu a GTK menu exported over dbusmenu at that path plus "/Menu". Images are written as PNG files,
// named by their pixels, to a private folder ("voxquill-tray" in XDG_RUNTIME_DIR, else a fresh folder in the
// temporary folder) and shown by name through the item's icon theme path. The hint follows its label after
// two em spaces (U+2003). A click is what the host asks of us when the user clicks: activating the item, its
// context menu, or opening the root of the menu (AboutToShow or the "opened" event of item 0); a filter on
// the session bus connection sees those calls. AppIndicator can miss a host that is already on the bus (it
// then never registers with it): an indicator that has not asked the host to show it 2 s after the host
// appeared is replaced, up to three times per appearance of a host. Thread rules: as the role's; GTK,
// AppIndicator and dbusmenu are used on the GTK thread only (glib/main_context_thread.hpp), each call here
// waits at most 5 s for it; events arrive on that thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/tray_icon.hpp"

namespace platform {

std::unique_ptr<TrayIcon> make_linux_tray_icon();

// The object path of the item for an icon id.
std::string tray_item_path(std::string_view id);

}  // namespace platform
