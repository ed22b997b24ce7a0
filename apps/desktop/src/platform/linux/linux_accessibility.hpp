// The accessibility role over AT-SPI (see platform/accessibility.hpp): a small client of the AT-SPI D-Bus
// interfaces on a connection of its own to the accessibility bus, made once the bus answered. Every D-Bus
// call ends at 1 s (the AT-SPI time-out, also for the focus probe's reads) and a whole read at 2 s, after
// which it answers "not available" ("cannot complete" for the probe's reads). AT-SPI roles, states,
// interfaces and object attributes are read as the AX vocabulary: entry → "AXTextField", multi-line text and
// terminal → "AXTextArea" (a terminal with the subrole "AXTerminal"), password text → "AXSecureTextField",
// combo box → "AXComboBox", document-web → "AXWebArea" (its "AXURL" the URI or DocURL attribute), frames,
// windows and dialogs → "AXWindow"; "AXPlaceholderValue" is the placeholder-text attribute, "AXSelectedText"
// the text of the first selection and "AXDOMClassList" the class attribute. The focused element of an
// application is its deepest focused object, found by asking a whole level of its tree at once (each object's
// states and children together); the text fields below an element come from the same walk (editable showing
// objects with the text interface, password text left out); an object's role and interfaces are read once and
// kept while its application is on the registry's list. An application's objects are asked over its own
// peer-to-peer socket once that is made (a local socket whose process owns the application's name on the
// bus), else through the bus. The desktop-wide focus asks every application at once and does not wait for one
// that let its calls time out. Character offsets are converted to UTF-16 here. Thread rules: any thread. A
// call waits on its caller's thread only: the connection's messages are read and written on GDBus's own
// worker thread, never on a main context, so the GTK thread (which dispatches this process's own
// accessibility bridge) and a read never wait for each other, and an application that stopped answering holds
// up only the reads of that application.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/accessibility.hpp"

namespace platform {

class LinuxAccessibility : public Accessibility {
 public:
  // Whether the focused object of the process is a terminal (pastes take Shift as well).
  virtual bool focused_is_terminal(std::int32_t pid) = 0;
};

std::unique_ptr<LinuxAccessibility> make_linux_accessibility();

// One of the focused objects on the way up from the deepest focused one.
struct FocusedStep {
  bool text = false;      // it offers the text interface
  bool editable = false;  // its states say editable
};
// Which of `count` focused objects, the deepest first and then its focused ancestors, holds the text the user
// types into: the deepest one when it has text; else the nearest editable ancestor with text (a toolkit may
// mark a text widget's inner part focused as well, as Qt does its text edit's viewport); else the deepest.
// `at` is asked only as far as the choice needs.
size_t text_holder(size_t count, const std::function<FocusedStep(size_t)>& at);

}  // namespace platform
