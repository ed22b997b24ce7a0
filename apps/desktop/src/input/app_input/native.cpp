#include "input/app_input/native.hpp"

#include <memory>

#include "base/logging/dbg_log.hpp"
#include "base/runtime/channel.hpp"

namespace app_input {

std::optional<platform::AppInfo> frontmost_app_info(const Desktop& d) {
  auto app = d.workspace.frontmost();
  if (!app || app->bundle_id.empty()) return std::nullopt;
  return app;
}

std::optional<platform::LaunchTime> process_start(const Desktop& d, std::int32_t pid) {
  return d.workspace.launch_time(pid);
}

bool pid_is_running(const Desktop& d, std::int32_t pid) { return d.workspace.is_running(pid); }

bool activate_pid(const Desktop& d, std::int32_t pid) {
  // The channel outlives a caller that gave up: the late answer lands in it and is dropped with it.
  auto answer = std::make_shared<runtime::Channel<bool>>(1, d.clock);
  platform::Workspace* ws = &d.workspace;
  d.main.post([answer, ws, pid] { (void)answer->try_send(ws->activate(pid)); });
  auto got = answer->recv_for(ACTIVATE_WAIT);
  return got.value_or(false);
}

std::optional<std::string> pasteboard_read(const Desktop& d) { return d.pasteboard.read_text(); }

std::optional<std::int64_t> pasteboard_change_count(const Desktop& d) { return d.pasteboard.change_count(); }

vq::Result<std::int64_t> pasteboard_write(const Desktop& d, std::string_view text) {
  return d.pasteboard.write_text(text);
}

vq::Result<void> post_keystroke(const Desktop& d, std::uint16_t key_code, std::uint64_t flags) {
  return d.keys.post_session({key_code, flags});
}

vq::Result<void> post_to_pid(const Desktop& d, std::int32_t pid, std::uint16_t key_code,
                             std::uint64_t flags) {
  return d.keys.post_to_pid(pid, {key_code, flags});
}

std::mutex& paste_lock() {
  static std::mutex m;
  return m;
}

vq::Result<void> write_clipboard_text(const Desktop& d, std::string_view text) {
  std::lock_guard lock(paste_lock());
  auto r = pasteboard_write(d, text);
  if (!r) return vq::Unexpected(r.error());
  return {};
}

SavedClipboard save_clipboard(const Desktop& d) {
  SavedClipboard out;
  const auto start = d.clock.now();
  auto types = d.pasteboard.types();
  if (!types) return out;
  std::size_t total = 0;
  bool text_seen = false;
  std::string over;
  for (const auto& type : *types) {
    if (platform::Pasteboard::is_meta_target(type)) continue;
    const bool text = platform::Pasteboard::is_text_alias(type);
    if (text && text_seen) continue;
    auto bytes = text ? d.pasteboard.read_text() : d.pasteboard.read_type(type);
    if (text) text_seen = true;
    if (!bytes) continue;
    total += bytes->size();
    if (total > CLIPBOARD_SAVE_MAX_BYTES) {
      over = "more than " + std::to_string(CLIPBOARD_SAVE_MAX_BYTES) + " bytes";
      break;
    }
    out.items.push_back({text ? std::string(platform::TEXT_TYPE) : type, std::move(*bytes)});
    if (d.clock.now() - start > CLIPBOARD_SAVE_MAX_TIME) {
      over = "more than " + std::to_string(CLIPBOARD_SAVE_MAX_TIME.count()) + " ms";
      break;
    }
  }
  if (over.empty()) return out;
  logging::dbg_log("PASTE clipboard save: " + over + "; keeping the plain text only");
  out.items.clear();
  out.text_only = true;
  if (auto text = d.pasteboard.read_text()) out.items.push_back({std::string(platform::TEXT_TYPE), *text});
  return out;
}

vq::Result<std::int64_t> restore_clipboard(const Desktop& d, const SavedClipboard& saved) {
  return d.pasteboard.write_items(saved.items);
}

}  // namespace app_input
