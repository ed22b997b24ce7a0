// The accessibility role: the focused element of an application and the attributes of text fields, in the
// vocabulary of the Accessibility interface ("AXRole", "AXValue", "AXSelectedTextRange", ...). Ranges count
// UTF-16 code units. Elements are opaque handles; `same` tells whether two handles name one element.
// Elements made by `application` (and all found through them) answer within a 1 s time-out, those made by
// `application_untimed` under the desktop's default. Backends:
//   linux — AT-SPI over a D-Bus connection of its own, made only after the accessibility-bus check; AT-SPI
//           roles, states, interfaces and object attributes mapped to the AX names (password text is
//           "AXSecureTextField", document-web is "AXWebArea" with the URI or DocURL attribute as "AXURL", a
//           terminal reads as "AXTextArea" with the subrole "AXTerminal"; "AXSelectedText" is the text of the
//           first selection); character offsets converted to UTF-16 here; "AXManualAccessibility" sets the
//           bus's IsEnabled and asks the application's root for its attributes (Chromium builds its trees
//           then);
//   sim   — the simulated desktop's tree, with failures and hangs per call.
// Reads answer nothing for "not available"; the reads of the focus probe carry an error code as well.
// A caller that owes its answer by a set time holds every call it makes to that time with an `AxBound`.
// Thread rules: calls may come from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class AxNode {
 public:
  virtual ~AxNode() = default;
};
using AxElement = std::shared_ptr<const AxNode>;

struct AxRange {
  std::int64_t location = 0;
  std::int64_t length = 0;
  bool operator==(const AxRange&) const = default;
};

// "AXValue" and "AXSelectedTextRange" of one element, as read together.
struct AxTextState {
  std::optional<std::string> value;
  std::optional<AxRange> selection;
};

// One read of the focus probe: a value, or the error code of the call (0: it worked but gave no value).
template <class T>
struct AxRead {
  std::optional<T> value;
  int error = 0;
};

// Error codes of the Accessibility interface that the backends report.
inline constexpr int AX_ERROR_FAILURE = -25200;
inline constexpr int AX_ERROR_CANNOT_COMPLETE = -25204;
inline constexpr int AX_ERROR_NO_VALUE = -25212;

// A bound on the accessibility calls made on this thread while it lives: each call gives up by `deadline`,
// and one made at or after it answers "not available" at once, whatever the application does. The deadline
// is on the caller's clock (anything with `now()` on the steady time line: the desktop's clock, manual in
// tests), which tells each call the time left. Bounds nest, the one with the least time left holding. A
// paste holds its reads to its own bound so, and the learning watch its own, so that an application that
// does not answer holds up neither.
class AxBound {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  template <class Clock>
  AxBound(const Clock& clock, TimePoint deadline)
      : before_(slot()),
        mine_{&clock, [](const void* c) { return static_cast<const Clock*>(c)->now(); }, deadline} {
    if (!before_ || mine_.left() < before_->left()) slot() = mine_;
  }
  ~AxBound() { slot() = before_; }
  AxBound(const AxBound&) = delete;
  AxBound& operator=(const AxBound&) = delete;

  // The time left to the calls made on this thread now (zero or less: none), if they are bound.
  static std::optional<Duration> left() {
    const auto& s = slot();
    if (!s) return std::nullopt;
    return s->left();
  }

 private:
  struct Bound {
    const void* clock;
    TimePoint (*now)(const void*);
    TimePoint deadline;
    Duration left() const { return deadline - now(clock); }
  };
  static std::optional<Bound>& slot() {
    static thread_local std::optional<Bound> bound;
    return bound;
  }
  std::optional<Bound> before_;
  Bound mine_;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The element of a running application; nothing when there is none.
  virtual AxElement application(std::int32_t pid) = 0;
  virtual AxElement application_untimed(std::int32_t pid) = 0;
  // The focused element of the whole desktop, whatever process it belongs to.
  virtual AxElement system_focus() = 0;
  // "AXFocusedUIElement" of an application element (Linux: its deepest focused object).
  virtual AxElement focused_of(const AxElement& app) = 0;
  // The probe's chain: "AXFocusedWindow" of an application, "AXFocusedUIElement" of a window.
  virtual AxRead<AxElement> focused_window(const AxElement& app) = 0;
  virtual AxRead<AxElement> focused_in_window(const AxElement& window) = 0;

  virtual std::optional<std::int32_t> pid_of(const AxElement& e) = 0;
  virtual bool same(const AxElement& a, const AxElement& b) = 0;

  // A text attribute ("AXRole", "AXSubrole", "AXValue", "AXSelectedText", "AXPlaceholderValue", "AXURL").
  virtual AxRead<std::string> string_attribute(const AxElement& e, std::string_view name) = 0;
  // The same read, given up after `within` when that is shorter than the element's own time-out: a reader
  // that owes its answer by a set time (the paste's watch) cuts the read short.
  virtual AxRead<std::string> string_attribute_within(const AxElement& e, std::string_view name,
                                                      std::chrono::milliseconds within) = 0;
  // "AXDOMClassList" as texts; empty when missing.
  virtual std::vector<std::string> class_list(const AxElement& e) = 0;
  virtual std::vector<AxElement> children(const AxElement& e) = 0;
  // The text fields below an element that the user can type into (editable, with a text value, not secure),
  // in the tree's order, at most `limit`: the fields of a web page whose document is named focused rather
  // than the field that has the page's focus.
  virtual std::vector<AxElement> text_fields_in(const AxElement& e, size_t limit) = 0;
  virtual AxElement parent(const AxElement& e) = 0;
  // "AXSelectedTextRange" as read (the caller checks the numbers).
  virtual std::optional<AxRange> selected_range(const AxElement& e) = 0;
  // "AXValue" and "AXSelectedTextRange" together, each as its own read gives it (linux: asked at once, one
  // text for both).
  virtual AxTextState text_state(const AxElement& e) {
    return {string_attribute(e, "AXValue").value, selected_range(e)};
  }
  virtual bool set_selected_range(const AxElement& e, AxRange r) = 0;
  // "AXEnabled", and whether "AXValue" is settable.
  virtual AxRead<bool> enabled(const AxElement& e) = 0;
  virtual AxRead<bool> value_settable(const AxElement& e) = 0;
  // Sets "AXManualAccessibility" on the application (applications that build their tree only on request).
  // True when the desktop's accessibility was off until this call: every application joins only now.
  virtual bool enable_manual_accessibility(std::int32_t pid) = 0;
};

}  // namespace platform
