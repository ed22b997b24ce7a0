// The keys role: key strokes posted to one process or to the session, and which strokes mean "paste" and
// "send" on this desktop. Key codes and flag words are those of the event tap (virtual key codes and the
// modifier flag bits below); every key goes out through the event tap's one poster of tagged events, so the
// tap lets our own strokes pass. Backends:
//   linux — `post_to_pid` fails with "target not focused" unless the process owns the focused top-level;
//           modifiers held outside the stroke are lifted meanwhile and pressed again after it; paste is
//           Ctrl+V; into a terminal (known by the active window's class, or by its focused object's role)
//           Ctrl+Shift+V, and Shift+Insert for xterm and urxvt; sends are tried as [plain, Control]
//           (Super+Return belongs to window managers);
//   sim   — strokes recorded per process or session and delivered to the simulated applications; paste is
//           Command-V (Shift+Insert for an application that pastes the primary selection); sends are
//           tried as [plain, Command, Control].
// Thread rules: calls may come from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/event_tap.hpp"
#include "voxquill/result.hpp"

namespace platform {

inline constexpr std::uint16_t KEY_V = 9;
inline constexpr std::uint16_t KEY_RETURN = 36;
inline constexpr std::uint16_t KEY_DELETE = 51;   // the backspace key
inline constexpr std::uint16_t KEY_INSERT = 114;  // Insert (Help on Apple keyboards)

struct KeyStroke {
  std::uint16_t key_code = 0;
  std::uint64_t flags = 0;
  bool operator==(const KeyStroke&) const = default;
};

// The paste stroke of terminals that paste the primary selection rather than the pasteboard (xterm, urxvt):
// a paste with it sets the primary selection too (app_input).
inline constexpr KeyStroke PRIMARY_PASTE_STROKE{KEY_INSERT, tap_flags::SHIFT};

class Keys {
 public:
  virtual ~Keys() = default;
  // Key down, then key up, delivered to that one process.
  virtual vq::Result<void> post_to_pid(std::int32_t pid, KeyStroke stroke) = 0;
  // Key down, then key up, to whatever has the keyboard focus.
  virtual vq::Result<void> post_session(KeyStroke stroke) = 0;
  // The stroke that pastes into the focused field of that process.
  virtual KeyStroke paste_stroke(std::int32_t pid) = 0;
  // The same for a caller that has just read the focused field and knows whether it is a terminal, so the
  // focus is not looked up once more. By default the lookup runs all the same.
  virtual KeyStroke paste_stroke_for(std::int32_t pid, bool focused_is_terminal) {
    (void)focused_is_terminal;
    return paste_stroke(pid);
  }
  // The Return combinations a verified send tries, in order, when nothing is remembered or requested.
  virtual std::vector<std::uint64_t> send_combinations() const = 0;
};

}  // namespace platform
