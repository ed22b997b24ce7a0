// Connections to the X display that never end the process: X errors on them are recorded for the caller to
// take (other connections' errors are printed), and a lost connection leaves the Display marked broken
// instead of exiting. Xlib's locking is turned on before the first display opens (`init_x_threads`).
// Thread rules: any thread; a Display itself follows Xlib's rules.
#pragma once

#include <X11/Xlib.h>

#include "voxquill/c_owner.hpp"

namespace platform::x11 {

// Makes Xlib safe for threads (XInitThreads) once, before the process opens its first display: every
// connection we or GTK open is used from more than one thread.
void init_x_threads();
// Closes a display opened by `open_display`.
void close_display(Display* display);
using DisplayPtr = vq::COwner<Display, close_display>;

// Opens $DISPLAY (nothing when it does not open).
DisplayPtr open_display();
// Waits until the server has handled every request, then answers the first X error code recorded for the
// display since the last call (0: none).
int sync_and_take_error(Display* display);
// Whether the display's connection was lost.
bool connection_broken(Display* display);

}  // namespace platform::x11
