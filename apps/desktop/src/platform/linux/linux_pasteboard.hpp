// The pasteboard role on Linux (see platform/pasteboard.hpp): the CLIPBOARD selection through GTK3, all of it
// on the process's main-context thread (glib/main_context_thread.hpp), where GTK is initialised on first use.
// Callers wait at most 1 s for that thread; a call that gets no answer in time finds the pasteboard
// unavailable. Plain text is offered and read under all of GTK's text targets (UTF8_STRING first). The change
// count is the role's own: +1 for every write of ours, +1 for every change of owner that is not ours.
// Everything we serve may be stored by a clipboard manager (SAVE_TARGETS); `hand_over_at_exit` asks it to
// take the contents before we go. Thread rules: any thread (on the main-context thread itself a call runs at
// once).
#pragma once

#include <memory>

#include "platform/pasteboard.hpp"

namespace platform {

std::unique_ptr<Pasteboard> make_linux_pasteboard();

}  // namespace platform
