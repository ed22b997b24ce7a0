// Connections to the X display that never end the process: X errors on them are recorded for the caller to
// take (other connections' errors are printed), and a lost connection leaves the Display marked broken
// instead of exiting. libX11 is thread-safe here (1.8 enables its locking by default).
// Thread rules: any thread; a Display itself follows Xlib's rules.
#pragma once

#include <X11/Xlib.h>

#include "voxquill/c_owner.hpp"

namespace platform::x11 {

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
