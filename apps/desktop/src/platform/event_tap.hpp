// The event-tap role: one system-wide view of the keys, modifiers and extra mouse buttons of the login
// session, in the vocabulary of macOS key codes (kVK, positional like the US ANSI layout) and Core Graphics
// flag words; the state of the session's keys and buttons; and the one poster of synthetic keys, whose
// events the tap recognises as our own (tagged). Backends:
//   linux — XInput 2.1 raw events on the root window of the X display (delivered even while another client
//           holds a grab), X keycodes mapped to kVK codes by their XKB key names, a key state of its own
//           seeded from XQueryKeymap; keys in the grab set are synchronous passive grabs whose frozen event
//           is swallowed or replayed by the verdict on its raw event (a key whose binding has Fn is grabbed
//           only while the Fn stand-in is down: to X it is Control, and Control+Space belongs to the input
//           methods); the left and right presses and the wheel are told, never swallowed; posts go out
//           through XTest, each first
//           noted in the tap's ledger so that its raw event comes back tagged;
//   sim   — scripted events delivered to the tap's callback, session state a test sets, posts recorded and
//           fed back to the tap as tagged events.
// Thread rules: `create_tap` and the session-state and post calls may come from any thread; a `Tap` runs its
// callback on the thread that called `run`, one event at a time; `stop`, `enabled` and `set_enabled` may be
// called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voxquill/result.hpp"

namespace platform {

// Event types, numbered as Core Graphics numbers them.
enum class TapEventType : uint32_t {
  // Pointer activity the tap only watches (never swallows): a left or right press, a wheel step.
  LeftMouseDown = 1,
  RightMouseDown = 3,
  ScrollWheel = 22,
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,
  OtherMouseDown = 25,
  OtherMouseUp = 26,
  OtherMouseDragged = 27,
  // The tap stopped delivering: its callback answered too late, or the user's input turned it off. It
  // delivers nothing more until it is enabled again.
  TapDisabledByTimeout = 0xFFFFFFFE,
  TapDisabledByUserInput = 0xFFFFFFFF,
};

// Flag bits of the Core Graphics flag word that the tap reports.
namespace tap_flags {
inline constexpr uint64_t CAPS_LOCK = 0x10000;
inline constexpr uint64_t SHIFT = 0x20000;
inline constexpr uint64_t CONTROL = 0x40000;
inline constexpr uint64_t OPTION = 0x80000;
inline constexpr uint64_t COMMAND = 0x100000;
inline constexpr uint64_t FN = 0x800000;
// The modifiers every binding comparison looks at (all five).
inline constexpr uint64_t BINDING_MASK = SHIFT | CONTROL | OPTION | COMMAND | FN;
// The modifiers of a send combination (without Fn).
inline constexpr uint64_t SEND_MASK = SHIFT | CONTROL | OPTION | COMMAND;
}  // namespace tap_flags

// The key code of the Fn key (kVK_Function); its presses and releases are flags-changed events.
inline constexpr uint16_t FN_KEY_CODE = 63;

// The flag of a modifier key code: 54 and 55 Command, 56 and 60 Shift, 58 and 61 Option, 59 and 62 Control,
// 63 Fn; 0 for Caps Lock (57) and every other code.
uint64_t modifier_flag_of_key(uint16_t key_code);
// Whether the key code's presses and releases are flags-changed events (the modifiers and Caps Lock).
bool is_modifier_key(uint16_t key_code);

// The main keys of bindings by token, "A" … "Escape", with their key codes (one token per code).
struct KeyToken {
  std::string_view token;
  uint16_t key_code;
};
std::span<const KeyToken> main_key_tokens();
// The modifier tokens with their flags in rank order: Fn, Control, Option, Shift, Command.
struct ModifierToken {
  uint64_t flag;
  std::string_view token;
};
std::span<const ModifierToken> ranked_modifier_tokens();
// Whether `token` is one of those modifier tokens (as spelt there).
bool is_modifier_token(std::string_view token);
// A key code's token: its main key's, else "Keycode" followed by the decimal code.
std::string key_token(uint16_t key_code);
// The modifier tokens of a flag word, in rank order, joined by "+" ("" without any).
std::string modifier_text(uint64_t flags);

struct TapEvent {
  TapEventType type = TapEventType::KeyDown;
  uint16_t key_code = 0;    // kVK code (keys and flags-changed events)
  uint64_t flags = 0;       // the flag word after the event
  bool autorepeat = false;  // a key-down of a key already down
  // Other-mouse events: the button number (0 left, 1 right, 2 middle, 3 back, 4 forward, then 5 … 31 and
  // above for further buttons; linux: X buttons 8 and 9 are 3 and 4, X button n from 10 is n − 5).
  uint8_t button = 0;
  bool tagged = false;  // posted by `post_tagged`
  bool operator==(const TapEvent&) const = default;
};

enum class TapVerdict { PassOn, Swallow };

using TapCallback = std::function<TapVerdict(const TapEvent&)>;

// A key the tap may swallow: a key code with exactly these modifier flags (or with any modifiers at all).
// Swallowing an event of a key that is not in the set is not possible on every backend: such an event
// reaches the focused application whatever the verdict.
struct GrabEntry {
  uint16_t key_code = 0;
  uint64_t flags = 0;
  bool any_modifiers = false;
  bool operator==(const GrabEntry&) const = default;
  auto operator<=>(const GrabEntry&) const = default;
};

// An other-mouse button (our numbering, 2 and up) the tap may swallow, with exactly these modifier flags
// (or any).
struct ButtonGrab {
  uint8_t button = 0;
  uint64_t flags = 0;
  bool any_modifiers = false;
  bool operator==(const ButtonGrab&) const = default;
  auto operator<=>(const ButtonGrab&) const = default;
};

// What the taps may swallow. `keyboard`: every key and modifier event goes to the tap alone, whatever the
// verdict (a shortcut capture); `every_button`: every other-mouse button with any modifiers.
struct GrabSet {
  std::vector<GrabEntry> keys;
  std::vector<ButtonGrab> buttons;
  bool keyboard = false;
  bool every_button = false;
  bool operator==(const GrabSet&) const = default;
};

// A grab as the debug log names it: "Control+Command+V", "Space with any modifiers", "Option+button 3",
// "button 3 with any modifiers".
std::string grab_text(const GrabEntry& g);
std::string grab_text(const ButtonGrab& g);
inline constexpr std::string_view KEYBOARD_GRAB_TEXT = "the keyboard";

// One created tap.
class Tap {
 public:
  virtual ~Tap() = default;
  // Delivers events to the callback on the calling thread until the tap's connection fails or `stop` is
  // called.
  virtual void run() = 0;
  // Makes `run` return soon.
  virtual void stop() = 0;
  virtual bool enabled() const = 0;
  virtual void set_enabled(bool on) = 0;
};

class EventTap {
 public:
  struct PostedKey {
    std::uint16_t key_code;  // kVK code
    bool down;
    std::uint64_t flags;  // CG flag word
    bool operator==(const PostedKey&) const = default;
  };

  virtual ~EventTap() = default;

  // Whether the process may watch the session at all (linux: the display opens).
  virtual bool trusted() = 0;
  // Creates a tap that calls `callback` for each event; an error when the session refuses a listener.
  virtual vq::Result<std::unique_ptr<Tap>> create_tap(TapCallback callback) = 0;
  // What taps may swallow (replaces the previous set; taps made before take it too). The set is put in
  // order first: keys and buttons sorted without repeats, modifier keys left out (grabbing one would break
  // every combination it is part of) and so are buttons 0 and 1 (never the tap's). From a tap's callback
  // the change is in place when the call returns, so the very next event already meets it; from another
  // thread it is in place before the tap delivers its next event.
  void set_grab_set(GrabSet grabs);
  // The grabs the session refused since the last call, each named (`grab_text`, `KEYBOARD_GRAB_TEXT`) the
  // first time only in the role's life. A refused key is still seen, but reaches the focused application
  // whatever the verdict.
  std::vector<std::string> take_refused_grabs();

  // Session state: whether the key is down, the flag word of the modifiers down, whether the mouse button
  // is down.
  virtual bool key_state(uint16_t key_code) = 0;
  // Which of these keys are down, from one reading of the session's keyboard where the backend can.
  virtual std::vector<uint16_t> keys_down(std::span<const uint16_t> key_codes) {
    std::vector<uint16_t> out;
    for (uint16_t key : key_codes)
      if (key_state(key)) out.push_back(key);
    return out;
  }
  virtual uint64_t flags_state() = 0;
  virtual bool button_state(uint8_t button) = 0;

  // Posts the events in order (linux: XTest, each first noted in the tap's ledger so the tap lets it pass as
  // our own; sim: recorded, and fed to the simulated tap as tagged). Modifier keys are events of their own.
  virtual vq::Result<void> post_tagged(std::span<const PostedKey> events) = 0;

 protected:
  // Puts the ordered set in place (see `set_grab_set`).
  virtual void apply_grab_set(const GrabSet& grabs) = 0;
  // A backend tells of a grab the session refused (any thread).
  void grab_refused(std::string text);

 private:
  std::mutex refused_mu_;
  std::set<std::string, std::less<>> refused_named_;
  std::vector<std::string> refused_pending_;
};

}  // namespace platform
