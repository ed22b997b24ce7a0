// The thin native layer under text insertion: the frontmost application, whether a process runs and when it
// was launched, activation, the plain text of the pasteboard, and posted key strokes. Every key goes out
// through the keys role (the event tap's one poster of tagged events).
// Thread rules: any thread; `activate_pid` never on the thread that runs the desktop's main queue (its job
// would queue behind the caller and the call would fail after 500 ms).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/desktop/desktop.hpp"
#include "voxquill/result.hpp"

namespace app_input {

using desktop::Desktop;

// How long `activate_pid` waits for the main queue's answer.
inline constexpr std::chrono::milliseconds ACTIVATE_WAIT{500};

// The frontmost application; nothing when there is none or its bundle id is empty.
std::optional<platform::AppInfo> frontmost_app_info(const Desktop& d);
// Whether `frontmost_app_info` would name this process, asked with no more than that takes.
bool frontmost_is(const Desktop& d, std::int32_t pid);
std::optional<platform::LaunchTime> process_start(const Desktop& d, std::int32_t pid);
bool pid_is_running(const Desktop& d, std::int32_t pid);
// Queues the activation on the main queue and waits at most 500 ms for its answer; a late answer is dropped.
bool activate_pid(const Desktop& d, std::int32_t pid);

std::optional<std::string> pasteboard_read(const Desktop& d);
std::optional<std::int64_t> pasteboard_change_count(const Desktop& d);
// Answers the change count of this write: equal to a later `pasteboard_change_count` while nobody replaced
// it.
vq::Result<std::int64_t> pasteboard_write(const Desktop& d, std::string_view text);

// Unverified: to whatever has the keyboard focus.
vq::Result<void> post_keystroke(const Desktop& d, std::uint16_t key_code, std::uint64_t flags);
// To that one process; every verified insertion and key send goes this way.
vq::Result<void> post_to_pid(const Desktop& d, std::int32_t pid, std::uint16_t key_code, std::uint64_t flags);

// Serialises every insertion and every clipboard write of ours.
std::mutex& paste_lock();
// Under the paste lock, writes the text to the pasteboard.
vq::Result<void> write_clipboard_text(const Desktop& d, std::string_view text);

// ---- the whole pasteboard, saved around a paste ------------------------------------------------------

inline constexpr std::size_t CLIPBOARD_SAVE_MAX_BYTES = 16u << 20;
inline constexpr std::chrono::milliseconds CLIPBOARD_SAVE_MAX_TIME{300};

struct SavedClipboard {
  // Every type's bytes, plain text once (as platform::TEXT_TYPE); empty when the pasteboard held nothing.
  std::vector<platform::PasteboardItem> items;
  // A limit was passed: only the plain text was kept.
  bool text_only = false;
  bool empty() const { return items.empty(); }
};

// Reads every type the pasteboard offers, the plain text first: at most 16 MiB in all (over it, only the
// plain text), and no read starts once 300 ms have passed on the desktop's clock since the first; a type not
// answered by then (an owner that lists types but never sends them) is dropped and named in a debug line.
SavedClipboard save_clipboard(const Desktop& d);
// Puts saved contents back in one write; answers its change count.
vq::Result<std::int64_t> restore_clipboard(const Desktop& d, const SavedClipboard& saved);

}  // namespace app_input
