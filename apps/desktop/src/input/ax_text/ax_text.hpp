// Reading and writing the focused text field of another application through the accessibility role: the
// focused element of a process, its text value, role, selection, placeholder and the web page it belongs
// to, setting the selection, switching on the tree of applications that build it only on request, and
// repeating a read until it succeeds or a time limit passes. Every failure folds into "not available".
// Ranges count UTF-16 code units; callers convert with undo_rewrite::utf16_to_byte / byte_to_utf16.
// Thread rules: any thread; the only shared state is the set of woken processes, held for its update.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/desktop/desktop.hpp"

namespace ax_text {

using platform::AxRange;

class Element {
 public:
  Element(platform::Accessibility& ax, platform::AxElement ref);

  const platform::AxElement& ref() const { return ref_; }
  // Whether the role was readable when the element was found.
  bool readable() const { return readable_; }
  // The same element (the identity of the accessibility objects, not of the handles).
  bool same(const Element& other) const;

  std::optional<std::string> string_attribute(std::string_view name) const;
  // False for an unreadable role and for secure (password) fields; true for every other role.
  bool has_readable_role() const;
  // The value, while the element is readable and its role still is.
  std::optional<std::string> read_text_again() const;
  // "AXValue" when readable, nothing otherwise.
  std::optional<std::string> value() const;
  // The selected range; nothing when missing or negative.
  std::optional<AxRange> selection() const;
  // `value()` and `selection()` read together (one round of calls where the role can).
  platform::AxTextState text_state() const;
  // Sets the selection of a readable element.
  bool select(std::int64_t location, std::int64_t length) const;
  // Whether the field shows its placeholder rather than `value`.
  bool shows_placeholder(std::string_view value) const;
  // The lower-case host of the web page that holds the element.
  std::optional<std::string> web_host() const;
  std::optional<std::int32_t> pid() const;
  // The text fields below the element (a web page's), in the tree's order, at most `limit`.
  std::vector<Element> fields_inside(size_t limit) const;
  // Whether this element, named focused, stands for `field`: it is the field, or a web page's document named
  // focused without a caret that holds the field. Firefox names its document so, until the focus really
  // moves, when its accessibility came on after the field had taken the focus.
  bool focus_stands_for(const Element& field) const;

 private:
  platform::Accessibility* ax_;
  platform::AxElement ref_;
  bool readable_ = false;
};

// The desktop-wide focused element, else the focused element of that application.
std::optional<Element> focused_element(const desktop::Desktop& d, std::int32_t pid);
// A focused element that belongs to that process: the application's own focused element, else the
// desktop-wide one when it is in that process. Nothing outside the process is asked first.
std::optional<Element> focused_element_in(const desktop::Desktop& d, std::int32_t pid);
// The same with the process's application element already looked up (`Accessibility::application`; null:
// none was found), so that a caller asking twice within one short task asks for it once.
std::optional<Element> focused_element_in(const desktop::Desktop& d, std::int32_t pid,
                                          const platform::AxElement& app);

// Switches the application's tree on; true only for the first call for that process id.
// `switched_on` (when given) tells whether this call switched the desktop's accessibility on: every
// application's tree, on the bus or not yet, comes up only now.
bool wake(const desktop::Desktop& d, std::int32_t pid, bool* switched_on = nullptr);

// The host part of an address: after "://" up to "/", "?" or "#", after the last "@", before the first ":",
// lower-cased; nothing without "://" or when empty.
std::optional<std::string> url_host(std::string_view url);

inline constexpr std::chrono::milliseconds POLL_INTERVAL{150};

// Calls `probe` until it answers, the time limit has passed (a limit of 0 reads once) or `keep_going` says
// no; 150 ms on the desktop's clock between calls.
template <class T>
std::optional<T> poll(runtime::Clock& clock, runtime::Duration limit,
                      const std::function<std::optional<T>()>& probe,
                      const std::function<bool()>& keep_going) {
  const auto start = clock.now();
  for (;;) {
    if (auto v = probe()) return v;
    if (clock.now() - start >= limit) return std::nullopt;
    clock.sleep_for(POLL_INTERVAL);
    if (!keep_going()) return std::nullopt;
  }
}

}  // namespace ax_text
