// The event tap over X11 (see platform/event_tap.hpp for the role). Each tap has a display connection of
// its own with an XInput 2.1 raw-event selection on the root window (keys and buttons of every device,
// delivered even while another client holds a grab); it keeps its own key state, seeded from XQueryKeymap:
// a release of a key that is not down is dropped, a press of one that is down is a repeat. Modifier keys
// become flags-changed events. Keys of the grab set are synchronous passive grabs on the root (with and
// without Lock and NumLock, or with AnyModifier); the frozen keyboard is released with Async (swallow) or
// Replay (hand on) by the verdict on the key's raw event, and a verdict not given within 200 ms replays the
// key, disables the tap and delivers a disabled-by-time-out event. Bound buttons are passive grabs of the
// pointer handled the same way (X 1 → 0, 3 → 1, 2 → 2, 8 → 3, 9 → 4, n → n − 5 from 10; 4 to 7 are wheel
// steps; only 2 and up are the tap's). While a press is swallowed the server hands the keyboard or pointer
// to us alone and leaves our raw selection out: its core events stand in until the key or every button is
// up. A shortcut capture grabs the whole keyboard actively (every key event comes to us; keys already down
// cannot be handed on any more, their release stays with us) and X buttons 2 and 8 to 36 with any modifiers.
// Drags are raw motion while an other-mouse button is down (the lowest of them). Grab changes are
// applied as a difference; a change a callback makes is in place before the callback answers. A grab the
// server refuses (another client holds it) is reported to the role's shared code, which names it once; a
// refused grab with any modifiers (an input method holds Control+Space) is taken as its exact combinations
// instead, and only those the other client holds are reported.
// Posts go out through XTest on a connection of the role's own; each is first noted in a ledger, and a raw
// event from the server's XTEST keyboard that matches the oldest entry younger than 1 s is tagged and
// consumes it (other clients' XTest events are user input). The display is opened on first use.
// Thread rules: as the role states; the ledger and grab set have their own locks.
#pragma once

#include <memory>

#include "base/runtime/clock.hpp"
#include "platform/event_tap.hpp"

namespace platform::x11 {

inline constexpr std::chrono::milliseconds VERDICT_TIMEOUT{200};
inline constexpr std::chrono::milliseconds LEDGER_LIFETIME{1000};

// `clock` times the verdicts and the ledger (tests pass a manual clock).
std::unique_ptr<EventTap> make_linux_event_tap(runtime::Clock& clock = runtime::real_clock());

}  // namespace platform::x11
