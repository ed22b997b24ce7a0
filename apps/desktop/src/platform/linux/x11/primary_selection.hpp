// The primary selection over X11: PRIMARY owned through an unmapped window on an X connection of its own,
// whose thread serves the requests of other clients (TARGETS, UTF8_STRING, STRING, TEXT and
// text/plain;charset=utf-8, all as the UTF-8 bytes) while the selection is ours, and notes when another
// client takes it. Reading asks the current owner for UTF8_STRING and waits at most PRIMARY_READ_LIMIT for
// the answer (a text too large for one property is not read); an owner that lets that pass unanswered, or
// sends its text in pieces, is told apart from one that has nothing to give. The display is opened on first
// use. `with_x11_primary` puts it beside another pasteboard, which keeps everything else. Thread rules: any
// thread; one lock guards the text and the reading in progress.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pasteboard.hpp"
#include "voxquill/result.hpp"

namespace platform::x11 {

inline constexpr std::chrono::milliseconds PRIMARY_READ_LIMIT{300};

class PrimarySelection {
 public:
  PrimarySelection();
  ~PrimarySelection();
  PrimarySelection(const PrimarySelection&) = delete;
  PrimarySelection& operator=(const PrimarySelection&) = delete;

  std::optional<std::string> read();
  // The same, with whether the owner's text could be read (false: it holds a selection that sent nothing in
  // time, or sent it in pieces).
  Pasteboard::PrimaryRead read_answered();
  // Offers the text; nothing gives the selection up while it is ours.
  vq::Result<void> write(std::optional<std::string_view> text);
  bool ours();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The pasteboard `inner` with the X11 primary selection beside it.
std::unique_ptr<Pasteboard> with_x11_primary(std::unique_ptr<Pasteboard> inner);

}  // namespace platform::x11
