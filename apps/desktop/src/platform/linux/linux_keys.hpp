// The keys role on Linux (see platform/keys.hpp): every stroke goes out through the event tap's tagged
// poster. A stroke for one process is refused ("target not focused") unless that process owns the focused
// top-level; modifiers the user holds that are not part of the stroke are lifted for it and pressed again
// after it. Paste is Ctrl+V; into a terminal, known by its window's class (xterm has no accessibility) or
// else by the role of its focused object, the terminal's own paste key; sends are tried as plain Return,
// then Ctrl+Return.
// Thread rules: any thread.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/event_tap.hpp"
#include "platform/keys.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "platform/linux/x11/linux_workspace.hpp"

namespace platform {

std::unique_ptr<Keys> make_linux_keys(EventTap& tap, x11::LinuxWorkspace& workspace, LinuxAccessibility& ax);

// How a terminal pastes, by its window's WM_CLASS (instance or class, ASCII case ignored): xterm and urxvt
// with Shift+Insert (the primary selection), gnome-terminal, konsole, xfce4-terminal, alacritty, kitty,
// foot, terminator, tilix and st with Ctrl+Shift+V; nothing for any other window.
std::optional<KeyStroke> terminal_paste_stroke(const x11::WindowClass& cls);

// The events of one stroke while the modifier keys `held_keys` (key codes) are down: every held modifier
// key outside the stroke's modifiers goes up first (the Fn stand-in too), the stroke's missing modifiers go
// down, the key goes down and up, then the stroke's modifiers go up and the lifted keys down again.
std::vector<EventTap::PostedKey> stroke_events(KeyStroke stroke, std::span<const std::uint16_t> held_keys);

}  // namespace platform
