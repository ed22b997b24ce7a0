// The pasteboard role: the general pasteboard (the CLIPBOARD selection on Linux) as typed items, with a
// change count that moves once per write, ours or anyone else's. Plain text is the item of type TEXT_TYPE;
// the backends offer and read it under all of their text aliases. Backends:
//   linux — GTK3 on the main-context thread (the desktop's loop on the main thread); callers wait at most 1
//           s, else the pasteboard is unavailable (a bounded read at most its bound); the change count is
//           ours: +1 per own write, +1 per owner change that is not ours; the primary selection is X11's
//           PRIMARY, owned on an X connection of its own (x11/primary_selection);
//   sim   — typed items in memory, with foreign writers that tests script; a primary selection in memory.
// Thread rules: calls may come from any thread; the insertion code serialises its writes (app_input).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "voxquill/result.hpp"

namespace platform {

// The one type name of plain UTF-8 text in items.
inline constexpr std::string_view TEXT_TYPE = "public.utf8-plain-text";

struct PasteboardItem {
  std::string type;
  std::string bytes;
  bool operator==(const PasteboardItem&) const = default;
};

class Pasteboard {
 public:
  virtual ~Pasteboard() = default;

  // Nothing when the pasteboard is unavailable.
  virtual std::optional<std::int64_t> change_count() = 0;
  // The plain text, nothing when unavailable or when the pasteboard holds no text.
  virtual std::optional<std::string> read_text() = 0;
  // Replaces the contents by the text alone; answers the change count of this write.
  virtual vq::Result<std::int64_t> write_text(std::string_view text) = 0;
  // The types offered now, text aliases and the selection protocol's own targets left out (plain text shows
  // as TEXT_TYPE once); nothing when unavailable.
  virtual std::optional<std::vector<std::string>> types() = 0;
  // As types, waiting at most `within` for the owner to list them (nothing after that). A backend that
  // cannot bound it waits as types does.
  virtual std::optional<std::vector<std::string>> types_within(std::chrono::milliseconds within) {
    (void)within;
    return types();
  }
  // The bytes of one type; nothing when unavailable or not offered.
  virtual std::optional<std::string> read_type(std::string_view type) = 0;
  // As read_text and read_type, waiting at most `within` for the owner to send the bytes: nothing after that
  // (an answer that comes later is dropped). A backend that cannot bound a read waits as those two do.
  virtual std::optional<std::string> read_text_within(std::chrono::milliseconds within) {
    (void)within;
    return read_text();
  }
  virtual std::optional<std::string> read_type_within(std::string_view type,
                                                      std::chrono::milliseconds within) {
    (void)within;
    return read_type(type);
  }
  // Replaces the contents by these items in one write; answers its change count.
  virtual vq::Result<std::int64_t> write_items(std::span<const PasteboardItem> items) = 0;
  // Before exit: hands what we serve to a clipboard manager, so it outlives the process (SAVE_TARGETS).
  virtual void hand_over_at_exit() = 0;

  // The primary selection (what X11 terminals paste with Shift+Insert), plain text only. A backend without
  // one reads nothing and refuses writes.
  // Its text; nothing when none is offered or it did not answer in time.
  virtual std::optional<std::string> read_primary_text() { return std::nullopt; }
  // The same read telling "nothing selected" from "not read": `readable` is false when an owner holds the
  // selection and its text could not be read (no answer in time, or sent in pieces, too large to keep); the
  // selection is still there then, unread.
  struct PrimaryRead {
    bool readable = true;
    std::optional<std::string> text;
  };
  virtual PrimaryRead read_primary() { return {true, read_primary_text()}; }
  // Offers the text as the primary selection; nothing: gives the selection up (only while it is ours).
  virtual vq::Result<void> write_primary_text(std::optional<std::string_view> text) {
    (void)text;
    return vq::fail("no primary selection");
  }
  // Whether the primary selection still holds our last write (nobody selected anything since).
  virtual bool primary_is_ours() { return false; }

  // Whether a type name is one of the names plain text goes by (TEXT_TYPE, UTF8_STRING, text/plain, ...).
  static bool is_text_alias(std::string_view type);
  // Whether a type name belongs to the selection protocol itself rather than to the content.
  static bool is_meta_target(std::string_view type);
};

}  // namespace platform
