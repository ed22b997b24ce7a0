#include "input/app_input/native.hpp"

#include <chrono>
#include <memory>

#include "base/logging/dbg_log.hpp"
#include "base/runtime/channel.hpp"

namespace app_input {

std::optional<platform::AppInfo> frontmost_app_info(const Desktop& d) {
  auto app = d.workspace.frontmost();
  if (!app || app->bundle_id.empty()) return std::nullopt;
  return app;
}

bool frontmost_is(const Desktop& d, std::int32_t pid) { return d.workspace.frontmost_is(pid); }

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
  // The owner's list of types is asked within the same budget as their bytes.
  auto types = d.pasteboard.types_within(CLIPBOARD_SAVE_MAX_TIME);
  if (!types) {
    logging::dbg_log("PASTE clipboard save: the owner listed no types within " +
                     std::to_string(CLIPBOARD_SAVE_MAX_TIME.count()) + " ms");
    return out;
  }
  // The types as offered (plain text once, where its first alias stood); read the plain text first.
  std::vector<std::string> offered;
  std::optional<std::size_t> text_at;
  for (const auto& type : *types) {
    if (platform::Pasteboard::is_meta_target(type)) continue;
    if (platform::Pasteboard::is_text_alias(type)) {
      if (text_at) continue;
      text_at = offered.size();
      offered.emplace_back(platform::TEXT_TYPE);
      continue;
    }
    offered.push_back(type);
  }
  std::vector<std::size_t> reads;
  if (text_at) reads.push_back(*text_at);
  for (std::size_t i = 0; i < offered.size(); ++i)
    if (i != text_at) reads.push_back(i);

  std::vector<std::optional<std::string>> got(offered.size());
  std::size_t total = 0;
  bool too_large = false;
  std::vector<std::string> dropped;  // offered, but not answered within the budget
  for (std::size_t n = 0; n < reads.size(); ++n) {
    const std::size_t i = reads[n];
    if (d.clock.now() - start >= CLIPBOARD_SAVE_MAX_TIME) {
      for (std::size_t m = n; m < reads.size(); ++m) dropped.push_back(offered[reads[m]]);
      break;
    }
    // Each read waits at most what is left of the budget.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(CLIPBOARD_SAVE_MAX_TIME - (d.clock.now() - start));
    got[i] =
        i == text_at ? d.pasteboard.read_text_within(left) : d.pasteboard.read_type_within(offered[i], left);
    if (!got[i]) {
      dropped.push_back(offered[i]);
      continue;
    }
    total += got[i]->size();
    if (total > CLIPBOARD_SAVE_MAX_BYTES) {
      too_large = true;
      break;
    }
  }
  if (!dropped.empty()) {
    std::string names;
    for (const auto& t : dropped) names += (names.empty() ? "" : ", ") + t;
    logging::dbg_log("PASTE clipboard save: not answered within " +
                     std::to_string(CLIPBOARD_SAVE_MAX_TIME.count()) + " ms, dropped " + names);
  }
  if (too_large) {
    logging::dbg_log("PASTE clipboard save: more than " + std::to_string(CLIPBOARD_SAVE_MAX_BYTES) +
                     " bytes; keeping the plain text only");
    out.text_only = true;
    if (text_at && got[*text_at]) out.items.push_back({offered[*text_at], std::move(*got[*text_at])});
    return out;
  }
  for (std::size_t i = 0; i < offered.size(); ++i)
    if (got[i]) out.items.push_back({offered[i], std::move(*got[i])});
  return out;
}

vq::Result<std::int64_t> restore_clipboard(const Desktop& d, const SavedClipboard& saved) {
  return d.pasteboard.write_items(saved.items);
}

}  // namespace app_input
