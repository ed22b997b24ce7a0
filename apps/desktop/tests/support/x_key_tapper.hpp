// A test's own XTest connection that taps one key (presses and releases it) as a user does. Header-only;
// include it after every other header: Xlib's macros (None, Bool, Status) break others.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace testing_support {

class XKeyTapper {
 public:
  explicit XKeyTapper(KeySym key) : d_(XOpenDisplay(nullptr)), code_(d_ ? XKeysymToKeycode(d_, key) : 0) {}
  ~XKeyTapper() {
    if (d_) XCloseDisplay(d_);
  }
  XKeyTapper(const XKeyTapper&) = delete;
  XKeyTapper& operator=(const XKeyTapper&) = delete;

  // Whether the display opened and has the key.
  bool ok() const { return d_ && code_; }
  // The connection, for the test's own pointer moves.
  Display* display() const { return d_; }
  void tap() const {
    XTestFakeKeyEvent(d_, code_, True, CurrentTime);
    XSync(d_, False);
    XTestFakeKeyEvent(d_, code_, False, CurrentTime);
    XSync(d_, False);
  }

 private:
  Display* d_;
  KeyCode code_;
};

}  // namespace testing_support
