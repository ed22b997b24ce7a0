#include "platform/linux/linux_permissions.hpp"

#include <X11/extensions/XInput2.h>

#include "platform/linux/a11y_bus.hpp"
#include "platform/linux/x11/x_display.hpp"

namespace platform {
namespace {

class LinuxPermissions final : public Permissions {
 public:
  bool accessibility_trusted() override { return a11y_bus_reachable(); }

  InputAccess input_monitoring() override {
    auto d = x11::open_display();
    if (!d) return InputAccess::Unknown;
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(d.get(), "XInputExtension", &opcode, &event, &error)) return InputAccess::Denied;
    int major = 2, minor = 2;
    if (XIQueryVersion(d.get(), &major, &minor) != Success || (major == 2 && minor < 1)) {
      return InputAccess::Denied;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    XISelectEvents(d.get(), DefaultRootWindow(d.get()), &mask, 1);
    return x11::sync_and_take_error(d.get()) == 0 ? InputAccess::Granted : InputAccess::Denied;
  }

  void request_accessibility() override {
    // There is no prompt: the bus is told to switch accessibility on; when it cannot be reached, the next
    // report still says accessibility is missing.
    (void)set_a11y_enabled(true);
  }
};

}  // namespace

std::unique_ptr<Permissions> make_linux_permissions() { return std::make_unique<LinuxPermissions>(); }

}  // namespace platform
