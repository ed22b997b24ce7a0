#pragma once

// Test seams of linux_desktop_shell.hpp: only tests and linux_desktop_shell.cpp include this header.

#include <string_view>

#include "platform/linux/gtk/linux_desktop_shell.hpp"

namespace platform {

// Ends the web process of the window's view, as a crash would.
vq::Result<void> end_web_process_for_tests(DesktopShell& shell, std::string_view label);

}  // namespace platform
