// The accessibility role over AT-SPI (see platform/accessibility.hpp). libatspi is initialised on first use,
// and only after the accessibility bus answered (libatspi ends the process without one); every D-Bus call
// ends at 1 s (the AT-SPI time-out, also for the focus probe's reads), and a caller waits at most 2 s for
// one read, which otherwise answers "not available" ("cannot complete" for the probe's reads). AT-SPI roles,
// states, interfaces and object attributes are read as the AX vocabulary: entry → "AXTextField", multi-line
// text and terminal → "AXTextArea" (a terminal with the subrole "AXTerminal"), password text →
// "AXSecureTextField", combo box → "AXComboBox", document-web → "AXWebArea" (its "AXURL" the URI or DocURL
// attribute), frames, windows and dialogs → "AXWindow"; "AXPlaceholderValue" is the placeholder-text
// attribute, "AXSelectedText" the text of the first selection and "AXDOMClassList" the class attribute. The
// focused element of an application is its deepest focused object. Character offsets are converted to UTF-16
// here.
// Thread rules: any thread; every call into libatspi runs on the process's main-context thread, the one that
// dispatches libatspi's connections (glib/main_context_thread.hpp; libatspi shares its accessibility-bus
// connection with this process's own GTK accessibility bridge, so the two cannot be dispatched apart), and
// the caller waits for it within that bound.
#pragma once

#include <memory>

#include "platform/accessibility.hpp"

namespace platform {

class LinuxAccessibility : public Accessibility {
 public:
  // Whether the focused object of the process is a terminal (pastes take Shift as well).
  virtual bool focused_is_terminal(std::int32_t pid) = 0;
};

std::unique_ptr<LinuxAccessibility> make_linux_accessibility();

}  // namespace platform
