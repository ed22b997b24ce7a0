// The desktop shell on Linux: GTK 3 windows on X11, each holding a WebKitGTK 4.1 view of one shared web
// context; pages come from memory through the secure scheme "voxquill-app", and a view may show nothing
// but our origin. GTK runs on the main-context thread (platform::glib), which is the process's main thread
// once `take_ui_thread` claimed it; every call hops there and waits for its answer.
#pragma once

#include <memory>
#include <string_view>

#include "platform/desktop_shell.hpp"

namespace platform {

std::unique_ptr<DesktopShell> make_linux_desktop_shell();

}  // namespace platform
