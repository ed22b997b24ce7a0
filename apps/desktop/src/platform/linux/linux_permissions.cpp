#include "platform/linux/linux_permissions.hpp"

#include <X11/extensions/XInput2.h>

#include <mutex>

#include "platform/linux/a11y_bus.hpp"
#include "platform/linux/x11/x_display.hpp"

namespace platform {
namespace {

class LinuxPermissions final : public Permissions {
 public:
  explicit LinuxPermissions(std::function<void()> opened) : opened_(std::move(opened)) {}

  bool accessibility_trusted() override { return a11y_bus_reachable(); }

  // The Overview asks every few seconds: one connection serves every question (a new one would be a new
  // X client each time), opened again only once it has been lost.
  InputAccess input_monitoring() override {
    std::lock_guard lock(mu_);
    if (display_ && x11::connection_broken(display_.get())) display_.reset();
    if (!display_) {
      display_ = x11::open_display();
      if (display_ && opened_) opened_();
    }
    Display* d = display_.get();
    if (!d) return InputAccess::Unknown;
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return InputAccess::Denied;
    int major = 2, minor = 2;
    if (XIQueryVersion(d, &major, &minor) != Success || (major == 2 && minor < 1)) {
      return InputAccess::Denied;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    const bool accepted = x11::sync_and_take_error(d) == 0;
    // The selection was only the question: the kept connection listens to nothing, and drops what reached
    // it meanwhile.
    unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask clear{XIAllMasterDevices, static_cast<int>(sizeof(none)), none};
    XISelectEvents(d, DefaultRootWindow(d), &clear, 1);
    XSync(d, True);
    (void)x11::sync_and_take_error(d);
    return accepted ? InputAccess::Granted : InputAccess::Denied;
  }

  void request_accessibility() override {
    // There is no prompt: the bus is told to switch accessibility on; when it cannot be reached, the next
    // report still says accessibility is missing.
    (void)set_a11y_enabled(true);
  }

 private:
  std::function<void()> opened_;
  std::mutex mu_;
  x11::DisplayPtr display_;  // under mu_
};

}  // namespace

std::unique_ptr<Permissions> make_linux_permissions(std::function<void()> opened) {
  return std::make_unique<LinuxPermissions>(std::move(opened));
}

}  // namespace platform
