// The application registry on Linux (see platform/app_registry.hpp): a bundle identifier is a desktop-file
// id ("org.example.Editor" names org.example.Editor.desktop in the XDG application folders), read through
// GIO; its icon comes from the GTK icon theme (the theme of no particular display, so no X server is
// needed) and is scaled to the square with GdkPixbuf's best filter.
// Thread rules: any thread; the registry's one icon theme is used under its own lock.
#pragma once

#include <memory>

#include "platform/app_registry.hpp"

namespace platform {

std::unique_ptr<AppRegistry> make_linux_app_registry();

}  // namespace platform
